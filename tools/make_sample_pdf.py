"""Writes examples/sample.pdf, the document that `make demo` reads."""
import pathlib
import zlib

PAGES = [
    ((0, 0, 612, 792), 0, ["Tolvane sample document", "",
                           "This page is US Letter, upright.",
                           "It holds a few lines of text in Helvetica."]),
    ((0, 0, 595, 842), 0, ["Second page", "", "This page is ISO A4."]),
    ((0, 0, 612, 792), 90, ["Third page", "", "This page is rotated by 90 degrees."]),
]


def content(lines):
    ops = ["BT", "/F1 24 Tf", "72 700 Td", "28 TL"]
    for i, line in enumerate(lines):
        if i == 1:
            ops.append("/F1 12 Tf 16 TL")
        esc = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        ops.append("(%s) Tj T*" % esc)
    ops.append("ET")
    return zlib.compress("\n".join(ops).encode("latin-1"))


def main():
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    kids = []
    num = 4
    for box, rot, lines in PAGES:
        data = content(lines)
        objs[num] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [%d %d %d %d] /Rotate %d "
                     b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (*box, rot, num + 1))
        objs[num + 1] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
        kids.append(num)
        num += 2
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (num)
    for n in range(1, num):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (num, xref)
    target = pathlib.Path(__file__).resolve().parent.parent / "examples" / "sample.pdf"
    target.write_bytes(bytes(out))


if __name__ == "__main__":
    main()
