"""Rendering every page of a book: tolvane_core against PDFium (pypdfium2).

The book (about 350 pages) is put together from corpus books with
tolvane_core's own PdfiumEditorDoc: GeoTopo-komprimiert.pdf three times. Both sides open it from its path and render every
page whole at the same scale into RGBA bytes on white, annotations drawn;
PDFium's bytes are copied out as tolvane_core's are. Prints the best time of
each side and the ratio (PDFium time / tolvane time: above 1 means
tolvane_core is faster).

    python bench/bench_render.py BUILD_DIR [CORPUS_DIR] [--repeat N] [--scale S]
"""
import argparse
import ctypes
import os
import pathlib
import sys
import tempfile

from bench_open import best_of

BOOKS = [("GeoTopo-komprimiert.pdf", "")] * 3


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpus", nargs="?", default=str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "corpus"))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=2)
    args = ap.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build).resolve()))
    import pypdfium2 as pdfium
    import pypdfium2_raw

    # tolvane_core finds PDFium's functions by name in the process.
    ctypes.CDLL(str(pathlib.Path(pypdfium2_raw.__file__).parent / "libpdfium.so"),
                mode=os.RTLD_GLOBAL | os.RTLD_NOW)
    import tolvane_core

    corpus = pathlib.Path(args.corpus)
    missing = [name for name, _ in BOOKS if not (corpus / name).exists()]
    if missing:
        sys.exit("corpus files missing: %s" % ", ".join(missing))
    book = tolvane_core.PdfiumEditorDoc()
    # Each import goes before the pages already there: the last book first.
    for name, pages in reversed(BOOKS):
        book.import_pages(tolvane_core.PdfiumEditorDoc((corpus / name).read_bytes()), pages)

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "book.pdf")
        book.save_to_file(path)
        book.close()
        page_count = tolvane_core.Document(path).page_count()

        def tolvane_render():
            doc = tolvane_core.Document(path)
            for i in range(doc.page_count()):
                doc.render_page(i, args.scale)["samples"]

        def pdfium_render():
            pdf = pdfium.PdfDocument(path)
            for i in range(len(pdf)):
                page = pdf[i]
                bitmap = page.render(scale=args.scale, fill_color=(255, 255, 255, 255), draw_annots=True,
                                     may_draw_forms=False, rev_byteorder=True)
                bytes(bitmap.buffer)
                page.close()
            pdf.close()

        tv = best_of(args.repeat, tolvane_render)
        pd = best_of(args.repeat, pdfium_render)
    print("render every page of a %d-page book at scale %g:" % (page_count, args.scale))
    print("  tolvane_core %8.2f s  (%.2f ms per page)" % (tv, tv * 1e3 / page_count))
    print("  pypdfium2    %8.2f s  (%.2f ms per page)" % (pd, pd * 1e3 / page_count))
    print("ratio pdfium / tolvane (render every page): %.2f" % (pd / tv))


if __name__ == "__main__":
    main()
