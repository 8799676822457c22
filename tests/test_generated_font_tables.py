"""The committed font tables are exactly what the generators make from the
installed Debian data files."""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
GENERATED = ROOT / "src" / "fonts" / "generated"
PACKAGES = ["aglfn", "poppler-data", "libgs10-common", "libfont-ttf-perl", "texlive-base", "fonts-urw-base35"]


def installed(package):
    if shutil.which("dpkg-query") is None:
        return False
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return "install ok installed" in result.stdout


@pytest.mark.parametrize("script", ["gen_glyph_tables.py", "gen_standard14_widths.py", "gen_builtin_cmaps.py"])
def test_generator_reproduces_committed_tables(script, tmp_path):
    missing = [p for p in PACKAGES if not installed(p)]
    assert not missing, "data packages not installed (tools/setup.sh installs them): %s" % ", ".join(missing)
    subprocess.run([sys.executable, str(ROOT / "tools" / script), "--out", str(tmp_path)], check=True)
    made = sorted(p.name for p in tmp_path.iterdir())
    assert made
    for name in made:
        assert (tmp_path / name).read_bytes() == (GENERATED / name).read_bytes(), name
