import os
import subprocess
import sys
import textwrap

import pytest

import tolvane_core
from conftest import PDFIUM_LIBRARY, require_tool


def run_without_pdfium(code):
    """Runs code in a fresh interpreter that has not loaded PDFium."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(tolvane_core.__file__))
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         timeout=120, env=env, cwd=os.path.dirname(__file__))
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_without_pdfium_calls_fail_cleanly_and_work_once_it_is_loaded():
    lines = run_without_pdfium("""
        import ctypes, os
        import tolvane_core
        from pdfbuilder import simple_pdf

        pdf = simple_pdf([{"content": "0 0 m 100 100 l S"}])
        doc = tolvane_core.Document(pdf)
        try:
            doc.render_page()
        except RuntimeError as e:
            print(e)
        print(doc.get_drawings())
        for args in [(), (pdf,), ("missing.pdf",)]:
            try:
                tolvane_core.PdfiumEditorDoc(*args)
            except RuntimeError as e:
                print(str(e).split(" (")[0])
        ctypes.CDLL(%r, mode=os.RTLD_GLOBAL | os.RTLD_NOW)
        print(doc.render_page(0, 0.5)["width"], len(doc.get_drawings()))
        print(tolvane_core.PdfiumEditorDoc().save()[:5])
    """ % str(PDFIUM_LIBRARY))
    assert lines == [
        "render_page_to_bytes failed: FPDF_InitLibrary failed",
        "[]",
        "PDFium function not found: FPDF_InitLibrary",
        "PDFium function not found: FPDF_InitLibrary",
        "PDFium function not found: FPDF_InitLibrary",
        "306 1",
        "b'%PDF-'",
    ]


def test_module_neither_links_nor_defines_pdfium():
    nm, readelf = require_tool("nm"), require_tool("readelf")
    symbols = subprocess.run([nm, "-D", "--defined-only", tolvane_core.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert "FPDF" not in symbols
    needed = subprocess.run([readelf, "-d", tolvane_core.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert "pdfium" not in needed.lower()
