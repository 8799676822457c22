"""Opening documents: tolvane_core against PDFium (pypdfium2), in one run.

Corpus table: for every corpus file, tolvane_core opens it, counts its pages
and reads every page's decoded content (the C++ program open_content_bench,
through the core library), against PDFium loading the same file and every
page; and from Python it opens the file, asks for the page count and every
page rectangle, against PDFium opening the file, counting its pages and
asking every page's size by index (the same work: no page is loaded).

Scaling table: the same open + page_count + every page_rect on synthetic files
of 1, 10 and 100 MB (1,000 pages) and of 1,000, 20,000 and 100,000 pages, with
all pages under one /Kids array (flat), in a binary tree of /Pages nodes
(balanced), or, for the page series, along a chain of 1,000 /Pages nodes, each
holding its share of the pages and the next node (chain). Time per MB and per
page for both sides: the per-unit cost should stay flat as the files grow.

Memory table: what opening and counting keeps per page of a real book
(GeoTopo from the corpus) repeated to 20,000 and 100,000 pages, against PDFium
opening it and reading every page's size.

Ratios are PDFium time / tolvane time: above 1 means tolvane_core is faster.

    python bench/bench_open.py BUILD_DIR [CORPUS_DIR] [--repeat N] [--scratch DIR]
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


# --- Synthetic files --------------------------------------------------------------------

CHAIN_DEPTH = 1000


def synthetic_pdf(path, pages, content_bytes, shape):
    """Writes a file of `pages` pages, each with one content stream of about
    content_bytes bytes; the media box is inherited from the root. Flat: all
    pages under the root's /Kids; balanced: /Pages nodes of two kids each;
    chain: CHAIN_DEPTH nodes, each holding its pages and then the next node."""
    line = b"BT /F1 12 Tf 72 720 Td (Scaling) Tj ET\n"
    content = line * max(1, content_bytes // len(line))
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    page_ids = list(range(3, 3 + 2 * pages, 2))
    parent = {}
    next_id = 3 + 2 * pages
    if shape == "chain":
        depth = min(CHAIN_DEPTH, pages)
        share = [page_ids[k * pages // depth:(k + 1) * pages // depth] for k in range(depth)]
        # Numbered from the bottom up, so that a node's number is above its
        # kids'; the root, 2, holds the first share.
        below = None
        for k in range(depth - 1, 0, -1):
            node = next_id
            next_id += 1
            objects[node] = share[k] + ([below] if below else [])
            for kid in objects[node]:
                parent[kid] = node
            below = node
        level = share[0] + ([below] if below else [])
    elif shape == "balanced":
        level = page_ids
        while len(level) > 2:
            up = []
            for k in range(0, len(level), 2):
                node = next_id
                next_id += 1
                for kid in level[k:k + 2]:
                    parent[kid] = node
                objects[node] = level[k:k + 2]
                up.append(node)
            level = up
    else:
        level = page_ids
    for kid in level:
        parent[kid] = 2
    objects[2] = level
    count = dict.fromkeys(page_ids, 1)
    # A node's number is above its kids' (numbered from the bottom up); the
    # root, 2, comes last.
    for node in sorted(n for n, v in objects.items() if isinstance(v, list) and n != 2) + [2]:
        count[node] = sum(count[k] for k in objects[node])
    for node, kids in list(objects.items()):
        if isinstance(kids, list):
            entries = b"/Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) + b"] /Count %d" % count[node]
            entries += b" /Parent %d 0 R" % parent[node] if node != 2 else b" /MediaBox [0 0 612 792]"
            objects[node] = b"<< " + entries + b" >>"
    stream = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    for page in page_ids:
        objects[page] = b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>" % (parent[page], page + 1)
        objects[page + 1] = stream
    size = max(objects) + 1
    offsets = [0] * size
    with open(path, "wb") as out:
        written = out.write(b"%PDF-1.7\n")
        for number in sorted(objects):
            offsets[number] = written
            written += out.write(b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n")
        rows = [b"0000000000 65535 f \n"] + [b"%010d 00000 n \n" % offsets[n] for n in range(1, size)]
        out.write(b"xref\n0 %d\n" % size + b"".join(rows))
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, written))


def synthetic_files(folder):
    """(label, path, megabytes, pages): the size series at 1,000 pages and the
    page series with small pages, each flat and balanced, the page series
    also as a chain; made once and kept."""
    folder.mkdir(parents=True, exist_ok=True)
    specs = [("%d MB" % mb, 1000, (mb << 20) // 1000, ("flat", "balanced")) for mb in (1, 10, 100)]
    specs += [("%d pages" % n, n, 64, ("flat", "balanced", "chain")) for n in (1000, 20000, 100000)]
    files = []
    for label, pages, content, shapes in specs:
        for shape in shapes:
            path = folder / ("scaling-%d-%d-%s.pdf" % (pages, content, shape))
            if not path.exists():
                synthetic_pdf(path, pages, content, shape)
            files.append(("%s, %s" % (label, shape), path, path.stat().st_size / float(1 << 20), pages))
    return files


def repeated_book(folder, book, pages):
    """The book's pages repeated (qpdf) until the file has `pages` pages; made
    once and kept. The copies share the book's fonts and resources, as a long
    document of real pages does."""
    path = folder / ("%s-x%d.pdf" % (book.stem, pages))
    if not path.exists():
        folder.mkdir(parents=True, exist_ok=True)
        count = int(subprocess.run(["qpdf", "--show-npages", str(book)], capture_output=True, text=True).stdout)
        whole, rest = divmod(pages, count)
        args = [str(book)] * whole + ([str(book), "1-%d" % rest] if rest else [])
        subprocess.run(["qpdf", "--empty", "--pages", *args, "--", str(path)], check=True)
    return path


def memory_child(tool, build, path):
    """Prints what opening and counting (with every page's size for PDFium,
    which reads them as it opens) adds to the process: resident KiB after the
    call, and at its peak, over the resident size before it."""
    sys.path.insert(0, build)
    import pypdfium2 as pdfium
    import tolvane_core
    from bench_text import reset_peak, status_kib

    reset_peak()
    before = status_kib("VmRSS")
    if tool == "tolvane":
        doc = tolvane_core.Document(path)
        pages = doc.page_count()
    else:
        doc = pdfium.PdfDocument(path)
        pages = len(doc)
        for i in range(pages):
            doc.get_page_size(i)
    print(pages, status_kib("VmRSS") - before, status_kib("VmHWM") - before)


def page_memory(build, corpus, scratch):
    """Bytes per page that opening and counting keeps, on a real book repeated."""
    books = [p for name in ("GeoTopo-komprimiert.pdf", "WaldenFull.pdf")
             for p in [pathlib.Path(corpus) / name] if p.exists()]
    if not books:
        return
    print("memory of opening and counting a real book repeated (resident growth after / at peak, per page)")
    for pages in (20000, 100000):
        path = repeated_book(scratch, books[0], pages)
        row = []
        for tool in ("tolvane", "pdfium"):
            out = subprocess.run([sys.executable, __file__, "--memory-child", tool, build, str(path)],
                                 capture_output=True, text=True, check=True).stdout.split()
            count, after, peak = (int(v) for v in out[-3:])
            row.append("%s %.1f MiB / %.1f MiB, %d / %d B/page" % (tool, after / 1024, peak / 1024,
                                                                 after * 1024 // count, peak * 1024 // count))
        print("%-34s %s" % ("%s, %d pages" % (books[0].stem, pages), "; ".join(row)))


# --- The work measured ----------------------------------------------------------------------

def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--memory-child":
        memory_child(*sys.argv[2:])
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpus", nargs="?", default=str(pathlib.Path(__file__).resolve().parents[1]
                                                      / "tests" / "corpus"))
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--scratch", help="folder for the synthetic files (default: BUILD_DIR/bench-files)")
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build))
    import pypdfium2 as pdfium
    import tolvane_core

    def tolvane_rects(path):
        doc = tolvane_core.Document(str(path))
        for i in range(doc.page_count()):
            doc.page_rect(i)

    def pdfium_sizes(path):
        try:
            pdf = pdfium.PdfDocument(str(path))
        except pdfium.PdfiumError:
            return
        for i in range(len(pdf)):
            pdf.get_page_size(i)
        pdf.close()

    def pdfium_pages(path):
        try:
            pdf = pdfium.PdfDocument(str(path))
        except pdfium.PdfiumError:
            return
        for i in range(len(pdf)):
            page = pdf[i]
            page.get_size()
            page.close()
        pdf.close()

    files = sorted(pathlib.Path(args.corpus).glob("*.pdf"))
    if files:
        out = subprocess.run([str(build / "open_content_bench"), str(args.repeat), *map(str, files)],
                             capture_output=True, text=True, check=True).stdout
        native = {}
        for line in out.splitlines():
            secs, pages, nbytes, name = line.split("\t", 3)
            native[name] = (float(secs), int(pages), int(nbytes))
        totals = [0.0, 0.0, 0.0, 0.0]
        print("%-42s %6s %11s %11s %11s %11s" % ("file", "pages", "tv-content", "pdfium-load", "tv-rects",
                                                 "pdfium-size"))
        for f in files:
            tv_native, pages, _ = native[str(f)]
            times = [tv_native, best_of(args.repeat, lambda: pdfium_pages(f)),
                     best_of(args.repeat, lambda: tolvane_rects(f)), best_of(args.repeat, lambda: pdfium_sizes(f))]
            totals = [t + u for t, u in zip(totals, times)]
            print("%-42s %6d %9.2fms %9.2fms %9.2fms %9.2fms" % ((f.name[:42], pages) + tuple(t * 1e3 for t in times)))
        print("%-42s %6s %9.2fms %9.2fms %9.2fms %9.2fms" % (("total", "") + tuple(t * 1e3 for t in totals)))
        print("ratio pdfium / tolvane (open, count, every page's decoded content / every page loaded): %.2f"
              % (totals[1] / totals[0]))
        print("ratio pdfium / tolvane (open, page count, every page's size): %.2f" % (totals[3] / totals[2]))
        print()

    scratch = pathlib.Path(args.scratch) if args.scratch else build / "bench-files"
    print("scaling: open + page_count + every page_rect (tolvane) / every page size by index (pdfium)")
    print("%-22s %8s %7s %10s %10s %9s %9s %9s %9s %6s" % (
        "file", "MB", "pages", "tolvane", "pdfium", "tv ms/MB", "pd ms/MB", "tv us/pg", "pd us/pg", "ratio"))
    lowest = float("inf")
    for label, path, megabytes, pages in synthetic_files(scratch):
        repeat = max(1, min(args.repeat, 3 if pages >= 20000 or megabytes >= 50 else args.repeat))
        tv = best_of(repeat, lambda: tolvane_rects(path))
        pd = best_of(repeat, lambda: pdfium_sizes(path))
        lowest = min(lowest, pd / tv)
        print("%-22s %8.1f %7d %8.1fms %8.1fms %9.3f %9.3f %9.2f %9.2f %6.2f" % (
            label, megabytes, pages, tv * 1e3, pd * 1e3, tv * 1e3 / megabytes, pd * 1e3 / megabytes,
            tv * 1e6 / pages, pd * 1e6 / pages, pd / tv))
    print("lowest ratio pdfium / tolvane over the scaling files: %.2f" % lowest)
    print()
    page_memory(str(build), args.corpus, scratch)


if __name__ == "__main__":
    main()
