"""Redaction of every page of the corpus books against the whole document's
text, both through tolvane_core, in one run.

Each book opens afresh for each pass; text is Document.get_all_text,
redaction is Document.redact_pages_bytes with one zone on every page (the
update written, earlier data blanked). Every file runs REPEAT times and its
fastest pass counts. Prints ms per page of each and the ratio redaction /
text, which must stay within 2.

    python bench/bench_redact.py BUILD_DIR [CORPUS_DIR] [--repeat N]
"""
import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_open import best_of  # noqa: E402

BOOKS = ["WaldenFull.pdf", "GeoTopo-komprimiert.pdf", "tracemonkey.pdf", "itu-t81.pdf", "dmca.pdf",
         "pdflatex-forms.pdf", "matplotlib.pdf", "multilang.pdf"]
ZONE = [72.0, 300.0, 300.0, 340.0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpus", nargs="?")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build).resolve()))
    import tolvane_core

    corpus = pathlib.Path(args.corpus) if args.corpus else pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "corpus"
    print("%-26s %6s %10s %10s %12s %8s" % ("redaction", "pages", "text ms", "redact ms", "redact/text", "within 2"))
    total_text = total_redact = 0.0
    for name in BOOKS:
        path = corpus / name
        if not path.exists():
            continue
        doc = tolvane_core.Document(str(path))
        pages = doc.page_count()
        if pages == 0 or doc.is_encrypted():
            continue
        zones = {p: [ZONE] for p in range(pages)}
        try:
            doc.redact_pages_bytes(zones)
        except RuntimeError as e:
            print("%-26s %6d   refused: %s" % (name, pages, e))
            continue
        text = best_of(args.repeat, lambda: tolvane_core.Document(str(path)).get_all_text())
        redact = best_of(args.repeat, lambda: tolvane_core.Document(str(path)).redact_pages_bytes(zones))
        total_text += text
        total_redact += redact
        print("%-26s %6d %10.1f %10.1f %12.2f %8s" % (name, pages, 1000 * text, 1000 * redact, redact / text,
                                                     "yes" if redact <= 2 * text else "NO"))
    if total_text > 0:
        print("%-26s %6s %10.1f %10.1f %12.2f %8s" % ("all books", "", 1000 * total_text, 1000 * total_redact,
                                                     total_redact / total_text,
                                                     "yes" if total_redact <= 2 * total_text else "NO"))


if __name__ == "__main__":
    main()
