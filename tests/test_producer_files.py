"""Pages made at test time by real producers, ReportLab and Ghostscript, set in
standard faces: every word where pdftotext puts it, the text pdftotext reads,
and redaction of names on them checked with redaction_checks."""
import io
import subprocess

import pytest

import tolvane_core
from conftest import require_tool
from redaction_checks import redact_and_check, word_boxes
from test_text_corpus import our_words

FACES = ["Times-Roman", "Times-Bold", "Times-Italic", "Helvetica-Bold", "Courier"]
LINE = "HOLLOWAY Margaret quarterly affidavit Wyoming (sealed) fluffy AVENUE Tenant's"
PARAGRAPH = ("The tenant <b>HOLLOWAY</b> swore the <i>affidavit</i> before Margaret Quill, notary; "
             "the fluffy terrier of <b>Margaret</b> HOLLOWAY stayed in AVENUE house while the "
             "<i>quarterly</i> rent of Wyoming lands was sealed, signed and filed with the affidavit.")


def reportlab_page():
    """Lines in each face (standard fonts, not embedded, no /Widths), faces
    changing inside a line, and a justified paragraph, which ReportLab sets
    with word spacing."""
    try:
        from reportlab.lib.enums import TA_JUSTIFY
        from reportlab.lib.styles import ParagraphStyle
        from reportlab.pdfgen import canvas
        from reportlab.platypus import Paragraph
    except ImportError:
        pytest.fail("reportlab is not installed (tools/setup.sh installs it)")

    buf = io.BytesIO()
    c = canvas.Canvas(buf, pagesize=(612, 792), invariant=1)
    text = c.beginText(40, 740)
    for k, face in enumerate(FACES):
        text.setFont(face, 8 + k)
        text.textLine(LINE)
    text.setFont("Times-Roman", 10)
    for word, face in zip(LINE.split(), FACES * 2):
        text.setFont(face, 10)
        text.textOut(word + " ")
    c.drawText(text)
    style = ParagraphStyle("body", fontName="Times-Roman", fontSize=11, leading=14, alignment=TA_JUSTIFY)
    para = Paragraph(PARAGRAPH, style)
    _, height = para.wrapOn(c, 300, 400)
    para.drawOn(c, 40, 600 - height)
    c.showPage()
    c.save()
    return buf.getvalue()


POSTSCRIPT = r"""%%!PS
<< /PageSize [612 792] >> setpagedevice
/line (%s) def
/y 740 def
[%s] {
  findfont 11 scalefont setfont 40 y moveto line show /y y 16 sub def
} forall
/Times-Roman findfont 10 scalefont setfont 40 y moveto (The tenant ) show
/Times-Bold findfont 10 scalefont setfont (HOLLOWAY) show
/Times-Roman findfont 10 scalefont setfont ( signed the ) show
/Times-Italic findfont 10 scalefont setfont (affidavit) show
/Times-Roman findfont 10 scalefont setfont ( for Margaret.) show
40 y 16 sub moveto 2.5 0 32 (fluffy Margaret HOLLOWAY quarterly) widthshow
showpage
""" % (LINE.replace("(", r"\(").replace(")", r"\)"), " ".join("/" + f for f in FACES))


def ghostscript_page(tmp_path, *options):
    """The program above through Ghostscript's pdfwrite: by default the faces
    are named, not embedded, with no /Widths and no /Encoding; with
    /prepress settings they are embedded as subsets with /Widths."""
    gs = require_tool("gs")
    src, dst = tmp_path / "page.ps", tmp_path / "gs.pdf"
    src.write_text(POSTSCRIPT)
    res = subprocess.run([gs, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", *options,
                          "-sOutputFile=%s" % dst, str(src)], capture_output=True, timeout=60)
    assert res.returncode == 0, res.stderr
    return dst.read_bytes()


PRODUCERS = {
    "reportlab": lambda tmp_path: reportlab_page(),
    "ghostscript": lambda tmp_path: ghostscript_page(tmp_path),
    "ghostscript embedded": lambda tmp_path: ghostscript_page(tmp_path, "-dPDFSETTINGS=/prepress"),
}


def _overlap(a, b):
    return max(0.0, min(a[2], b[2]) - max(a[0], b[0])) * max(0.0, min(a[3], b[3]) - max(a[1], b[1]))


@pytest.mark.parametrize("producer", list(PRODUCERS))
def test_every_word_box_agrees_with_pdftotext(producer, tmp_path):
    pdf = PRODUCERS[producer](tmp_path)
    path = tmp_path / "probe.pdf"
    path.write_bytes(pdf)
    theirs = word_boxes(path, 0)
    ours = our_words(tolvane_core.Document(pdf).get_rawdict(0))
    assert len(theirs) > 50 and len(ours) == len(theirs), ([w.text for w in theirs], [t for t, _ in ours])
    # Each of pdftotext's words against the word here that overlaps it most:
    # all four edges within 1 pt.
    for w in theirs:
        box = (w.x0, w.y0, w.x1, w.y1)
        _, mine = max(ours, key=lambda o: _overlap(o[1], box))
        assert max(abs(a - b) for a, b in zip(mine, box)) <= 1.0, (w.text, box, mine)


# Ghostscript names Times-Roman and the rest with no /Encoding: the faces'
# own StandardEncoding applies, where the apostrophe's code is quoteright
# (U+2019), as pdftotext, pdfminer.six and PDFium read it.
@pytest.mark.parametrize("producer", [
    "reportlab",
    "ghostscript",
    "ghostscript embedded",
])
def test_the_text_is_what_pdftotext_reads(producer, tmp_path):
    pdf = PRODUCERS[producer](tmp_path)
    path = tmp_path / "probe.pdf"
    path.write_bytes(pdf)
    theirs = [w.text for w in word_boxes(path, 0)]
    ours = [t for t, _ in our_words(tolvane_core.Document(pdf).get_rawdict(0))]
    assert ours == theirs


# Kept glyphs after a removed run are where they were to 0.0002 pt in
# PDFium's own character boxes, but PDFium adds up the advances in floats, so
# they can land a rounding apart and antialias differently; and the hook of an
# italic f reaches past the word's box on the left. Pixels are compared where
# the removed words end their lines.
@pytest.mark.parametrize("producer, words, render", [
    ("reportlab", ["HOLLOWAY"], False),
    ("reportlab", ["affidavit", "fluffy"], False),
    ("reportlab", ["Margaret", "quarterly"], False),
    ("reportlab", ["Tenant's"], True),
    ("ghostscript", ["HOLLOWAY"], False),
    ("ghostscript", ["affidavit", "fluffy", "Margaret"], False),
    ("ghostscript", ["Tenant's"], True),
    ("ghostscript embedded", ["HOLLOWAY", "affidavit"], False),
    ("ghostscript embedded", ["fluffy", "Margaret", "quarterly"], False),
    ("ghostscript embedded", ["Tenant's"], True),
])
def test_names_are_redacted_and_nothing_else_moves(producer, words, render, tmp_path):
    pdf = PRODUCERS[producer](tmp_path)
    path = tmp_path / "probe.pdf"
    path.write_bytes(pdf)
    before = word_boxes(path, 0)
    picks = [i for i, w in enumerate(before) if w.text.rstrip(".;,").replace("\u2019", "'") in words]
    assert len(picks) >= 2 * len(words)
    # pdftotext reads Ghostscript's apostrophe as U+2019; the content holds
    # the word's ASCII bytes all the same, which no object may keep.
    gone = sorted({before[i].text.rstrip(".;,") for i in picks})
    redact_and_check(pdf, {0: picks}, tmp_path, gone=gone, encodings=[w.encode() for w in words], render=render)
    # No fragment of a redacted word and no cut neighbour: pdftotext finds
    # the kept words and nothing else.
    after = word_boxes(tmp_path / "out.pdf", 0)
    assert sorted(w.text for w in after) == sorted(w.text for i, w in enumerate(before) if i not in picks)
