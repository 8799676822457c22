"""Documents built by the tests where no redistributable corpus file shows a
feature. Each is made once per process into a temporary folder and read from
there like a corpus file: document_path() takes either kind of name."""
import atexit
import functools
import json
import pathlib
import shutil
import tempfile

import tolvane_core
from conftest import CORPUS
from pdfbuilder import simple_pdf

CANTARELL = pathlib.Path("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf")

# Every word of five letters or more occurs once.
CID_CFF_LINES = ["Seven quiet harbours sheltered wooden boats",
                 "Lanterns flickered above narrow cobbled streets",
                 "Merchants counted copper coins before sunrise",
                 "Fishermen mended their nets beside a lighthouse"]


@functools.lru_cache(maxsize=None)
def _folder():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="tolvane-built-"))
    atexit.register(shutil.rmtree, folder, True)
    return folder


def cid_cff_pdf():
    """A page of text in a CFF font embedded as a CID font: Type0 over
    CIDFontType0 with Identity-H, /W widths and a ToUnicode map, set by the
    module's text insertion from an OpenType CFF font."""
    fonts = _folder() / "cid-cff-fonts"
    fonts.mkdir(exist_ok=True)
    shutil.copy(CANTARELL, fonts / CANTARELL.name)
    request = {"0": [{"text": line, "rect": [60, 80 + 30 * i, 560, 104 + 30 * i], "size": 14,
                      "color": [0, 0, 0], "font_family": "Cantarell"} for i, line in enumerate(CID_CFF_LINES)]}
    blank = simple_pdf([{"content": ""}])
    return tolvane_core.Document(blank).insert_text_to_pages_json(json.dumps(request), str(fonts))


BUILT = {"built-cid-cff.pdf": cid_cff_pdf}


@functools.lru_cache(maxsize=None)
def document_path(name):
    """The path of a corpus file, or of a built document written on first use."""
    if name not in BUILT:
        return CORPUS / name
    path = _folder() / name
    path.write_bytes(BUILT[name]())
    return path
