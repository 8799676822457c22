"""Document.get_page_font_basenames on hand-made fixtures, and on the corpus
against the fonts that qpdf finds in each page's resources and the names that
pdffonts gives those font objects."""
import json
import re
import subprocess

import pytest

import tolvane_core
from conftest import require_tool
from pdfbuilder import PdfBuilder


def _doc_with_fonts(fonts, extra=None, page_resources=True):
    """One page; fonts maps resource name to a font dictionary (bytes or str)."""
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    entries = []
    for k, (name, body) in enumerate(fonts.items()):
        b.add(10 + k, body)
        entries.append(b"/" + (name if isinstance(name, bytes) else name.encode()) + b" %d 0 R" % (10 + k))
    resources = b"<< /Font << " + b" ".join(entries) + b" >> >>"
    if page_resources:
        b.add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        b.add(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources " + resources + b" >>")
    else:
        b.add(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources " + resources + b" >>")
        b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
    for num, body in (extra or {}).items():
        b.add(num, body)
    return tolvane_core.Document(b.build())


def test_names_without_subset_prefix():
    doc = _doc_with_fonts({
        "F1": "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica >>",
        "F2": "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold >>",
        "T3": "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] >>",
        "C0": "<< /Type /Font /Subtype /Type0 /BaseFont /XYZ+MSMincho-Identity-H /DescendantFonts [20 0 R] >>",
        "C1": "<< /Type /Font /Subtype /Type0 /DescendantFonts [21 0 R] >>",
    }, extra={20: "<< /BaseFont /MSMincho >>", 21: "<< /BaseFont /OnlyOnTheDescendant >>"})
    assert doc.get_page_font_basenames() == {
        "F1": "Helvetica", "F2": "Arial,Bold", "C0": "MSMincho-Identity-H"}
    assert doc.get_page_font_basenames(page_index=0) == doc.get_page_font_basenames(0)


def test_inherited_resources():
    doc = _doc_with_fonts({"F9": "<< /Subtype /Type1 /BaseFont /Times-Roman >>"}, page_resources=False)
    assert doc.get_page_font_basenames(0) == {"F9": "Times-Roman"}


def test_page_without_fonts():
    b = PdfBuilder()
    b.add(1, "<< /Type /Catalog /Pages 2 0 R >>")
    b.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>")
    b.add(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
    b.add(4, "<< /Type /Page /Parent 2 0 R /Resources << /Font << >> >> >>")
    doc = tolvane_core.Document(b.build())
    assert doc.get_page_font_basenames(0) == {}
    assert doc.get_page_font_basenames(1) == {}


@pytest.mark.parametrize("index", [-1, 1, 2**31 - 1])
def test_page_index_out_of_range(index):
    doc = _doc_with_fonts({"F1": "<< /Subtype /Type1 /BaseFont /Helvetica >>"})
    with pytest.raises(RuntimeError, match="^page_index out of range$"):
        doc.get_page_font_basenames(index)
    with pytest.raises(RuntimeError, match="^page_index out of range$"):
        tolvane_core.Document(b"").get_page_font_basenames()


def test_names_that_are_not_utf8_keep_every_font():
    # GBK bytes of a Chinese font name, written raw as PDF producers do, and
    # resource names that differ only in bytes that are not UTF-8.
    simsun_gbk = b"\xcb\xce\xcc\xe5"
    doc = _doc_with_fonts({
        "F1": b"<< /Subtype /TrueType /BaseFont /" + simsun_gbk + b" >>",
        b"F\xff": b"<< /Subtype /TrueType /BaseFont /ABCDEF+" + simsun_gbk + b",Bold >>",
        b"F\xfe": b"<< /Subtype /TrueType /BaseFont /Arial\xfe >>",
        b"F\xc3\xbe": b"<< /Subtype /TrueType /BaseFont /Arial\xc3\xbe >>",
        "F3": "<< /Subtype /TrueType /BaseFont /Arial >>",
    })
    names = doc.get_page_font_basenames(0)
    assert len(names) == 5
    assert names["F3"] == "Arial"
    assert names["F1"] == simsun_gbk.decode("utf-8", "surrogateescape")
    assert names["F\udcff"] == simsun_gbk.decode("utf-8", "surrogateescape") + ",Bold"
    assert names["F\udcfe"] == "Arial\udcfe"
    assert names["F\u00fe"] == "Arial\u00fe"
    assert {k.encode("utf-8", "surrogateescape") for k in names} == {b"F1", b"F\xff", b"F\xfe", b"F\xc3\xbe", b"F3"}


@pytest.mark.parametrize("written, expected", [
    ("#E5#AE#8B#E4#BD#93", "\u5b8b\u4f53"),
    ("ABCDEF#2BTimes", "Times"),
    ("ABCDEF+Times#2DBold", "Times-Bold"),
    ("Arial#20Black", "Arial Black"),
    ("Odd#2", "Odd#2"),
    ("Not#zzHex", "Not#zzHex"),
    ("Nul#00Byte", "Nul#00Byte"),
])
def test_name_escapes_decoded_before_the_subset_prefix(written, expected):
    doc = _doc_with_fonts({"F1": "<< /Subtype /TrueType /BaseFont /%s >>" % written})
    assert doc.get_page_font_basenames(0) == {"F1": expected}


# --- Corpus ------------------------------------------------------------------------

_PDFFONTS_TYPES = (r"Type 1C \(OT\)|Type 1C|Type 1|Type 3|TrueType \(OT\)|TrueType|CID Type 0C \(OT\)|"
                   r"CID Type 0C|CID Type 0|CID TrueType \(OT\)|CID TrueType|unknown")
_PDFFONTS_LINE = re.compile(r"^(.*?)\s+(?:%s)\s+.*?\s(\d+)\s+\d+\s*$" % _PDFFONTS_TYPES)


def _pdffonts_names(path, page_index):
    """Font object number -> name as pdffonts lists them for one page."""
    out = subprocess.run(["pdffonts", "-f", str(page_index + 1), "-l", str(page_index + 1), str(path)],
                         capture_output=True).stdout.decode("utf-8", "replace")
    names = {}
    for line in out.splitlines()[2:]:
        m = _PDFFONTS_LINE.match(line)
        if m:
            names[int(m.group(2))] = m.group(1)
    return names


def _qpdf_page_fonts(path):
    """For each page: resource name -> font object number (or, for a font
    written inline, its base name) from the page's own resources or the
    nearest ancestor's, as qpdf reads them; None when qpdf cannot read the
    file."""
    res = subprocess.run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", str(path)], capture_output=True)
    if res.returncode not in (0, 3):
        return None
    data = json.loads(res.stdout)
    objects = data["qpdf"][1]

    def value(ref):
        if isinstance(ref, str) and ref.endswith(" R"):
            return objects.get("obj:" + ref, {}).get("value")
        return ref

    pages = []
    for page in data["pages"]:
        fonts, node, seen = {}, page["object"], set()
        while isinstance(node, str) and node not in seen:
            seen.add(node)
            d = value(node) or {}
            resources = value(d.get("/Resources"))
            if isinstance(resources, dict) and resources:
                font_dict = value(resources.get("/Font"))
                if isinstance(font_dict, dict):
                    fonts = {k[1:]: int(v.split()[0]) for k, v in font_dict.items()
                             if isinstance(v, str) and v.endswith(" R")}
                    # Fonts written inline, by their own /BaseFont.
                    fonts.update({k[1:]: v["/BaseFont"][1:] for k, v in font_dict.items()
                                  if isinstance(v, dict) and isinstance(v.get("/BaseFont"), str)})
                break
            node = d.get("/Parent")
        pages.append(fonts)
    return pages


def _without_subset_prefix(name):
    plus = name.find("+")
    return name[plus + 1:] if 1 <= plus <= 7 else name


def _decode_name_escapes(text):
    """Resource names come back as written; qpdf decodes #xx escapes."""
    raw = re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                 text.encode("utf-8", "surrogateescape"))
    return raw.decode("utf-8", "replace")


def test_corpus_matches_pdffonts(corpus_dir):
    require_tool("qpdf")
    require_tool("pdffonts")
    compared = 0
    for path in sorted(corpus_dir.glob("*.pdf")):
        pages = _qpdf_page_fonts(path)
        if pages is None:
            continue  # qpdf needs a password or cannot recover the file
        doc = tolvane_core.Document(str(path))
        for index in range(min(doc.page_count(), len(pages))):
            names = _pdffonts_names(path, index)
            expected = {resource: _without_subset_prefix(names[obj]) for resource, obj in pages[index].items()
                        if obj in names and names[obj] != "[none]"}
            expected.update({resource: _without_subset_prefix(base) for resource, base in pages[index].items()
                             if isinstance(base, str)})
            ours = {_decode_name_escapes(k): v.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
                    for k, v in doc.get_page_font_basenames(index).items()}
            assert ours == expected, "%s page %d" % (path.name, index)
            compared += 1
    assert compared > 0


def test_corpus_every_page_answers(corpus_dir):
    for path in sorted(corpus_dir.glob("*.pdf")):
        doc = tolvane_core.Document(str(path))
        for index in range(doc.page_count()):
            names = doc.get_page_font_basenames(index)
            assert all(isinstance(k, str) and isinstance(v, str) and v for k, v in names.items())
        with pytest.raises(RuntimeError, match="page_index out of range"):
            doc.get_page_font_basenames(doc.page_count())
