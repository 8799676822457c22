"""Every page's text of every corpus text document: tolvane_core against
PDFium (pypdfium2), PyMuPDF and pdftotext, in one run.

tolvane_core extracts on one thread through a loop of Document.get_text_plain,
through Document.get_all_text (in Python, all workers) and through the C++
program all_text_bench with 1, 2, 4 and all workers; PDFium makes every
page's text page and reads its whole text range; PyMuPDF reads every page's
text; pdftotext writes the document's text to a pipe. A text document is a corpus
file that all three open and where pdftotext finds text. Each tool runs in a
process of its own; every file runs REPEAT times and its fastest pass
counts. Prints ms per page, the largest growth of the resident set over one
document (pdftotext: its whole peak), the speed ratios (other tool's time /
tolvane's: above 1 means tolvane_core is faster) and the speed-up per
worker count; for the books also four workers against one by medians of
passes taken in turn, with the CPU a pass takes on one worker, on four and
on each of four threads that share nothing.

Then, file by file, one thread as a user meets it: every page's text with
the document's opening, in CPU time of fresh processes (the first document
of a process, so nothing is loaded before), the fastest of FRESH runs taken
in turn with PDFium's, with the ratio (PDFium's time / tolvane's) of each
file and a mark on every file below 1.0x. The files are the corpus text
documents and test files of the shapes that are slow to read
(text_shapes.py: whole CJK and Arabic fonts, lines drawn several times,
wide encoding CMaps, pictures). Last, every page with pictures:
get_json(i, True) against PyMuPDF's get_text("rawdict") and against
get_rawdict(i) of the same page, CPU of fresh processes, with marks where
the JSON is slower than PyMuPDF or more than twice get_rawdict.

    python bench/bench_text.py BUILD_DIR [CORPUS_DIR...] [--repeat N] [--fresh N] [--parts workers,files,pictures]
"""
import argparse
import json
import math
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import text_shapes

MB = 1 << 20
# The long documents among the corpus files, measured as a set of their own.
BOOKS = {"WaldenFull.pdf", "GeoTopo-komprimiert.pdf", "tracemonkey.pdf", "itu-t81.pdf", "dmca.pdf",
         "pdflatex-forms.pdf", "matplotlib.pdf"}


def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child(tool, build, repeat, files):
    """Runs one Python tool over the files; one JSON line per file."""
    sys.path.insert(0, build)
    import pypdfium2 as pdfium  # loaded first: tolvane_core finds PDFium through it

    if tool == "tolvane":
        import tolvane_core

        def run(path):
            doc = tolvane_core.Document(path)
            return doc.page_count(), len(doc.get_all_text())
    elif tool == "tolvane-pages":
        import tolvane_core

        def run(path):
            doc = tolvane_core.Document(path)
            count = doc.page_count()
            return count, sum(len(doc.get_text_plain(i)) for i in range(count))
    elif tool == "pymupdf":
        import pymupdf

        def run(path):
            doc = pymupdf.open(path)
            n = sum(len(page.get_text("text")) for page in doc)
            count = len(doc)
            doc.close()
            return count, n
    else:
        def run(path):
            pdf = pdfium.PdfDocument(path)
            n = 0
            for i in range(len(pdf)):
                page = pdf[i]
                text = page.get_textpage()
                n += len(text.get_text_range())
                text.close()
                page.close()
            count = len(pdf)
            pdf.close()
            return count, n

    for path in files:
        best, growth, pages, chars = float("inf"), 0, 0, 0
        try:
            for _ in range(repeat):
                reset_peak()
                before = status_kib("VmRSS")
                start = time.perf_counter()
                pages, chars = run(path)
                best = min(best, time.perf_counter() - start)
                growth = max(growth, status_kib("VmHWM") - before)
        except Exception as e:  # a file this tool cannot read
            print(json.dumps({"file": path, "error": str(e)}), flush=True)
            continue
        print(json.dumps({"file": path, "secs": best, "pages": pages, "chars": chars, "kib": growth}), flush=True)


def run_child(tool, build, repeat, files):
    out = subprocess.run([sys.executable, __file__, "--child", tool, "--repeat", str(repeat), build, *files],
                         capture_output=True, text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        if not line.startswith("{"):  # a tool's own warnings
            continue
        row = json.loads(line)
        if "error" not in row:
            rows[row["file"]] = row
    return rows


def run_native(build, workers, repeat, files):
    out = subprocess.run([os.path.join(build, "all_text_bench"), str(workers), str(repeat), *files],
                         capture_output=True, text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        secs, pages, nbytes, kib, name = line.split("\t", 4)
        if float(secs) >= 0:
            rows[name] = {"secs": float(secs), "pages": int(pages), "kib": int(kib)}
    return rows


def run_rounds(build, workers, repeat, files):
    out = subprocess.run([os.path.join(build, "all_text_bench"), "--rounds", str(workers), str(repeat), *files],
                         capture_output=True, text=True, check=True).stdout
    rows = {}
    for line in out.splitlines():
        *numbers, name = line.split("\t")
        numbers = [float(n) for n in numbers]
        if min(numbers) > 0:
            rows[name] = dict(zip(("wall_one", "wall_many", "cpu_one", "cpu_many", "cpu_apart"), numbers))
    return rows


def run_pdftotext(repeat, files):
    rows = {}
    for path in files:
        best, peak, text = float("inf"), 0, b""
        for _ in range(repeat):
            start = time.perf_counter()
            proc = subprocess.Popen(["pdftotext", "-q", "-enc", "UTF-8", path, "-"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            text = proc.stdout.read()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            best = min(best, time.perf_counter() - start)
            peak = max(peak, usage.ru_maxrss)
        if proc.returncode == 0:
            rows[path] = {"secs": best, "kib": peak, "has_text": bool(text.strip(b" \n\f\t\r"))}
    return rows


FRESH = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import pypdfium2 as pdfium  # loaded first: tolvane_core finds PDFium through it
tool, mode, path = sys.argv[2], sys.argv[3], sys.argv[4]
pages = [int(p) for p in sys.argv[5].split(",")] if len(sys.argv) > 5 and sys.argv[5] else []
if tool == "tolvane":
    import tolvane_core
elif tool == "pymupdf":
    import pymupdf
if mode == "text":
    start = time.process_time()
    if tool == "tolvane":
        doc = tolvane_core.Document(path)
        for i in range(doc.page_count()):
            doc.get_text_plain(i)
    else:
        pdf = pdfium.PdfDocument(path)
        for i in range(len(pdf)):
            page = pdf[i]
            text = page.get_textpage()
            text.get_text_range()
            text.close()
            page.close()
        pdf.close()
    print(json.dumps({"cpu": time.process_time() - start}))
elif mode == "find":
    doc = tolvane_core.Document(path)
    print(json.dumps({"pages": [i for i in range(doc.page_count()) if doc.get_images_json(i) != "[]"]}))
else:
    # One call per page with pictures, opening apart: tolvane's JSON with
    # characters or its raw dictionary, PyMuPDF's raw dictionary with the
    # page's loading.
    doc = pymupdf.open(path) if tool == "pymupdf" else tolvane_core.Document(path)
    cpu = []
    for i in pages:
        start = time.process_time()
        if tool == "pymupdf":
            doc[i].get_text("rawdict")
        elif mode == "json":
            doc.get_json(i, True)
        else:
            doc.get_rawdict(i)
        cpu.append(time.process_time() - start)
    print(json.dumps({"pages": cpu}))
"""


def fresh(build, tool, mode, path, pages=()):
    out = subprocess.run([sys.executable, "-c", FRESH, build, tool, mode, str(path), ",".join(map(str, pages))],
                         capture_output=True, text=True)
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    return json.loads(lines[-1]) if out.returncode == 0 and lines else None


def geomean(values):
    values = [v for v in values if v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def files_part(build, docs, shapes, books, runs):
    """Each file's text with opening, CPU of fresh processes, against PDFium."""
    entries = [(os.path.basename(f), f) for f in docs] + [(name, str(path)) for name, path in shapes.items()]
    best = {}
    for _ in range(runs):
        for name, path in entries:
            for tool in ("tolvane", "pdfium"):
                row = fresh(build, tool, "text", path)
                if row is not None:
                    best[name, tool] = min(best.get((name, tool), float("inf")), row["cpu"])
    print("one thread, every page's text with opening, CPU ms of fresh processes (fastest of %d taken in turn); "
          "ratio = pypdfium2 / tolvane, above 1 means tolvane_core is faster; '<' marks a file below 1.0x:" % runs)
    print("%-44s %12s %12s %8s" % ("", "tolvane ms", "pypdfium2 ms", "ratio"))
    ratios = {}
    for name, _ in entries:
        t, p = best.get((name, "tolvane")), best.get((name, "pdfium"))
        if t is None or p is None:
            continue
        ratios[name] = p / max(t, 1e-6)
        print("%-44s %12.2f %12.2f %7.2fx%s" % (name[:44], 1000 * t, 1000 * p, ratios[name],
                                                "  <" if ratios[name] < 1.0 else ""))
    corpus = [os.path.basename(f) for f in docs if os.path.basename(f) in ratios]
    book_names = [os.path.basename(f) for f in books if os.path.basename(f) in ratios]
    print("geometric mean: corpus %.2fx (%d files), books %.2fx (%s), shapes %.2fx; below 1.0x: %s" % (
        geomean([ratios[n] for n in corpus]), len(corpus), geomean([ratios[n] for n in book_names]),
        ", ".join("%s %.2fx" % (n, ratios[n]) for n in book_names),
        geomean([ratios[n] for n in shapes if n in ratios]),
        ", ".join(n for n in ratios if ratios[n] < 1.0) or "none"))


def pictures_part(build, docs, shapes, runs):
    """Every page with pictures: get_json(i, True) against PyMuPDF's rawdict
    and tolvane's own get_rawdict."""
    entries = [(os.path.basename(f), f) for f in docs] + [(name, str(path)) for name, path in shapes.items()]
    pages = {}
    for name, path in entries:
        found = fresh(build, "tolvane", "find", path)
        if found and found["pages"]:
            pages[name] = (path, found["pages"])
    best = {}
    for _ in range(runs):
        for name, (path, numbers) in pages.items():
            for tool, mode in (("tolvane", "json"), ("pymupdf", "rawdict"), ("tolvane", "rawdict")):
                row = fresh(build, tool, mode, path, numbers)
                if row is None:
                    continue
                for i, cpu in zip(numbers, row["pages"]):
                    key = (name, i, tool, mode)
                    best[key] = min(best.get(key, float("inf")), cpu)
    print("pages with pictures: get_json(i, True) against PyMuPDF get_text(\"rawdict\") and get_rawdict(i), CPU ms "
          "of fresh processes (fastest of %d); marks: 'slower' than PyMuPDF, '>2x' get_rawdict:" % runs)
    print("%-44s %10s %10s %10s %9s %9s" % ("", "get_json", "PyMuPDF", "rawdict", "vs PyMuPDF", "/ rawdict"))
    slower, over = [], []
    for name, (path, numbers) in pages.items():
        for i in numbers:
            j, m, r = (best.get((name, i, *k)) for k in (("tolvane", "json"), ("pymupdf", "rawdict"),
                                                            ("tolvane", "rawdict")))
            if j is None or m is None or r is None:
                continue
            marks = ("  slower" if j > m else "") + ("  >2x" if j > 2 * r else "")
            if j > m:
                slower.append("%s p%d" % (name, i))
            if j > 2 * r:
                over.append("%s p%d" % (name, i))
            print("%-44s %10.2f %10.2f %10.2f %8.2fx %8.2fx%s" % (("%s p%d" % (name, i))[:44], 1000 * j, 1000 * m,
                                                                  1000 * r, m / max(j, 1e-9), j / max(r, 1e-9),
                                                                  marks))
    print("pages with pictures: %d; slower than PyMuPDF: %s; over twice get_rawdict: %s" % (
        sum(len(n) for _, n in pages.values()), ", ".join(slower) or "none", ", ".join(over) or "none"))


def workers_part(args, build, files, poppler):
    """The corpus text documents through every tool and worker count; returns
    the text documents."""
    pdfium = run_child("pypdfium2", build, args.repeat, files)
    python = run_child("tolvane", build, args.repeat, files)
    loop = run_child("tolvane-pages", build, args.repeat, files)
    mupdf = run_child("pymupdf", build, args.repeat, files)
    cpus = os.cpu_count() or 4
    counts = [1, 2, 4] + ([cpus] if cpus not in (1, 2, 4) else [])
    native = {n: run_native(build, n if n != cpus else 0, args.repeat, files) for n in counts}

    docs = [f for f in files if poppler.get(f, {}).get("has_text") and f in pdfium and f in python
            and f in loop and f in mupdf and all(f in native[n] for n in counts)]
    pages = sum(native[1][f]["pages"] for f in docs)
    size = {f: os.path.getsize(f) for f in docs}
    print("text documents: %d of %d corpus files, %d pages, %.1f MB; %d hardware threads"
          % (len(docs), len(files), pages, sum(size.values()) / MB, cpus))

    def total(rows):
        return sum(rows[f]["secs"] for f in docs)

    def peak(rows):
        return max(rows[f]["kib"] for f in docs) / 1024

    t_pdfium, t_poppler = total(pdfium), total(poppler)
    print("%-28s %10s %9s %12s %12s %12s" % ("", "total ms", "ms/page", "peak MB", "vs pypdfium2", "vs pdftotext"))

    def line(name, rows, peak_note=""):
        t = total(rows)
        print("%-28s %10.1f %9.3f %12.1f %12.2f %12.2f%s"
              % (name, 1000 * t, 1000 * t / max(pages, 1), peak(rows), t_pdfium / t, t_poppler / t, peak_note))

    for n in counts:
        line("tolvane C++, %d worker%s" % (n, "" if n == 1 else "s"), native[n])
    line("tolvane get_all_text", python)
    line("pypdfium2", pdfium)
    line("pdftotext", poppler, "  (whole process)")

    base = total(native[1])
    print("speed-up over 1 worker: " + ", ".join(
        "%d: %.2fx (%.2f per worker)" % (n, base / total(native[n]), base / total(native[n]) / n)
        for n in counts if n > 1))
    books = [f for f in docs if os.path.basename(f) in BOOKS]
    if books:
        book_base = sum(native[1][f]["secs"] for f in books)
        print("speed-up over 1 worker on the books: " + ", ".join(
            "%d: %.2fx (%.2f per worker)" % (n, book_base / sum(native[n][f]["secs"] for f in books),
                                             book_base / sum(native[n][f]["secs"] for f in books) / n)
            for n in counts if n > 1))
        if 4 in native:
            print("4 workers against 1, book by book: " + ", ".join(
                "%s %.2fx" % (os.path.basename(f), native[1][f]["secs"] / native[4][f]["secs"]) for f in sorted(books)))
            # Fastest passes favour one worker on a shared host (four must all
            # run fast at once); medians of passes taken in turn do not.
            rounds = run_rounds(build, 4, max(args.repeat, 9), sorted(books))
            print("4 workers against 1 by medians of passes taken in turn, book by book "
                  "(CPU per pass: 1 worker / 4 workers / each of 4 threads apart, sharing nothing): " + ", ".join(
                      "%s %.2fx (%.1f / %.1f / %.1f ms)" % (
                          os.path.basename(f), r["wall_one"] / r["wall_many"], 1000 * r["cpu_one"],
                          1000 * r["cpu_many"], 1000 * r["cpu_apart"]) for f, r in rounds.items()))
    worst = max(docs, key=lambda f: python[f]["kib"] * 1024 - size[f])
    print("get_all_text peak growth: worst %s, %.1f MB for %.1f MB of input (limit input + 64 MB: %s)"
          % (os.path.basename(worst), python[worst]["kib"] / 1024, size[worst] / MB,
             "kept" if python[worst]["kib"] * 1024 <= size[worst] + 64 * MB else "EXCEEDED"))

    # One thread as a user runs it: a page loop, against the peers' page loops.
    print("one thread, get_text_plain page loop (other tool's ms / tolvane's: above 1 means tolvane_core is faster):")
    print("%-28s %10s %12s %12s %12s %12s" % ("", "tolvane ms", "pypdfium2", "PyMuPDF", "vs pypdfium2",
                                              "vs PyMuPDF"))
    for name, group in (("books (%d)" % len(books), books), ("corpus (%d)" % len(docs), docs)):
        if not group:
            continue
        t, p, m = (sum(rows[f]["secs"] for f in group) for rows in (loop, pdfium, mupdf))
        print("%-28s %10.1f %12.1f %12.1f %12.2f %12.2f" % (name, 1000 * t, 1000 * p, 1000 * m, p / t, m / t))
    slow = sorted(docs, key=lambda f: loop[f]["secs"] / max(pdfium[f]["secs"], 1e-9), reverse=True)
    over = [f for f in slow if loop[f]["secs"] > 1.5 * pdfium[f]["secs"]]
    print("files over 1.5x pypdfium2's time: %d of %d; slowest (tolvane ms / pypdfium2 ms): %s" % (
        len(over), len(docs), ", ".join("%s %.1f/%.1f" % (os.path.basename(f), 1000 * loop[f]["secs"],
                                                         1000 * pdfium[f]["secs"]) for f in slow[:5])))

    return docs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--child")
    ap.add_argument("build")
    ap.add_argument("corpus", nargs="*")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--fresh", type=int, default=5, help="fresh processes per file and tool")
    ap.add_argument("--parts", default="workers,files,pictures")
    args = ap.parse_args()
    parts = set(args.parts.split(","))
    if args.child:
        child(args.child, args.build, args.repeat, args.corpus)
        return

    build = str(pathlib.Path(args.build).resolve())
    # Several folders may be named; a file name found twice counts once.
    corpora = args.corpus or [str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "corpus")]
    named = {}
    for corpus in corpora:
        for p in sorted(pathlib.Path(corpus).glob("*.pdf")):
            named.setdefault(p.name, str(p))
    files = sorted(named.values())
    corpus = ", ".join(corpora)
    if not files:
        sys.exit("no PDFs in %s" % corpus)

    poppler = run_pdftotext(args.repeat, files)
    if "workers" in parts:
        docs = workers_part(args, build, files, poppler)
    else:
        docs = [f for f in files if poppler.get(f, {}).get("has_text")]
    books = [f for f in docs if os.path.basename(f) in BOOKS]
    if parts & {"files", "pictures"}:
        with tempfile.TemporaryDirectory() as folder:
            shapes = text_shapes.make_shapes(folder)
            if "files" in parts:
                files_part(build, docs, shapes, books, args.fresh)
            if "pictures" in parts:
                pictures_part(build, docs, shapes, args.fresh)


if __name__ == "__main__":
    main()
