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

    python bench/bench_text.py BUILD_DIR [CORPUS_DIR...] [--repeat N]
"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import time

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--child")
    ap.add_argument("build")
    ap.add_argument("corpus", nargs="*")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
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


if __name__ == "__main__":
    main()
