"""Digests of every text output of every page of the corpus files, to check
that a change leaves the outputs as they were.

    python bench/compare_outputs.py BUILD_DIR OUT.tsv [CORPUS_DIR...]
    python bench/compare_outputs.py --diff BEFORE.tsv AFTER.tsv

Per page: get_text_plain unsorted and sorted, extract_text, get_json with
characters (sorted and not) and get_images_json; per file get_all_text and
get_all_dicts_json with characters. Pictures in JSON count by their decoded
pixels (mode, size and samples), not by their PNG bytes, so a different PNG
encoder of the same pixels changes nothing. One line per output:
file, page, output, digest.
"""
import base64
import hashlib
import io
import pathlib
import re
import sys

DATA_URI = re.compile(rb"data:image/png;base64,([A-Za-z0-9+/=]*)")


def pixels_digest(match):
    from PIL import Image

    png = base64.b64decode(match.group(1))
    with Image.open(io.BytesIO(png)) as im:
        im.load()
        key = b"%s %dx%d " % (im.mode.encode(), im.width, im.height) + hashlib.sha256(im.tobytes()).digest()
    return b"pixels:" + hashlib.sha256(key).hexdigest().encode()


def digest(value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogatepass")
    value = DATA_URI.sub(pixels_digest, value)
    return hashlib.sha256(value).hexdigest()


def outputs(doc, count):
    for i in range(count):
        yield i, "plain", lambda: doc.get_text_plain(i)
        yield i, "plain_sort", lambda: doc.get_text_plain(i, True)
        yield i, "extract_text", lambda: doc.extract_text(i)
        yield i, "json_chars", lambda: doc.get_json(i, True)
        yield i, "json_chars_sort", lambda: doc.get_json(i, True, True)
        yield i, "images_json", lambda: doc.get_images_json(i)
    yield -1, "all_text", doc.get_all_text
    yield -1, "all_dicts_json", lambda: doc.get_all_dicts_json(True)


def dump(build, out, corpora):
    sys.path.insert(0, build)
    import pypdfium2  # noqa: F401  (tolvane_core finds PDFium through it)
    import tolvane_core

    named = {}
    for corpus in corpora:
        for p in sorted(pathlib.Path(corpus).glob("*.pdf")):
            named.setdefault(p.name, p)
    with open(out, "w") as f:
        for name, path in sorted(named.items()):
            try:
                doc = tolvane_core.Document(str(path))
                count = doc.page_count()
            except Exception as e:
                f.write("%s\t-1\topen\terror:%s\n" % (name, e))
                continue
            for page, kind, call in outputs(doc, count):
                try:
                    d = digest(call())
                except Exception as e:
                    d = "error:%s" % e
                f.write("%s\t%d\t%s\t%s\n" % (name, page, kind, d))
            print(name, count, "pages", file=sys.stderr, flush=True)


def diff(before, after):
    def rows(path):
        with open(path) as f:
            return {tuple(line.split("\t")[:3]): line.rstrip("\n").split("\t")[3] for line in f}

    a, b = rows(before), rows(after)
    changed = [k for k in sorted(set(a) | set(b)) if a.get(k) != b.get(k)]
    for k in changed[:50]:
        print("%s page %s %s: %s -> %s" % (k[0], k[1], k[2], a.get(k, "missing"), b.get(k, "missing")))
    print("%d outputs compared, %d differ" % (len(set(a) | set(b)), len(changed)))
    return 1 if changed else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--diff":
        sys.exit(diff(sys.argv[2], sys.argv[3]))
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root = pathlib.Path(__file__).resolve().parents[1]
    dump(str(pathlib.Path(sys.argv[1]).resolve()), sys.argv[2], sys.argv[3:] or [str(root / "tests" / "corpus")])


if __name__ == "__main__":
    main()
