import ctypes
import os
import pathlib
import shutil
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
CORPUS = pathlib.Path(os.environ.get("TOLVANE_CORPUS") or ROOT / "tests" / "corpus")


def _load_pdfium_globally():
    """Makes PDFium's functions visible to a name lookup in this process.

    The module finds PDFium by name at first use; a plain ctypes load keeps the
    library's symbols local, so it is opened again with RTLD_GLOBAL.
    """
    import pypdfium2_raw

    lib = pathlib.Path(pypdfium2_raw.__file__).parent / "libpdfium.so"
    ctypes.CDLL(str(lib), mode=os.RTLD_GLOBAL | os.RTLD_NOW)
    return lib


PDFIUM_LIBRARY = _load_pdfium_globally()


def corpus_manifest():
    """Rows of the corpus manifest as dicts; empty when the corpus is absent."""
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.exists():
        return []
    lines = manifest.read_text(encoding="utf-8").splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line.strip()]


def require_tool(name):
    """The path of a program the tests run: tools/setup.sh installs each, so a
    missing one fails the test instead of skipping it."""
    path = shutil.which(name)
    if path is None:
        pytest.fail("%s is not installed (tools/setup.sh installs it)" % name)
    return path


@pytest.fixture(scope="session")
def corpus_dir():
    assert CORPUS.is_dir(), "no corpus at %s" % CORPUS
    return CORPUS
