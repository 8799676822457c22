"""Opening documents: tolvane_core against PDFium (pypdfium2), in one run.

For every corpus file, tolvane_core opens it, counts its pages and reads every
page's decoded content (the C++ program open_content_bench, through the core
library), and from Python opens it and asks for the page count and every
page rectangle; PDFium loads the same file and every page. Prints per-file
times and the ratio of the totals (PDFium time / tolvane time: above 1 means
tolvane_core is faster).

    python bench/bench_open.py BUILD_DIR [CORPUS_DIR] [--repeat N]
"""
import argparse
import pathlib
import subprocess
import sys
import time


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpus", nargs="?", default=str(pathlib.Path(__file__).resolve().parents[1].parent
                                                      / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build))
    import pypdfium2 as pdfium
    import tolvane_core

    files = sorted(pathlib.Path(args.corpus).glob("*.pdf"))
    if not files:
        sys.exit("no PDFs in %s" % args.corpus)

    out = subprocess.run([str(build / "open_content_bench"), str(args.repeat), *map(str, files)],
                         capture_output=True, text=True, check=True).stdout
    native = {}
    for line in out.splitlines():
        secs, pages, nbytes, name = line.split("\t", 3)
        native[name] = (float(secs), int(pages), int(nbytes))

    def tolvane_python(path):
        doc = tolvane_core.Document(str(path))
        for i in range(doc.page_count()):
            doc.page_rect(i)

    def pdfium_load(path):
        try:
            pdf = pdfium.PdfDocument(str(path))
        except pdfium.PdfiumError:
            return
        for i in range(len(pdf)):
            page = pdf[i]
            page.get_size()
            page.close()
        pdf.close()

    totals = [0.0, 0.0, 0.0]
    print("%-42s %6s %10s %10s %10s" % ("file", "pages", "tv-content", "tv-python", "pdfium"))
    for f in files:
        tv_native, pages, _ = native[str(f)]
        tv_py = best_of(args.repeat, lambda: tolvane_python(f))
        pd = best_of(args.repeat, lambda: pdfium_load(f))
        totals[0] += tv_native
        totals[1] += tv_py
        totals[2] += pd
        print("%-42s %6d %9.2fms %9.2fms %9.2fms" % (f.name[:42], pages, tv_native * 1e3, tv_py * 1e3, pd * 1e3))
    print("%-42s %6s %9.2fms %9.2fms %9.2fms" % ("total", "", totals[0] * 1e3, totals[1] * 1e3, totals[2] * 1e3))
    print("ratio pdfium / tolvane (open, count, every page's decoded content): %.2f" % (totals[2] / totals[0]))
    print("ratio pdfium / tolvane (open, page_count, every page_rect from Python): %.2f" % (totals[2] / totals[1]))


if __name__ == "__main__":
    main()
