import glob
import os
import shutil
import subprocess
import sys

import pytest

import tolvane_core


def test_module_docstring():
    assert tolvane_core.__doc__ == "Tolvane Python bridge (Pybind11)"


def _other_python():
    candidates = [shutil.which("python3.11")]
    pyenv_root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates += sorted(glob.glob(os.path.join(pyenv_root, "versions", "3.11*", "bin", "python3.11")))
    for c in candidates:
        if c and os.access(c, os.X_OK):
            return c
    return None


def test_import_under_other_interpreter_fails_with_version_message(tmp_path):
    python311 = _other_python()
    if python311 is None:
        pytest.skip("no Python 3.11 interpreter on this machine")
    # Copy the built module under a name that 3.11 will load.
    shutil.copy(tolvane_core.__file__, tmp_path / "tolvane_core.so")
    code = (
        "import sys\n"
        "try:\n"
        "    import tolvane_core\n"
        "except ImportError as e:\n"
        "    print(str(e))\n"
        "    sys.exit(0)\n"
        "sys.exit('imported')\n"
    )
    env = dict(os.environ, PYTHONPATH=str(tmp_path), PYENV_VERSION="3.11.7")
    out = subprocess.run([python311, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert out.returncode == 0, out.stderr
    version = subprocess.run([python311, "-c", "import sys; print(sys.version)"],
                             capture_output=True, text=True, env=env).stdout.strip()
    assert out.stdout.strip() == (
        "Python version mismatch: module was compiled for Python 3.10, "
        "but the interpreter version is incompatible: %s." % version)
