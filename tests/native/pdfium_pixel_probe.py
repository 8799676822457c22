"""Renders pages with PDFium and prints the colour of one pixel of each.

Arguments: groups of four, "path page_index fx fy", where fx and fy are the
pixel's position as fractions of the rendered width and height from the top
left. Prints one line "r g b" per group, or "error <message>" when the page
cannot be rendered. Annotations and form fields are not drawn.
"""
import sys

import pypdfium2 as pdfium


def probe(path: str, index: int, fx: float, fy: float) -> str:
    try:
        pdf = pdfium.PdfDocument(path)
    except Exception as exc:  # noqa: BLE001 - reported to the caller
        return f"error {exc}"
    try:
        if index >= len(pdf):
            return "error page index"
        bitmap = pdf[index].render(scale=1, draw_annots=False, may_draw_forms=False, rev_byteorder=True)
        x = min(bitmap.width - 1, int(bitmap.width * fx))
        y = min(bitmap.height - 1, int(bitmap.height * fy))
        at = y * bitmap.stride + x * bitmap.n_channels
        r, g, b = bitmap.buffer[at : at + 3]
        return f"{r} {g} {b}"
    finally:
        pdf.close()


def main(args: list[str]) -> None:
    for k in range(0, len(args) - 3, 4):
        print(probe(args[k], int(args[k + 1]), float(args[k + 2]), float(args[k + 3])), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
