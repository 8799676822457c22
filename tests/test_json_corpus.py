"""The page JSON and the whole-document methods on the corpus: every page's
JSON agrees with its raw dictionary, the whole-document text with the pages'
texts, and image data URIs with the pixels pdfimages writes."""
import json
import math
import subprocess

import pytest

import tolvane_core
from conftest import CORPUS, require_tool
from image_pixels import colour_samples, data_uri_pixels, png_pixels

# Pages compared in reading order too (the first of each document).
SORTED_PAGES = 3


def _char_pages(pages):
    """Pages compared with their characters: the first five and every
    twentieth (the longest document gives 100 MB of JSON with characters)."""
    return [p for p in range(pages) if p < 5 or p % 20 == 0]


def _documents():
    if not CORPUS.is_dir():
        return []
    out = []
    for path in sorted(CORPUS.glob("*.pdf")):
        try:
            doc = tolvane_core.Document(str(path))
            if doc.page_count() > 0:
                out.append(path)
        except RuntimeError:  # not a document this module opens
            continue
    return out


def _same(ours, theirs):
    """JSON value against the dictionary of get_rawdict: tuples are lists, a
    number that is not finite is null, image blocks share their box and type."""
    if isinstance(theirs, dict):
        if theirs.get("type") == 1 and "lines" in theirs:
            return ours.get("type") == 1 and _same(ours["bbox"], theirs["bbox"])
        return sorted(ours) == sorted(theirs) and all(_same(ours[k], theirs[k]) for k in theirs)
    if isinstance(theirs, (list, tuple)):
        return isinstance(ours, list) and len(ours) == len(theirs) and all(map(_same, ours, theirs))
    if isinstance(theirs, float) and not math.isfinite(theirs):
        return ours is None
    return type(ours) is type(theirs) and ours == theirs


@pytest.mark.parametrize("path", _documents(), ids=lambda p: p.name)
def test_pages_agree_with_the_page_methods(path):
    doc = tolvane_core.Document(str(path))
    pages = doc.page_count()
    assert doc.get_all_text() == "\f".join(doc.get_text_plain(p) for p in range(pages))
    whole = json.loads(doc.get_all_dicts_json())
    assert len(whole) == pages
    for p in range(pages):
        assert _same(whole[p], doc.get_dict(p)), "page %d" % p
    for sort in (False, True):
        for p in _char_pages(pages) if not sort else range(min(pages, SORTED_PAGES)):
            assert _same(json.loads(doc.get_json(p, True, sort)), doc.get_rawdict(p, sort)), \
                "page %d, sort %s" % (p, sort)


def _pdfimages(path, page, folder):
    """pdfimages' 8-bit pictures of one page, in drawing order: (encoding, w, h, channels, samples)."""
    listing = subprocess.run([require_tool("pdfimages"), "-f", str(page + 1), "-l", str(page + 1), "-list", str(path)],
                             capture_output=True, text=True, check=True).stdout.splitlines()[2:]
    subprocess.run(["pdfimages", "-png", "-f", str(page + 1), "-l", str(page + 1), str(path), str(folder / "im")],
                   check=True)
    files = sorted(folder.glob("im-*"))
    out = []
    for row, file in zip(listing, files):
        fields = row.split()
        if fields[2] == "image" and fields[7] == "8":
            out.append((fields[8],) + png_pixels(file.read_bytes()))
    return out


@pytest.mark.parametrize("name,page", [("png-filters.pdf", 1), ("png-filters.pdf", 2), ("pal.pdf", 0),
                                       ("google-doc-document.pdf", 0), ("pdflatex-image.pdf", 0),
                                       ("jpeg.pdf", 0)])
def test_image_data_uris_show_the_pixels_of_pdfimages(name, page, tmp_path):
    path = CORPUS / name
    blocks = json.loads(tolvane_core.Document(str(path)).get_images_json(page))
    theirs = _pdfimages(path, page, tmp_path)
    assert theirs and len(blocks) == len(theirs)
    for block, (encoding, width, height, channels, samples) in zip(blocks, theirs):
        w, h, c, ours = data_uri_pixels(block["image"])
        assert (w, h) == (width, height) == (block["width"], block["height"])
        c, ours = colour_samples(w, h, c, ours)
        assert c == channels
        if encoding == "jpeg":
            assert sum(abs(a - b) for a, b in zip(ours, samples)) / len(samples) <= 2
        else:
            assert ours == samples
