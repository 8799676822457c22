"""Every corpus file and every fixture under tests/fixtures goes through the
Python surface of the document, opened from its path and from bytes, each in
a child process under a time limit: a crash, sanitizer report, hang or
unhandled exception fails only that file's case and names it. Each file is
walked twice, without PDFium and with it loaded as users load it; text
insertion then ends with PDFium's full save, whose /ID differs from call to
call, so outputs are compared with /ID set aside."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import CORPUS, PDFIUM_LIBRARY, ROOT

FIXTURES = ROOT / "tests" / "fixtures"
# Raised by TOLVANE_WALK_SECONDS on a busy machine.
TIME_LIMIT_SECONDS = int(os.environ.get("TOLVANE_WALK_SECONDS") or 300)

# Run by the child with the file's path, the font folder and, to load PDFium
# first, PDFium's library; imports nothing else, so that a child starts in
# milliseconds.
CHILD = r'''
import ctypes, json, os, pathlib, re, sys, zlib
if len(sys.argv) > 3:
    ctypes.CDLL(sys.argv[3], mode=os.RTLD_GLOBAL | os.RTLD_NOW)
import tolvane_core

# The file identifier PDFium writes into a full save.
FILE_ID = re.compile(rb"/ID\s*\[\s*<[0-9A-Fa-f\s]*>\s*<[0-9A-Fa-f\s]*>\s*\]")

def digest(out):
    return [len(out), zlib.crc32(FILE_ID.sub(b"/ID[]", out))]

RECT = '{"0": [{"rect": [10, 10, 50, 50], "color": [255, 0, 0]}]}'
TEXT = json.dumps({"0": [{"text": "Walk fi \u00e9 \u05e9\u05dc\u05d5\u05dd", "rect": [10, 10, 60, 60],
                          "color": [0, 0, 255], "multiline": True, "bold": True}]})

def insert_rect(doc):
    try:
        out = doc.insert_rects_to_pages_json(RECT)
    except RuntimeError as e:  # no page, or an encrypted document
        return str(e)
    return digest(out)

def insert_text(doc, fonts):
    try:
        out = doc.insert_text_to_pages_json(TEXT, fonts)
    except RuntimeError as e:  # no page, an encrypted document, or no update written
        return str(e)
    return digest(out)

def walk(doc):
    pages = doc.page_count()
    doc.is_encrypted()
    rects = [doc.page_rect(i) for i in range(pages)]
    fonts = [doc.get_page_font_basenames(i) for i in range(pages)]
    images = [sorted(im["id"] for im in doc.get_images(i)) for i in range(pages)]
    text = doc.get_all_text()
    page_json = doc.get_all_dicts_json(True, True)
    images_json = doc.get_images_json(0) if pages else "[]"
    doc.clear_page_cache()
    return {"pages": pages, "rects": rects, "fonts": fonts, "images": images, "text": text,
            "json": zlib.crc32(page_json.encode()), "images_json": zlib.crc32(images_json.encode()),
            "insert_rect": insert_rect(doc), "insert_text": insert_text(doc, sys.argv[2])}

path = pathlib.Path(sys.argv[1])
print(json.dumps({"path": walk(tolvane_core.Document(str(path))),
                  "bytes": walk(tolvane_core.Document(path.read_bytes()))}))
'''


def _cases():
    corpus = sorted(CORPUS.glob("*.pdf"))
    fixtures = sorted(p for p in FIXTURES.glob("*") if p.is_file() and p.name != "README.md")
    assert corpus and fixtures, "no corpus at %s or no fixtures at %s" % (CORPUS, FIXTURES)
    return [pytest.param(f, id=f.name) for f in corpus + fixtures]


@pytest.fixture(scope="module")
def walk_fonts(tmp_path_factory):
    """One OpenType CFF font for the text insertion of every walk; without
    it the insertion reports that no font is there."""
    folder = tmp_path_factory.mktemp("walk-fonts")
    font = pathlib.Path("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")
    if font.exists():
        shutil.copy(font, folder / font.name)
    return str(folder)


def _walk(pdf, fonts, *pdfium):
    """The child's results for one file, from its path and from its bytes."""
    label = "%s%s" % (pdf.name, " with PDFium" if pdfium else "")
    try:
        res = subprocess.run([sys.executable, "-c", CHILD, str(pdf), fonts, *pdfium], capture_output=True, text=True,
                             timeout=TIME_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        pytest.fail("%s: still running after %d s" % (label, TIME_LIMIT_SECONDS))
    assert res.returncode == 0, label + ": " + res.stderr[-6000:]
    # The insertions write their timing reports to the same output.
    result = json.loads([line for line in res.stdout.splitlines() if line.startswith("{")][-1])
    assert result["path"] == result["bytes"], label
    return result["path"]


@pytest.mark.parametrize("pdf", _cases())
def test_walk_in_child_process(pdf, walk_fonts):
    plain = _walk(pdf, walk_fonts)
    loaded = _walk(pdf, walk_fonts, str(PDFIUM_LIBRARY))
    # Only text insertion saves through PDFium when it is there.
    plain.pop("insert_text")
    loaded.pop("insert_text")
    assert loaded == plain
