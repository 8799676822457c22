"""What a redaction must achieve, checked with independent tools: the words
under the zones are gone for pdftotext, pdfminer.six, PDFium, the module's
own text extraction and every object qpdf lists; every other word keeps its
pdftotext box; the output is the input plus an update, apart from blanked
stream data; qpdf --check passes; the file method writes the same bytes."""
from __future__ import annotations

import base64
import html
import io
import json
import re
import subprocess
from dataclasses import dataclass
from typing import Dict, List, Sequence, Tuple

import pdfminer.high_level
import pytest

import tolvane_core
from conftest import require_tool


@dataclass
class Word:
    text: str
    x0: float
    y0: float
    x1: float
    y1: float


def tool(name: str, *args: str, data: bytes = None) -> subprocess.CompletedProcess:
    return subprocess.run([require_tool(name), *args], capture_output=True, input=data)


def word_boxes(path, page: int) -> List[Word]:
    """pdftotext's words of one page (from 0) with their boxes in the
    top-down view of the rotated page."""
    res = tool("pdftotext", "-bbox", "-f", str(page + 1), "-l", str(page + 1), str(path), "-")
    assert res.returncode == 0, res.stderr
    words = []
    for m in re.finditer(rb'<word xMin="([^"]+)" yMin="([^"]+)" xMax="([^"]+)" yMax="([^"]+)">(.*?)</word>',
                         res.stdout):
        words.append(Word(html.unescape(m.group(5).decode("utf-8")), *(float(m.group(i)) for i in range(1, 5))))
    return words


def page_text(path, page: int) -> str:
    res = tool("pdftotext", "-f", str(page + 1), "-l", str(page + 1), str(path), "-")
    assert res.returncode == 0, res.stderr
    return res.stdout.decode("utf-8", "replace")


def pdfminer_text(pdf: bytes, page: int) -> str:
    return pdfminer.high_level.extract_text(io.BytesIO(pdf), page_numbers=[page])


def pdfium_text(pdf: bytes, page: int) -> str:
    import pypdfium2 as pdfium
    doc = pdfium.PdfDocument(pdf)
    try:
        return doc[page].get_textpage().get_text_range()
    finally:
        doc.close()


def has_word(text: str, word: str) -> bool:
    return re.search(r"(?<!\w)%s(?!\w)" % re.escape(word), text) is not None


def zone_of(word: Word) -> List[float]:
    """A zone inside the word's box: a point in from each side, a quarter of
    its height in from top and bottom, so that it reaches no neighbour."""
    dy = (word.y1 - word.y0) / 4
    return [word.x0 + 1, word.y0 + dy, word.x1 - 1, word.y1 - dy]


def qpdf_objects(path, strict: bool = True) -> List[Tuple[bool, bytes]]:
    """Every object qpdf lists (also those nothing refers to): (is content,
    text), the text being the JSON of a value or of a stream's dictionary,
    or a stream's decoded data. Content is the data of streams that are page
    content or forms, not fonts, metadata or images."""
    res = tool("qpdf", "--json=2", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized",
               str(path))
    if not strict and res.returncode not in (0, 3):
        return []  # not a revision: the first-page section of a linearized file
    assert res.returncode in (0, 3), res.stderr
    objects = json.loads(res.stdout)["qpdf"][1]
    texts = []
    for key, obj in objects.items():
        if not key.startswith("obj:"):
            continue
        if "stream" in obj:
            d = obj["stream"].get("dict", {})
            content = d.get("/Subtype", "/Form") == "/Form" and d.get("/Type", "/XObject") == "/XObject" and not any(
                k in d for k in ("/Length1", "/Length2", "/Length3"))
            texts.append((False, json.dumps(d).encode()))
            texts.append((content, base64.b64decode(obj["stream"].get("data", ""))))
        else:
            texts.append((False, json.dumps(obj.get("value")).encode()))
    return texts


def word_count(data: bytes, word: bytes) -> int:
    return len(re.findall(rb"(?<![A-Za-z0-9])%s(?![A-Za-z0-9])" % re.escape(word), data))


def assert_input_kept(pdf: bytes, out: bytes) -> None:
    """out is pdf plus an update, except stream data and the insides of
    strings overwritten with blanks."""
    assert len(out) > len(pdf)
    head = out[:len(pdf)]
    if head == pdf:
        return
    pos = 0
    while pos < len(pdf):
        if head[pos:pos + 4096] == pdf[pos:pos + 4096]:
            pos += 4096
            continue
        while head[pos] == pdf[pos]:
            pos += 1
        # The run of blanks the changed byte lies in.
        assert head[pos] == 0x20, "changed input byte at %d is not a blank" % pos
        start = pos
        while start > 0 and head[start - 1] == 0x20:
            start -= 1
        end = pos
        while end < len(pdf) and head[end] == 0x20:
            end += 1
        assert re.search(rb"(stream\r?\n|[(<])$", head[max(0, start - 8):start]), \
            "bytes changed outside stream data and strings at %d" % pos
        pos = end


def assert_boxes_kept(before: Sequence[Word], after: Sequence[Word]) -> None:
    remaining = list(after)
    for w in before:
        match = next((a for a in remaining if a.text == w.text and abs(a.x0 - w.x0) <= 0.01 and
                      abs(a.y0 - w.y0) <= 0.01 and abs(a.x1 - w.x1) <= 0.01 and abs(a.y1 - w.y1) <= 0.01), None)
        assert match is not None, "word %r at %s moved or changed: %s" % (
            w.text, (w.x0, w.y0, w.x1, w.y1), [a for a in after if a.text == w.text])
        remaining.remove(match)


def revision_cuts(pdf: bytes) -> List[bytes]:
    """The file as each of its revisions left it: cut after each %%EOF."""
    return [pdf[:m.end()] for m in re.finditer(rb"%%EOF[\r\n]*", pdf)]


def meets(word: Word, rect: Sequence[float]) -> bool:
    x0, y0, x1, y1 = min(rect[0], rect[2]), min(rect[1], rect[3]), max(rect[0], rect[2]), max(rect[1], rect[3])
    return word.x0 <= x1 and x0 <= word.x1 and word.y0 <= y1 and y0 <= word.y1


def assert_renders_equal_outside(pdf: bytes, out: bytes, page: int, boxes: Sequence[Sequence[float]]) -> None:
    """PDFium renders of the page at 2x are equal pixel for pixel outside the
    boxes (top-down page coordinates, widened by a point)."""
    import pdfium_direct
    w, h, before = pdfium_direct.render_rgba(pdf, page, 2.0)
    w2, h2, after = pdfium_direct.render_rgba(out, page, 2.0)
    assert (w, h) == (w2, h2)
    masks = [(max(0, int(2 * (min(b[0], b[2]) - 1))), max(0, int(2 * (min(b[1], b[3]) - 1))),
              min(w, int(2 * (max(b[0], b[2]) + 1)) + 1), min(h, int(2 * (max(b[1], b[3]) + 1)) + 1)) for b in boxes]
    for y in range(h):
        row = slice(y * w * 4, (y + 1) * w * 4)
        a, b = before[row], after[row]
        if a == b:
            continue
        a, b = bytearray(a), bytearray(b)
        for x0, y0, x1, y1 in masks:
            if y0 <= y < y1 and x0 < x1:
                a[x0 * 4:x1 * 4] = b[x0 * 4:x1 * 4]
        assert a == b, "pixels changed outside the boxes in row %d" % y


def assert_pdfium_origins_kept(pdf: bytes, out: bytes, page: int, rects: Sequence[Sequence[float]]) -> None:
    """Every character PDFium reads on the page whose box meets no rect (top-
    down coordinates of an unrotated page) keeps its origin within 0.01 pt,
    and PDFium reads no character the input did not have there."""
    import pdfium_direct
    height = pdfium_direct.page_sizes(pdf)[page][1]
    before = pdfium_direct.chars(pdf, page)
    after = pdfium_direct.chars(out, page)

    def under(box):
        left, bottom, right, top = box
        return any(left <= max(r[0], r[2]) and min(r[0], r[2]) <= right and
                   height - top <= max(r[1], r[3]) and min(r[1], r[3]) <= height - bottom for r in rects)

    def same(a, b):
        return a[0] == b[0] and abs(a[1] - b[1]) <= 0.01 and abs(a[2] - b[2]) <= 0.01

    remaining = list(after)
    for c in before:
        match = next((a for a in remaining if same(a, c)), None)
        if match is not None:
            remaining.remove(match)
        else:
            assert under(c[3]) or c[0].isspace(), "character %r at %s moved or went" % (c[0], c[1:3])
    assert all(c[0].isspace() for c in remaining), "characters PDFium did not read before: %s" % remaining


def redact_rects_and_check(pdf: bytes, page_rects: Dict[int, Sequence[Sequence[float]]], tmp_path,
                           gone: Sequence[str], encodings: Sequence[bytes] = (), render: bool = True,
                           redacted: Dict[int, Sequence[str]] = None) -> bytes:
    """Redacts the rects (top-down page coordinates) and checks everything a
    redaction must achieve: the words gone are absent for every extractor and
    from every object of every revision; every word that meets no rect keeps
    its pdftotext box; with render, PDFium draws every pixel outside the rects
    and the removed words' boxes as before. redacted: per page, the words
    under the rects that must disappear from pdftotext's words."""
    src = tmp_path / "in.pdf"
    src.write_bytes(pdf)
    before = {p: word_boxes(src, p) for p in page_rects}

    out = tolvane_core.Document(pdf).redact_pages_bytes({p: [list(r) for r in rs] for p, rs in page_rects.items()})
    dst = tmp_path / "out.pdf"
    dst.write_bytes(out)
    via_file = tmp_path / "file.pdf"
    assert tolvane_core.Document(pdf).redact_pages(str(via_file), page_rects) == {}
    assert via_file.read_bytes() == out

    check = tool("qpdf", "--check", str(dst))
    assert check.returncode == 0, check.stdout + check.stderr
    assert_input_kept(pdf, out)

    doc = tolvane_core.Document(out)
    for p, rects in page_rects.items():
        kept = [w for w in before[p] if not any(meets(w, r) for r in rects)]
        removed = [w for w in before[p] if any(meets(w, r) for r in rects)]
        after = word_boxes(dst, p)
        assert_boxes_kept(kept, after)
        for word in (redacted or {}).get(p, ()):
            assert sum(w.text == word for w in after) == sum(w.text == word for w in kept), word
        text = page_text(dst, p)
        mined = pdfminer_text(out, p)
        own = doc.get_text_plain(p)
        theirs = pdfium_text(out, p)
        for word in gone:
            assert not has_word(text, word), word
            assert not has_word(mined, word), word
            assert not has_word(own, word), word
            assert not has_word(theirs, word), word
        if render:
            assert_renders_equal_outside(pdf, out, p, list(rects) + [(w.x0, w.y0, w.x1, w.y1) for w in removed])
    needles = [w.encode("latin-1", "ignore") for w in gone if w.isascii()] + list(encodings)
    needles += [n.hex().upper().encode() for n in needles]
    cuts = revision_cuts(out)
    for k, cut in enumerate(cuts):
        path = tmp_path / ("revision%d.pdf" % k)
        path.write_bytes(cut)
        for _, text in qpdf_objects(path, strict=k == len(cuts) - 1):
            for needle in needles:
                assert word_count(text, needle) == 0, (k, needle, text[:200])
    return out


def redact_and_check(pdf: bytes, page_words: Dict[int, Sequence[int]], tmp_path, gone: Sequence[str] = None,
                     encodings: Sequence[bytes] = (), render: bool = True) -> bytes:
    """Redacts the given words (indices into pdftotext's words of each page)
    with a zone inside each and checks what redact_rects_and_check checks.
    gone: the words that must be absent everywhere afterwards (by default the
    redacted words); encodings: byte strings (as the content shows them) that
    no object may hold afterwards, besides the words themselves."""
    src = tmp_path / "in.pdf"
    src.write_bytes(pdf)
    before = {p: word_boxes(src, p) for p in page_words}
    rects = {p: [zone_of(before[p][i]) for i in idx] for p, idx in page_words.items()}
    redacted = {p: [before[p][i].text for i in idx] for p, idx in page_words.items()}
    gone = set(gone) if gone is not None else set().union(*map(set, redacted.values()))
    return redact_rects_and_check(pdf, rects, tmp_path, sorted(gone), encodings, render, redacted)
