"""Text insertion and measurement on hostile text and large font folders.

Runs of combining marks: measure_text_width and insert_text_to_pages_json on
one letter followed by N combining marks, for growing N (the shaper's cost
grows with the square of a run of marks unless runs are cut); the time per
mark shows whether the cost stays linear.

Font folders: the resident set of a process after one insertion call with a
folder of up to 330 fonts from the system's font packages, and the time of
that first call and of a second one (the pool kept).

Each measurement runs in a process of its own.

    python bench/bench_insert.py BUILD_DIR [--marks 1000,10000,100000] [--fonts 330]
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

def pdf():
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 4\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)

def insert(text, folder):
    request = json.dumps({"0": [{"text": text, "rect": [20, 20, 590, 200], "color": [0, 0, 0]}]})
    return tolvane_core.Document(pdf()).insert_text_to_pages_json(request, folder)

if kind == "marks":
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
    args = parser.parse_args()
    build = str(pathlib.Path(args.build).resolve())

    with tempfile.TemporaryDirectory() as tmp:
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
