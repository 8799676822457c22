"""The crash-regression fixtures under tests/fixtures are what
tools/make_fixtures.py writes, so the walks replay the inputs the script
describes."""
import subprocess
import sys

from conftest import ROOT

FIXTURES = ROOT / "tests" / "fixtures"


def test_script_writes_the_committed_fixtures(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "tools" / "make_fixtures.py"), "--out", str(tmp_path)], check=True)
    made = sorted(p.name for p in tmp_path.iterdir())
    assert made
    for name in made:
        assert (FIXTURES / name).read_bytes() == (tmp_path / name).read_bytes(), name
