"""Text set in OpenType CFF fonts (Cantarell, Nimbus Sans), which are embedded
as subsets: every glyph the shaper draws is in the subset, also the ones it
reaches by composing decomposed text, by a ligature or by mirroring a bracket
in a right-to-left run. Checked by the glyph ids the page shows (none is 0)
and by PDFium's pixels (ink where each glyph and each accent is)."""
import json
import re
import shutil
import unicodedata
import zlib

import pytest

import tolvane_core
from pdfbuilder import simple_pdf

FONT_FILES = {
    "Cantarell-Regular.otf": "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
    "NimbusSans-Regular.otf": "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
    "DejaVuSans.ttf": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
}
SIZE = 24
SCALE = 3


def nfd(text):
    return unicodedata.normalize("NFD", text)


@pytest.fixture(scope="module")
def fonts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("fonts")
    for name, source in FONT_FILES.items():
        shutil.copy(source, folder / name)
    return str(folder)


def _shown_codes(pdf):
    """(font resource name, code) of every glyph the page's new text shows."""
    shown = []
    for m in re.finditer(rb"(?<!end)stream\r?\n", pdf):
        try:
            data = zlib.decompressobj().decompress(pdf[m.end():])
        except zlib.error:
            continue
        if b"BT" not in data or b" Tf" not in data:
            continue
        font = None
        for token in re.finditer(rb"/(\S+) [\d.]+ Tf|<([0-9A-F]+)>", data):
            if token.group(1):
                font = token.group(1).decode()
            else:
                codes = token.group(2)
                shown += [(font, int(codes[i:i + 4], 16)) for i in range(0, len(codes), 4)]
    return shown


def _ink(pixels, box):
    """True when a pixel inside the top-down box (points) is dark."""
    width, height, stride, samples = pixels
    x0, y0, x1, y1 = (int(round(v * SCALE)) for v in box)
    for y in range(max(y0, 0), min(y1, height)):
        row = samples[y * stride:(y + 1) * stride]
        for x in range(max(x0, 0), min(x1, width)):
            if min(row[4 * x:4 * x + 3]) < 128:
                return True
    return False


# Each row: a text in a CFF font whose drawn glyphs are not those of its
# code points (Nimbus Sans has the accented letters but no combining marks:
# it is chosen for decomposed text all the same). The marks' bands: above marks sit above the base letter's
# x-height (its cap height for capitals), below marks under the baseline.
ROWS = [
    ("NFD Latin", "Cantarell", nfd("\u00c9l\u00e8ve d\u00e9j\u00e0 \u00e0 l'\u00e9cole")),
    ("NFD Latin", "Nimbus Sans", nfd("\u00c9l\u00e8ve d\u00e9j\u00e0 \u00e0 l'\u00e9cole")),
    ("NFD Vietnamese", "Cantarell", nfd("Ng\u01b0\u1eddi Vi\u1ec7t Nam")),
    ("ligatures", "Nimbus Sans", "office affluent"),
    ("ligatures", "Cantarell", "office affluent"),
    # The opening bracket sits in the right-to-left run: it is drawn with the
    # closing bracket's glyph, which the text has nowhere else.
    ("bracket mirrored right to left", "Nimbus Sans", "\u05e9\u05dc\u05d5\u05dd (abc"),
]


@pytest.mark.parametrize("label, family, text", ROWS, ids=["%s in %s" % r[:2] for r in ROWS])
def test_every_drawn_glyph_is_in_the_subset(fonts, label, family, text):
    task = {"text": text, "rect": [40, 60, 560, 120], "size": SIZE, "color": [0, 0, 0], "font_family": family}
    out = tolvane_core.Document(simple_pdf([{"content": ""}])).insert_text_to_pages_json(
        json.dumps({"0": [task]}), fonts)
    doc = tolvane_core.Document(out)

    # Glyph ids: the CFF font's codes are its subset's glyph ids.
    basenames = doc.get_page_font_basenames(0)
    assert any(base.startswith(family.replace(" ", "")) for base in basenames.values()), basenames
    cff = {name for name, base in basenames.items() if not base.startswith("DejaVu")}
    shown = [code for font, code in _shown_codes(out) if font in cff]
    assert shown and 0 not in shown, (basenames, _shown_codes(out))
    assert doc.get_text_plain(0).strip() == text or label.startswith("bracket")

    page = doc.render_page(0, scale=SCALE)
    pixels = (page["width"], page["height"], page["stride"], page["samples"])
    chars = [c for b in doc.get_rawdict(0)["blocks"] for line in b.get("lines", []) for s in line["spans"]
             for c in s["chars"]]
    assert "".join(c["c"] for c in chars).replace(" ", "") == text.replace(" ", "") or label.startswith("bracket")
    base = None
    for c in chars:
        x0, _, x1, _ = c["bbox"]
        baseline = c["origin"][1]
        if unicodedata.combining(c["c"]) == 0:
            base = c
            if not c["c"].isspace() and x1 > x0:
                # Every glyph has ink across its advance (a ligature's
                # further letters have none of their own).
                assert _ink(pixels, (x0, baseline - SIZE, x1, baseline + 0.3 * SIZE)), (label, c)
            continue
        bx0, _, bx1, _ = base["bbox"]
        cls = unicodedata.combining(c["c"])
        if cls == 230:
            top = 0.72 if base["c"].isupper() else 0.56
            band = (bx0, baseline - 1.05 * SIZE, bx1, baseline - top * SIZE)
        elif cls == 220:
            band = (bx0, baseline + 0.04 * SIZE, bx1, baseline + 0.35 * SIZE)
        else:
            continue  # a horn or hook attached to the letter
        assert _ink(pixels, band), (label, base["c"], c["c"])
