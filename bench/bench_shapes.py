"""Text of synthetic pages whose cost must stay linear: tolvane_core against
PDFium (pypdfium2 text pages) and PyMuPDF, in one run.

Each shape is built into a temporary folder; every tool reads every page's
text in a process of its own (tolvane_core with a loop of get_text_plain,
PDFium through text pages, PyMuPDF with page.get_text()), REPEAT times with
the tools interleaved, and the fastest pass counts. Prints seconds, the
growth of the resident set over the pass, and ratios (tolvane's time or
memory / the other tool's: below 1 means tolvane_core is faster or smaller).
Shapes that measure something else print it on their own line (cost per
character, last pages against first pages, the JSON of an image page).

    python bench/bench_shapes.py BUILD_DIR [--repeat N] [--only NAME...] [--corpus DIR]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))
from pdfbuilder import PdfBuilder, stream_obj  # noqa: E402

MB = 1 << 20
FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
WORDS = b"The quick brown fox jumps over the lazy dog while seven wizards quietly judge boxing. "


def one_page(content, resources="/Font << /F1 4 0 R >>", extra=None, compress=True, box=(0, 0, 612, 792)):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [%d %d %d %d] /Resources << %s >> /Contents 5 0 R >>"
          % (box + (resources,)))
    b.add(4, FONT)
    b.add(5, stream_obj(content, compress=compress))
    for num, body in (extra or {}).items():
        b.add(num, body)
    return b.build()


def text_content(size):
    """Lines of text on a large page, none over another: 2-unit type in
    columns of 60 lines."""
    out, n = [], 0
    line = WORDS[:80]
    while n < size:
        i = len(out)
        x, y = 10 + (i // 4000) * 200, 19990 - (i % 4000) * 5
        out.append(b"BT /F1 2 Tf %d %d Td (%s) Tj ET\n" % (x, y, line))
        n += len(out[-1])
    return b"".join(out)


def content_page(size):
    return one_page(text_content(size), box=(0, 0, 20000, 20000))


def many_pages(count):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    kids = " ".join("%d 0 R" % (10 + 2 * i) for i in range(count))
    b.add(2, "<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>"
          % (kids, count))
    b.add(3, FONT)
    for i in range(count):
        b.add(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (11 + 2 * i))
        b.add(11 + 2 * i, stream_obj(b"BT /F1 11 Tf 72 700 Td (Page %d: " % i + WORDS + b") Tj ET"))
    return b.build()


def jpeg_bytes(corpus):
    """The smallest JPEG image of a corpus file (DCTDecode data as stored)."""
    sys.path.insert(0, str(BUILD))
    import pypdfium2  # noqa: F401  (tolvane_core finds PDFium through it)
    import tolvane_core
    best = None
    for name in ("jpeg.pdf", "cmyk-jpeg.pdf"):
        path = pathlib.Path(corpus) / name
        if not path.exists():
            continue
        doc = tolvane_core.Document(str(path))
        for i in range(doc.page_count()):
            for image in doc.get_images(i):
                if image["filter"] == "DCTDecode" and image["colorspace"] == "DeviceRGB":
                    if best is None or len(image["stream"]) < len(best[0]):
                        best = (image["stream"], image["width"], image["height"])
    if best is None:
        sys.exit("no DeviceRGB JPEG found in the corpus")
    return best


def image_page(draws, data, width, height, filter_name, text=True):
    """A page drawing one image draws times, with a line of text between."""
    ops = []
    for i in range(draws):
        x, y = 20 + (i % 50) * 11, 20 + (i // 50) % 70 * 11
        ops.append(b"q 10 0 0 10 %d %d cm /Im1 Do Q\n" % (x, y))
    if text:
        ops.append(b"BT /F1 12 Tf 72 760 Td (" + WORDS + b") Tj ET\n")
    image = stream_obj(data, "/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /Filter /%s " % (width, height, filter_name))
    return one_page(b"".join(ops), "/Font << /F1 4 0 R >> /XObject << /Im1 6 0 R >>", {6: image})


def picture_page(side):
    row = bytes((x * 7 + (x >> 3)) & 255 for x in range(side * 3))
    data = zlib.compress(b"".join(row[y % 97:] + row[:y % 97] for y in range(side)), 6)
    return image_page(1, data, side, side, "FlateDecode")


def long_string(size):
    # One Tj of size bytes: most of its glyphs run off the page.
    content = b"BT /F1 10 Tf 72 700 Td (" + WORDS * (size // len(WORDS)) + b") Tj ET"
    return one_page(content)


def repeated_form(glyphs, draws):
    # One line of the form is on the page, the others beside it: the work is
    # the form's, the text one line per draw.
    lines = []
    per_line = 100
    for i in range(glyphs // per_line):
        lines.append(b"BT /F1 5 Tf %d %d Td (%s) Tj ET\n" % (20 if i == 0 else 700, 20 + i % 700, WORDS[:per_line]))
    form = stream_obj(b"".join(lines), "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ", compress=True)
    content = b"".join(b"q 1 0 0 1 %d 0 cm /Fm1 Do Q\n" % (i % 3) for i in range(draws))
    return one_page(content, "/Font << /F1 4 0 R >> /XObject << /Fm1 6 0 R >>", {6: form})


def color_space_names(names, table_bytes):
    # Every name refers to the entry that holds the table.
    lookup = (bytes(range(256)) * (table_bytes // 256 + 1))[:table_bytes]
    entries = "/Table [/Indexed /DeviceRGB 255 <%s>] " % lookup.hex() + " ".join("/CS%d /Table" % i
                                                                               for i in range(names))
    content = b"".join(b"/CS%d cs 0.5 sc BT /F1 10 Tf 72 %d Td (Colour %d) Tj ET\n" % (i, 700 - i % 600, i)
                       for i in range(0, names, max(1, names // 200)))
    return one_page(content, "/Font << /F1 4 0 R >> /ColorSpace << %s >>" % entries)


def font_names(names):
    entries = " ".join("/F%d 4 0 R" % i for i in range(names))
    content = b"".join(b"BT /F%d 10 Tf 72 %d Td (Font %d) Tj ET\n" % (i, 700 - i % 600, i)
                       for i in range(0, names, max(1, names // 200)))
    return one_page(content, "/Font << %s >>" % entries)


def distinct_fonts(count):
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    entries = " ".join("/F%d %d 0 R" % (i, 10 + i) for i in range(count))
    content = b"".join(b"BT /F%d 10 Tf 72 %d Td (Font %d) Tj ET\n" % (i, 700 - i % 600, i)
                       for i in range(0, count, max(1, count // 200)))
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << %s >> >> "
          "/Contents 5 0 R >>" % entries)
    b.add(5, stream_obj(content, compress=True))
    for i in range(count):
        b.add(10 + i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 33 "
              "/Widths [%d 278] >>" % (250 + i % 500))
    return b.build()


# --- Tools, each run in a child process ---------------------------------------------------------------

CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
# A runaway tool fails here instead of calling the machine's OOM killer.
resource.setrlimit(resource.RLIMIT_AS, (8 << 30, resource.RLIM_INFINITY))
import pypdfium2 as pdfium
tool, path, mode = sys.argv[2], sys.argv[3], sys.argv[4]

def status_kib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0

# Modules load before the measure starts.
if tool == "tolvane":
    import tolvane_core
elif tool == "pymupdf":
    import pymupdf
open("/proc/self/clear_refs", "w").write("5")
before = status_kib("VmRSS")
start = time.perf_counter()
chars, marks = 0, []
if tool == "tolvane":
    doc = tolvane_core.Document(path)
    n = doc.page_count()
    if mode == "json":
        for i in range(n):
            chars += len(doc.get_json(i))
    elif mode == "all":
        chars = len(doc.get_all_text())
    else:
        for i in range(n):
            chars += len(doc.get_text_plain(i))
            if mode == "marks" and (i + 1) % 10000 == 0:
                marks.append(time.perf_counter() - start)
elif tool == "pdfium":
    pdf = pdfium.PdfDocument(path)
    for i in range(len(pdf)):
        page = pdf[i]
        text = page.get_textpage()
        chars += len(text.get_text_range())
        text.close()
        page.close()
        if mode == "marks" and (i + 1) % 10000 == 0:
            marks.append(time.perf_counter() - start)
    pdf.close()
else:
    doc = pymupdf.open(path)
    for i, page in enumerate(doc):
        chars += len(page.get_text("json" if mode == "json" else "text"))
        if mode == "marks" and (i + 1) % 10000 == 0:
            marks.append(time.perf_counter() - start)
secs = time.perf_counter() - start
print(json.dumps({"secs": secs, "kib": status_kib("VmHWM") - before, "chars": chars, "marks": marks}))
"""


def run_tool(tool, path, mode, timeout):
    try:
        out = subprocess.run([sys.executable, "-c", CHILD, str(BUILD), tool, str(path), mode], capture_output=True,
                             text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": "timeout"}
    if out.returncode != 0:
        last = (out.stderr.strip().splitlines() or ["exit %d" % out.returncode])[-1]
        return {"error": last[:60]}
    # Some tools print warnings on standard output: the result is the last line.
    return json.loads(out.stdout.strip().splitlines()[-1])


def measure(path, tools, mode, repeat, timeout):
    """Fastest pass of each tool, the tools interleaved."""
    best = {t: None for t in tools}
    for _ in range(repeat):
        for tool in tools:
            row = run_tool(tool, path, mode, timeout)
            if "error" in row or best[tool] is None or "error" in best[tool]:
                best[tool] = row if best[tool] is None or "error" not in row else best[tool]
                if "error" in row:
                    continue
            if "error" not in best[tool] and row["secs"] <= best[tool]["secs"]:
                best[tool] = dict(row, kib=max(row["kib"], best[tool]["kib"]))
    return best


def fmt(row):
    if row is None:
        return "%22s" % "-"
    if "error" in row:
        return "%22s" % row["error"][:22]
    return "%9.3f s %9.1f MB" % (row["secs"], row["kib"] / 1024)


def ratio(a, b, key):
    if not a or not b or "error" in a or "error" in b or b[key] <= 0:
        return "     -"
    return "%6.2f" % (a[key] / b[key])


BUILD = None
TOOLS = ("tolvane", "pdfium", "pymupdf")


def main():
    global BUILD
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--tools", nargs="*", default=list(TOOLS))
    ap.add_argument("--corpus", default=os.environ.get("TOLVANE_CORPUS", str(HERE.parent / "tests" / "corpus")))
    args = ap.parse_args()
    BUILD = pathlib.Path(args.build).resolve()

    jpeg_cache = []

    def jpeg():
        if not jpeg_cache:
            jpeg_cache.append(jpeg_bytes(args.corpus))
        return jpeg_cache[0]

    shapes = [
        ("content 1 MB", lambda: content_page(1 * MB), "text"),
        ("content 30 MB", lambda: content_page(30 * MB), "text"),
        ("content 100 MB", lambda: content_page(100 * MB), "text"),
        ("100,000 pages", lambda: many_pages(100000), "marks"),
        ("100,000 pages, get_all_text", lambda: many_pages(100000), "all"),
        ("one JPEG drawn 1,000 times", lambda: image_page(1000, *jpeg(), "DCTDecode"), "text"),
        ("one JPEG drawn 1,000 times, JSON", lambda: image_page(1000, *jpeg(), "DCTDecode"),
         "json"),
        ("2000x2000 picture", lambda: picture_page(2000), "text"),
        ("one image drawn 10,000 times", lambda: image_page(10000, *jpeg(), "DCTDecode", False),
         "text"),
        ("200 MB string in one Tj", lambda: long_string(200 * MB), "text"),
        ("200,000-glyph form drawn 2,000 times", lambda: repeated_form(200000, 2000), "text"),
        ("50,000 colour-space names, 1 MB table", lambda: color_space_names(50000, 1 * MB), "text"),
        ("1,000,000 names for one font", lambda: font_names(1000000), "text"),
        ("1,000,000 distinct fonts", lambda: distinct_fonts(1000000), "text"),
    ]
    if args.only:
        shapes = [s for s in shapes if any(o.lower() in s[0].lower() for o in args.only)]

    print("%-40s %22s %22s %22s %13s %13s" % ("shape", "tolvane", "pypdfium2", "pymupdf", "t/pdfium t,m",
                                              "t/pymupdf t,m"))
    per_char = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, make, mode in shapes:
            path = pathlib.Path(tmp) / "shape.pdf"
            path.write_bytes(make())
            rows = measure(path, args.tools, mode, args.repeat, args.timeout)
            t, p, m = rows.get("tolvane"), rows.get("pdfium"), rows.get("pymupdf")
            print("%-40s %s %s %s %6s,%6s %6s,%6s" % (name[:40], fmt(t), fmt(p), fmt(m), ratio(t, p, "secs"),
                                                    ratio(t, p, "kib"), ratio(t, m, "secs"), ratio(t, m, "kib")),
                  flush=True)
            if name.startswith("content") and t and "error" not in t and t["chars"]:
                per_char[name] = (t["secs"] / t["chars"] * 1e6, t["kib"] * 1024 / t["chars"])
                print("    tolvane: %.3f us and %.0f bytes per character" % per_char[name])
            if mode == "marks":
                for tool, row in rows.items():
                    if row and "error" not in row and len(row["marks"]) >= 2:
                        first = row["marks"][0]
                        last = row["marks"][-1] - row["marks"][-2]
                        print("    %s: first 10,000 pages %.2f s, last 10,000 %.2f s (%.2fx)"
                              % (tool, first, last, last / first))
    if "content 1 MB" in per_char and "content 30 MB" in per_char:
        print("cost per character at 30 MB / at 1 MB: %.2f"
              % (per_char["content 30 MB"][0] / per_char["content 1 MB"][0]))


if __name__ == "__main__":
    main()
