"""measure_text_width: the module function's arguments, keywords and edge
cases (its agreement with an independent HarfBuzz measurement is checked by
the native tests)."""
import pathlib
import sys

import pytest

import tolvane_core

DEJAVU = pathlib.Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
NIMBUS = pathlib.Path("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")


@pytest.fixture
def font(tmp_path):
    copy = tmp_path / "DejaVuSans.ttf"
    copy.write_bytes(DEJAVU.read_bytes())
    return str(copy)


def test_signature_and_docstring(font):
    assert tolvane_core.measure_text_width.__doc__.splitlines()[-1] == \
        "Measure the horizontal pixel width of a text string using HarfBuzz and FreeType."
    w = tolvane_core.measure_text_width("Hello", font, 12)
    assert w > 0
    assert tolvane_core.measure_text_width(text="Hello", font_path=font, font_size=12.0,
                                           is_bold=True, is_italic=True) == w
    assert tolvane_core.measure_text_width(b"Hello", font.encode(), 12) == w
    with pytest.raises(TypeError):
        tolvane_core.measure_text_width("Hello", font, "12")


@pytest.mark.parametrize("text, path, size", [
    ("", "font", 12),
    ("Hello", "", 12),
    ("Hello", "/no/such/font.ttf", 12),
    ("Hello", "font", 0),
    ("Hello", "font", -12),
    ("Hello", "font", float("nan")),
    ("Hello", "font", float("inf")),
])
def test_zero_cases(font, text, path, size):
    path = font if path == "font" else path
    assert tolvane_core.measure_text_width(text, path, size) == 0.0


def test_not_a_font_file(tmp_path):
    path = tmp_path / "x.ttf"
    path.write_bytes(b"not a font")
    assert tolvane_core.measure_text_width("Hello", str(path), 12) == 0.0


def test_scaling_small_sizes_and_zero_bytes(font):
    w12 = tolvane_core.measure_text_width("Hello world", font, 12)
    assert tolvane_core.measure_text_width("Hello world", font, 24) == pytest.approx(2 * w12, abs=11 / 64)
    # Below 1 pt FreeType would measure at 1 pt; the width stays proportional.
    assert tolvane_core.measure_text_width("Hello world", font, 0.3) == pytest.approx(w12 * 0.3 / 12, rel=1e-3)
    assert tolvane_core.measure_text_width("Hello\0world", font, 12) == \
        tolvane_core.measure_text_width("Hello", font, 12)


def test_cff_font():
    assert NIMBUS.read_bytes()[:4] == b"OTTO"
    # 'H' is 722 units of 1000 in Nimbus Sans.
    assert tolvane_core.measure_text_width("H", str(NIMBUS), 10) == pytest.approx(7.22, abs=1 / 64)


MEASURE_CHILD = r'''
import sys
import tolvane_core
print(tolvane_core.measure_text_width("Hello", sys.argv[1], 12))
'''


def test_paths_that_are_not_font_files(tmp_path, font):
    import os
    import subprocess

    fifo = tmp_path / "font.ttf"
    os.mkfifo(fifo)
    # A FIFO would block the read for ever with the interpreter lock held: a
    # child process, so a hang fails the test instead of the run.
    for path in (str(fifo), str(tmp_path), "/dev/null", "/dev/zero"):
        res = subprocess.run([sys.executable, "-c", MEASURE_CHILD, path], capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, PYTHONPATH=str(pathlib.Path(tolvane_core.__file__).parent)))
        assert res.returncode == 0 and res.stdout.strip() == "0.0", (path, res.stdout, res.stderr)
    # A NUL byte would make the system open the file named by what precedes it.
    for path in (font + "\0.txt", "\0"):
        with pytest.raises(ValueError, match="font_path holds a NUL byte"):
            tolvane_core.measure_text_width("Hello", path, 12)


def test_long_runs_of_marks_measure_as_capped(font):
    # More than 30 marks in a row are cut by U+034F, which has no width.
    marks = "a" + "\u0301" * 3000
    assert tolvane_core.measure_text_width(marks, font, 12) == pytest.approx(
        tolvane_core.measure_text_width("a", font, 12), abs=0.01)
