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


def test_setup_stops_at_its_message_without_python_310(tmp_path):
    """Without Python 3.10 where setup looks, it stops at its own message,
    naming what to install, before any later command runs."""
    tools = tmp_path / "tools"
    tools.mkdir()
    script = (ROOT / "tools" / "setup.sh").read_text()
    fixed = "/usr/local/bin/python3.10 /usr/bin/python3.10"
    assert fixed in script
    (tools / "setup.sh").write_text(script.replace(fixed, str(tmp_path / "none" / "python3.10")))
    env = {"HOME": str(tmp_path), "PATH": "/usr/bin:/bin", "LANG": "C"}
    res = subprocess.run(["bash", str(tools / "setup.sh")], capture_output=True, text=True, env=env, timeout=300)
    assert res.returncode == 1, res.stderr
    assert res.stderr.startswith("python3.10 not found (expected pyenv's 3.10.13)\n"), res.stderr
    assert "pyenv install 3.10.13" in res.stderr
    assert "command not found" not in res.stderr
    assert not (tmp_path / ".venv").exists()
