"""Text outputs on the corpus, against independent tools: the page view of
qpdf-rotated variants, word boxes against pdftotext -bbox-layout, character
origins against pdfminer.six, and the characters of the plain text against
pdftotext. Each document is read once per session; large documents are
sampled so that the sanitizer build stays quick."""
import collections
import functools
import math
import re
import subprocess
import unicodedata

import pytest

import tolvane_core
from built_documents import document_path
from conftest import CORPUS, corpus_manifest, require_tool

MANIFEST = {row["file"]: row for row in corpus_manifest()}
# Pages read per document at most: every page of small documents, an even
# sample of larger ones.
MAX_PAGES = 24


def _tool(name):
    require_tool(name)


def _sample(count, limit=MAX_PAGES):
    if count <= limit:
        return list(range(count))
    step = count / limit
    return sorted({int(i * step) for i in range(limit)})


@functools.lru_cache(maxsize=None)
def _doc(name):
    return tolvane_core.Document(str(document_path(name)))


def _text_documents():
    """Corpus files that are not encrypted and whose text pdftotext reads."""
    if not CORPUS.is_dir():
        return []
    out = []
    for name, row in sorted(MANIFEST.items()):
        if "encrypt" in row["features"]:
            continue
        out.append(name)
    return out


@functools.lru_cache(maxsize=None)
def _pdftotext_pages(name):
    """The text of every page as pdftotext gives it."""
    res = subprocess.run(["pdftotext", "-enc", "UTF-8", str(document_path(name)), "-"], capture_output=True)
    if res.returncode != 0:
        return []
    pages = res.stdout.decode("utf-8", "replace").split("\f")
    return pages[:-1] if pages and pages[-1] == "" else pages


# --- Page view on rotated variants -------------------------------------------------


def _f32_round_half_away(v):
    return math.floor(v + 0.5) if v >= 0 else -math.floor(-v + 0.5)


def _reading_key(bbox):
    return (2 * _f32_round_half_away(bbox[3] * 0.5), bbox[0])


def _rotated(tmp_path, name, angle):
    _tool("qpdf")
    out = tmp_path / ("%s-%d.pdf" % (name, angle))
    res = subprocess.run(["qpdf", "--rotate=+%d" % angle, str(CORPUS / name), str(out)], capture_output=True,
                         text=True)
    assert res.returncode in (0, 3), res.stderr
    return tolvane_core.Document(str(out))


# View point of the same user-space point after turning the page by angle,
# from its view point on the upright page of width w and height h.
TURN = {
    90: lambda x, y, w, h: (h - y, x),
    180: lambda x, y, w, h: (w - x, h - y),
    270: lambda x, y, w, h: (y, w - x),
}


@pytest.mark.parametrize("name", ["crazyones.pdf", "simple4.pdf", "GeoTopo-komprimiert.pdf"])
@pytest.mark.parametrize("angle", [90, 180, 270])
def test_qpdf_rotated_variants_turn_every_coordinate(tmp_path, name, angle):
    upright = _doc(name)
    turned = _rotated(tmp_path, name, angle)
    index = 1 if upright.page_count() > 1 else 0
    before = upright.get_rawdict(index)
    after = turned.get_rawdict(index)
    w, h = before["width"], before["height"]
    assert (after["width"], after["height"]) == pytest.approx((h, w) if angle != 180 else (w, h), abs=1e-3)
    assert turned.page_rect(index)[2:] == [after["width"], after["height"]]
    # The analysis does not depend on the rotation: the same blocks, lines
    # and characters, with every point turned.
    assert turned.get_text_plain(index) == upright.get_text_plain(index)
    points = 0
    for b0, b1 in zip(before["blocks"], after["blocks"], strict=True):
        for l0, l1 in zip(b0["lines"], b1["lines"], strict=True):
            for s0, s1 in zip(l0["spans"], l1["spans"], strict=True):
                assert s1["text"] == s0["text"]
                for c0, c1 in zip(s0["chars"], s1["chars"], strict=True):
                    assert c1["origin"] == pytest.approx(TURN[angle](*c0["origin"], w, h), abs=2e-3)
                    points += 1
    assert points >= 10
    # Sorted, the blocks come by their bottom edge in the turned view, in
    # bands two units high, then by their left edge: the order its reader
    # sees.
    blocks = turned.get_blocks(index)
    expected = sorted(range(len(blocks)), key=lambda i: _reading_key(blocks[i]["bbox"]))
    assert [b["block_no"] for b in turned.get_blocks(index, sort=True)] == expected


def test_page_turned_upside_down_reads_backwards(tmp_path):
    # One column of paragraphs: turned by 180 degrees, its reader meets them
    # from the last to the first.
    name = "crazyones.pdf"
    upright = [b["block_no"] for b in _doc(name).get_blocks(0, sort=True)]
    turned = [b["block_no"] for b in _rotated(tmp_path, name, 180).get_blocks(0, sort=True)]
    assert len(upright) > 5
    assert turned == upright[::-1]


def test_rotated_corpus_page_reads_top_to_bottom():
    # A landscape table turned upright by /Rotate 90: sorted, the states come
    # down the first column in the order pdftotext reads them.
    name = "nics-background-checks-2015-11-rotated.pdf"
    _tool("pdftotext")
    doc = _doc(name)
    assert doc.page_rect(0)[2:] == pytest.approx([612.0, 1008.0], abs=1e-3)
    states = [s for s in _pdftotext_pages(name)[0].splitlines()[1:60] if s.strip()]
    text = doc.get_text_plain(0, sort=True)
    at = [text.find("\n" + s + "\n") for s in states[:20]]
    assert -1 not in at, states[:20]
    assert at == sorted(at)


# --- Word boxes against pdftotext -bbox-layout -----------------------------------------

WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')
PAGE = re.compile(r"<page width=")


def _entity(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'").replace(
        "&amp;", "&")


@functools.lru_cache(maxsize=None)
def _pdftotext_words(name):
    """Per page: (text, box) of every word pdftotext finds."""
    res = subprocess.run(["pdftotext", "-bbox-layout", "-enc", "UTF-8", str(document_path(name)), "-"],
                         capture_output=True)
    pages = PAGE.split(res.stdout.decode("utf-8", "replace"))[1:]
    return [[(_entity(m.group(5)), tuple(float(m.group(i)) for i in range(1, 5))) for m in WORD.finditer(p)]
            for p in pages]


def our_words(page):
    """(text, box) of the runs of characters between spaces, line by line."""
    words = []
    for block in page["blocks"]:
        for line in block["lines"]:
            text, box = "", None
            chars = [c for s in line["spans"] for c in s["chars"]] + [{"c": " "}]
            for ch in chars:
                if ch["c"].isspace() or not ch["c"]:
                    if text:
                        words.append((text, box))
                    text, box = "", None
                    continue
                b = ch["bbox"]
                text += ch["c"]
                box = b if box is None else (min(box[0], b[0]), min(box[1], b[1]), max(box[2], b[2]),
                                             max(box[3], b[3]))
    return words


def _overlap(a, b):
    return min(a[2], b[2]) > max(a[0], b[0]) and min(a[3], b[3]) > max(a[1], b[1])


def word_box_agreement(name, pages):
    """Words of pdftotext paired with a word of the same text here whose box
    overlaps theirs; how many of the pairs have all four edges within 1 pt.
    A word read as other characters here has no pair: the text comparison
    below counts those."""
    theirs_by_page = _pdftotext_words(name)
    compared = agreeing = 0
    for index in pages:
        if index >= len(theirs_by_page):
            continue
        ours = collections.defaultdict(list)
        for text, box in our_words(_doc(name).get_rawdict(index)):
            ours[unicodedata.normalize("NFKC", text)].append(box)
        for text, box in theirs_by_page[index]:
            candidates = [c for c in ours.get(unicodedata.normalize("NFKC", text), []) if _overlap(box, c)]
            if not candidates:
                continue
            compared += 1
            error = min(max(abs(a - b) for a, b in zip(box, c)) for c in candidates)
            agreeing += error <= 1.0
    return compared, agreeing


# Born-digital documents with horizontal text whose fonts state their
# ascent and descent as pdftotext reads them; the built one has a CFF font
# embedded as a CID font.
WORD_BOX_DOCUMENTS = ["crazyones.pdf", "GeoTopo-komprimiert.pdf", "minimal-document.pdf", "pdflatex-image.pdf",
                      "built-cid-cff.pdf", "simple4.pdf", "issue-886-xref-stream-widths.pdf"]


@pytest.mark.parametrize("name", WORD_BOX_DOCUMENTS)
def test_word_boxes_agree_with_pdftotext(name):
    _tool("pdftotext")
    compared, agreeing = word_box_agreement(name, _sample(_doc(name).page_count(), 6))
    assert compared > 0
    assert agreeing / compared >= 0.97, (compared, agreeing)


# Documents set in standard 14 fonts that they do not embed: every word where
# pdftotext puts it.
STANDARD_FONT_DOCUMENTS = ["Helvetica.pdf"]


@pytest.mark.parametrize("name", STANDARD_FONT_DOCUMENTS)
def test_word_boxes_of_standard_fonts_agree_with_pdftotext(name):
    if not (CORPUS / name).exists():
        pytest.fail("corpus file absent: %s" % name)
    _tool("pdftotext")
    compared, agreeing = word_box_agreement(name, _sample(_doc(name).page_count(), 8))
    assert compared > 0
    assert agreeing / compared >= 0.99, (compared, agreeing)


def test_tex_math_fonts_give_no_control_characters():
    name = "GeoTopo-komprimiert.pdf"
    if not (CORPUS / name).exists():
        pytest.fail("corpus file absent: %s" % name)
    doc = _doc(name)
    for index in _sample(doc.page_count()):
        text = doc.get_text_plain(index)
        assert not [c for c in text if unicodedata.category(c) == "Cc" and c not in "\n\f"], index


# --- Character origins against pdfminer.six --------------------------------------------


def _pdfminer_chars(path, index):
    from pdfminer.high_level import extract_pages
    from pdfminer.layout import LTChar

    def walk(item):
        if isinstance(item, LTChar):
            yield item
        elif hasattr(item, "__iter__"):
            for child in item:
                yield from walk(child)

    page = list(extract_pages(str(path), page_numbers=[index], laparams=None))[0]
    return page, list(walk(page))


# simple3.pdf is left out: it raises half its text with Ts, which pdfminer's
# character matrix does not include, and sets the rest in a font whose
# /Encoding /V the font tables read as horizontal.
@pytest.mark.parametrize("name", ["simple1.pdf", "simple4.pdf"])
def test_character_origins_agree_with_pdfminer(name):
    page, theirs = _pdfminer_chars(CORPUS / name, 0)
    raw = _doc(name).get_rawdict(0)
    ours = collections.defaultdict(list)
    for block in raw["blocks"]:
        for line in block["lines"]:
            for span in line["spans"]:
                for ch in span["chars"]:
                    ours[ch["c"]].append(ch["origin"])
    compared = 0
    for ch in theirs:
        text = ch.get_text()
        if text.isspace() or text not in ours:
            continue
        # pdfminer's origin is the translation of the glyph's matrix, y up
        # from the bottom of the page.
        x, y = ch.matrix[4], page.height - ch.matrix[5]
        error = min(max(abs(x - ox), abs(y - oy)) for ox, oy in ours[text])
        assert error <= 0.05, (text, (x, y), ours[text])
        compared += 1
    assert compared >= 5


# --- Characters of the plain text against pdftotext ---------------------------------------

DASHES = dict.fromkeys(map(ord, "-\u00ad\u2010\u2011\u2012\u2013\u2014\u2015\u2212\ufe63\uff0d"))


def _comparable(text):
    """The characters of a text, compatibility forms folded, without white
    space, dashes, format and control characters or U+FFFD."""
    text = unicodedata.normalize("NFKC", text).translate(DASHES)
    return collections.Counter(c for c in text if not c.isspace() and c != "\ufffd"
                               and unicodedata.category(c) not in ("Cc", "Cf"))


def character_agreement(name, ours_only=False):
    """Characters of every page's plain text found in pdftotext's text of
    that page, over the larger of the two counts (with ours_only, over the
    count here)."""
    theirs = _pdftotext_pages(name)
    doc = _doc(name)
    matched = total = 0
    for index in range(min(doc.page_count(), len(theirs))):
        a = _comparable(doc.get_text_plain(index))
        b = _comparable(theirs[index])
        matched += sum((a & b).values())
        total += sum(a.values()) if ours_only else max(sum(a.values()), sum(b.values()))
    return matched, total


# pdftotext also prints the appearance streams of form fields, which are no
# part of a page's content: on these every character here must be one of
# pdftotext's.
FORM_FIELD_DOCUMENTS = {"korean.pdf", "SF424_page2.pdf", "libreoffice-form.pdf"}

# Known to fall short, and why.
SHORT_OF_PDFTOTEXT = {}


def _quality_documents():
    out = []
    for n in _text_documents():
        marks = []
        if n in SHORT_OF_PDFTOTEXT:
            marks.append(pytest.mark.xfail(strict=True, reason=SHORT_OF_PDFTOTEXT[n]))
        out.append(pytest.param(n, id=n, marks=marks))
    return out


@pytest.mark.parametrize("name", _quality_documents())
def test_plain_text_characters_agree_with_pdftotext(name):
    _tool("pdftotext")
    matched, total = character_agreement(name, ours_only=name in FORM_FIELD_DOCUMENTS)
    if total == 0:
        pytest.skip("no text")
    assert matched / total >= 0.97, (matched, total)


def test_rotated_page_small_font_boxes_are_glyph_wide():
    # Digits in 5.76 pt cells spaced by a character spacing of 4.1 em: each
    # box along the line (the page is turned, so along its height) is the
    # glyph's width, about 3.2 pt, as other readers give it.
    name = "nics-background-checks-2015-11-rotated.pdf"
    if not (CORPUS / name).exists():
        pytest.fail("corpus file absent: %s" % name)
    longest = 0.0
    for block in _doc(name).get_rawdict(0)["blocks"]:
        for line in block["lines"]:
            vertical = abs(line["dir"][1]) > 0.5
            for span in line["spans"]:
                if abs(span["size"] - 5.76) > 0.01:
                    continue
                for ch in span["chars"]:
                    x0, y0, x1, y1 = ch["bbox"]
                    longest = max(longest, (y1 - y0) if vertical else (x1 - x0))
    assert 3.0 < longest < 5.8
