"""The committed Unicode tables are exactly what the generator makes from the
UCD 16.0.0 data files."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GENERATED = ROOT / "src" / "unicode" / "generated"
UCD = ROOT / "tools" / "data" / "ucd-16.0.0"


def test_generator_reproduces_committed_tables(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "tools" / "gen_unicode_tables.py"), "--ucd", str(UCD), "--out",
                    str(tmp_path)], check=True)
    made = sorted(p.name for p in tmp_path.iterdir())
    assert made == ["unicode_data.inc"]
    assert (tmp_path / "unicode_data.inc").read_bytes() == (GENERATED / "unicode_data.inc").read_bytes()
