"""The build: without the Debian package the standard-font files come from,
configuring stops with a message that names it, instead of building a module
that measures the standard 14 fonts wrongly."""
import os
import subprocess
import sys

from conftest import ROOT, require_tool


def test_configure_stops_without_the_standard_font_package(tmp_path):
    cmake = require_tool("cmake")
    # dpkg answers that no package is installed.
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "dpkg").write_text("#!/bin/sh\nexit 1\n")
    (fake / "dpkg").chmod(0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    env["PATH"] = "%s:%s" % (fake, env.get("PATH", ""))
    res = subprocess.run([cmake, "-S", str(ROOT), "-B", str(tmp_path / "build"), "-DTOLVANE_BUILD_TESTS=OFF",
                          "-DPython_EXECUTABLE=%s" % sys.executable], capture_output=True, text=True, env=env,
                         timeout=300)
    assert res.returncode != 0
    assert "The standard-font files cannot be made" in res.stderr, res.stderr
    assert "fonts-urw-base35" in res.stderr, res.stderr
    assert not (tmp_path / "build" / "tolvane_core_resources" / "fonts" / "urw" / "SOURCES.txt").exists()
