"""Opens a PDF and prints what tolvane_core can tell about it."""
import sys

import tolvane_core


def main(path):
    doc = tolvane_core.Document(path)
    n = doc.page_count()
    print("%s: %d page%s%s" % (path, n, "" if n == 1 else "s",
                               " (encrypted)" if doc.is_encrypted() else ""))
    for i in range(n):
        x0, y0, w, h = doc.page_rect(i)
        print("  page %d: %g x %g pt" % (i + 1, w, h))
        for line in doc.get_text_plain(i, sort=True).splitlines():
            print("    " + line)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/sample.pdf")
