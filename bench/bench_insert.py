"""Text insertion and measurement on hostile text and large font folders.

Runs of combining marks: measure_text_width and insert_text_to_pages_json on
one letter followed by N combining marks, for growing N (the shaper's cost
grows with the square of a run of marks unless runs are cut); the time per
mark shows whether the cost stays linear.

Font folders: the resident set of a process after one insertion call with a
folder of up to 330 fonts from the system's font packages, and the time of
that first call and of a second one (the pool kept).

One box per call: insert_text_to_pages_json with one text box on a new
document, the font pool kept from earlier calls, against PyMuPDF's
Page.insert_textbox with the same text, font file and size followed by
Document.tobytes(), for TrueType fonts (embedded whole) and OpenType CFF
fonts (subset). Both sides get PDFium loaded in the process, so this module's
result is saved whole through it as Python receives it.

Many boxes per call: one call drawing many boxes on many pages, the time per
call; with --base BUILD_DIR the same runs with another build give the ratio
this build / that one.

Each measurement runs in a process of its own.

    python bench/bench_insert.py BUILD_DIR [--base BUILD_DIR] [--marks 1000,10000,100000] [--fonts 330]
        [--repeat 15]
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

FONT_FOLDERS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/noto"]
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LATIN = "The quick brown fox jumps over the lazy dog, then runs far away into the woods."
# (label, font file, text) of the one-box rows.
ONE_BOX = [
    ("DejaVu Sans (TrueType)", DEJAVU, LATIN),
    ("Noto Sans Devanagari (TrueType)", "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
     "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e, "
     "\u092f\u0939 \u090f\u0915 \u092a\u0930\u0940\u0915\u094d\u0937\u093e \u0939\u0948\u0964"),
    ("Cantarell (CFF)", "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", LATIN),
    ("Nimbus Sans (CFF)", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", LATIN),
]

CHILD = r'''
import json, sys, time
sys.path.insert(0, sys.argv[1])
import tolvane_core
kind, arg, fonts = sys.argv[2], sys.argv[3], sys.argv[4]

def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0

def pages_pdf(pages):
    kids = " ".join("%d 0 R" % (3 + i) for i in range(pages))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               ("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)).encode()]
    objects += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"] * pages
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    n = len(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % n + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref)
    return bytes(out)

def pdf():
    return pages_pdf(1)

def insert(text, folder):
    request = json.dumps({"0": [{"text": text, "rect": [20, 20, 590, 200], "color": [0, 0, 0]}]})
    return tolvane_core.Document(pdf()).insert_text_to_pages_json(request, folder)

def load_pdfium():
    import ctypes, os, pathlib, pypdfium2_raw
    ctypes.CDLL(str(pathlib.Path(pypdfium2_raw.__file__).parent / "libpdfium.so"), mode=os.RTLD_GLOBAL | os.RTLD_NOW)

# Many boxes: pages x boxes per page, one call.
MANY_PAGES = 50
MANY_BOXES = 40

def median(values):
    values = sorted(values)
    return values[len(values) // 2]

if kind == "onebox":
    load_pdfium()
    font_file, text, repeat = json.loads(arg)
    rect = [40, 40, 560, 140]
    request = json.dumps({"0": [{"text": text, "rect": rect, "size": 12, "color": [0, 0, 0], "multiline": True}]})
    base = pdf()
    def ours():
        return tolvane_core.Document(base).insert_text_to_pages_json(request, fonts)
    import io, contextlib
    with contextlib.redirect_stdout(io.StringIO()):
        ours()  # the pool loaded
        times = []
        for _ in range(repeat):
            t = time.perf_counter()
            ours()
            times.append(time.perf_counter() - t)
    result = {"ours": median(times)}
    try:
        import pymupdf
    except ImportError:
        pymupdf = None
    if pymupdf is not None:
        def peer():
            doc = pymupdf.open("pdf", base)
            doc[0].insert_textbox(pymupdf.Rect(*rect), text, fontsize=12, fontname="F0", fontfile=font_file)
            out = doc.tobytes()
            doc.close()
            return out
        peer()
        times = []
        for _ in range(repeat):
            t = time.perf_counter()
            peer()
            times.append(time.perf_counter() - t)
        result["peer"] = median(times)
    print(json.dumps(result))
elif kind == "many":
    load_pdfium()
    repeat = int(arg)
    base = pages_pdf(MANY_PAGES)
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
    tasks = {}
    for p in range(MANY_PAGES):
        page = []
        for b in range(MANY_BOXES):
            y = 20 + 18 * b
            text = " ".join(words[(p + b + k) % len(words)] for k in range(8))
            page.append({"text": text, "rect": [30, y, 300 + 5 * (b % 3), y + 16], "color": [0, 0, 0],
                         "font_family": "Cantarell" if b % 2 else "DejaVu Sans", "multiline": b % 4 == 0})
        tasks[str(p)] = page
    request = json.dumps(tasks)
    import io, contextlib
    with contextlib.redirect_stdout(io.StringIO()):
        tolvane_core.Document(base).insert_text_to_pages_json(request, fonts)
        times = []
        for _ in range(repeat):
            t = time.perf_counter()
            tolvane_core.Document(base).insert_text_to_pages_json(request, fonts)
            times.append(time.perf_counter() - t)
    print(json.dumps({"ours": median(times), "pages": MANY_PAGES, "boxes": MANY_BOXES}))
elif kind == "marks":
    text = "a" + "\u0301" * int(arg)
    t = time.perf_counter()
    tolvane_core.measure_text_width(text, fonts + "/DejaVuSans.ttf", 12)
    measure = time.perf_counter() - t
    t = time.perf_counter()
    insert(text, fonts)
    print(json.dumps({"measure": measure, "insert": time.perf_counter() - t}))
else:
    before = rss_mb()
    t = time.perf_counter()
    insert("Hello \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627", fonts)
    first = time.perf_counter() - t
    t = time.perf_counter()
    insert("Hello again", fonts)
    second = time.perf_counter() - t
    print(json.dumps({"rss_before": before, "rss_after": rss_mb(), "first": first, "second": second}))
'''


def child(build, kind, arg, fonts):
    res = subprocess.run([sys.executable, "-c", CHILD, build, kind, str(arg), fonts], capture_output=True, text=True,
                         timeout=3600)
    if res.returncode != 0:
        raise SystemExit(res.stderr)
    return json.loads(res.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("corpus", nargs="?", help="ignored: the other benchmarks' argument")
    parser.add_argument("--marks", default="1000,10000,100000")
    parser.add_argument("--fonts", type=int, default=330)
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--base", help="another build to compare with")
    args = parser.parse_args()
    build = str(pathlib.Path(args.build).resolve())
    base = str(pathlib.Path(args.base).resolve()) if args.base else None

    with tempfile.TemporaryDirectory() as tmp:
        print("One box per call (median of %d calls, pool kept), ms" % args.repeat)
        header = "%-34s %9s %9s %11s" % ("font", "this", "PyMuPDF", "this/peer")
        if base:
            header += " %9s %11s" % ("base", "this/base")
        print(header)
        for k, (label, path, text) in enumerate(ONE_BOX):
            folder = pathlib.Path(tmp) / ("box%d" % k)
            folder.mkdir()
            shutil.copy(path, folder)
            arg = json.dumps([path, text, args.repeat])
            r = child(build, "onebox", arg, str(folder))
            line = "%-34s %9.1f %9.1f %11.2f" % (label, 1000 * r["ours"], 1000 * r.get("peer", 0),
                                                 r["ours"] / r["peer"] if r.get("peer") else 0)
            if base:
                b = child(base, "onebox", arg, str(folder))
                line += " %9.1f %11.2f" % (1000 * b["ours"], r["ours"] / b["ours"])
            print(line)

        mixed = pathlib.Path(tmp) / "mixed"
        mixed.mkdir()
        shutil.copy(DEJAVU, mixed)
        shutil.copy("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", mixed)
        repeat = max(3, args.repeat // 3)
        r = child(build, "many", repeat, str(mixed))
        print()
        print("Many boxes per call (%d pages x %d boxes, DejaVu Sans and Cantarell, median of %d), ms" %
              (r["pages"], r["boxes"], repeat))
        line = "  this %.1f" % (1000 * r["ours"])
        if base:
            b = child(base, "many", repeat, str(mixed))
            line += ", base %.1f, this/base %.2f" % (1000 * b["ours"], r["ours"] / b["ours"])
        print(line)
        print()

        one = pathlib.Path(tmp) / "one"
        one.mkdir()
        shutil.copy(DEJAVU, one)
        print("Runs of combining marks (one letter, N marks, DejaVu Sans)")
        print("%10s %12s %12s %14s" % ("marks", "measure s", "insert s", "insert us/mark"))
        for n in (int(v) for v in args.marks.split(",")):
            r = child(build, "marks", n, str(one))
            print("%10d %12.3f %12.3f %14.2f" % (n, r["measure"], r["insert"], 1e6 * r["insert"] / n))

        many = pathlib.Path(tmp) / "many"
        many.mkdir()
        files = [DEJAVU] + sorted(str(p) for folder in FONT_FOLDERS for p in pathlib.Path(folder).glob("*.ttf")
                                  if str(p) != DEJAVU)
        for path in files[:args.fonts]:
            shutil.copy(path, many)
        count = len(list(many.iterdir()))
        size = sum(p.stat().st_size for p in many.iterdir()) / (1 << 20)
        r = child(build, "fonts", 0, str(many))
        print()
        print("Font folder of %d files (%.0f MB)" % (count, size))
        print("  resident set: %.0f MB before, %.0f MB after one call (+%.0f MB)" %
              (r["rss_before"], r["rss_after"], r["rss_after"] - r["rss_before"]))
        print("  first call %.3f s (folder scanned), second call %.3f s (pool kept)" % (r["first"], r["second"]))


if __name__ == "__main__":
    main()
