import os
import shutil
import subprocess

import tolvane_core


def test_module_docstring():
    assert tolvane_core.__doc__ == "Tolvane Python bridge (Pybind11)"


# Debian's own interpreter (python3.11-minimal, which tools/setup.sh installs).
PYTHON311 = "/usr/bin/python3.11"


def test_import_under_other_interpreter_fails_with_version_message(tmp_path):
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
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    out = subprocess.run([PYTHON311, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert out.returncode == 0, out.stderr
    version = subprocess.run([PYTHON311, "-c", "import sys; print(sys.version)"],
                             capture_output=True, text=True, env=env).stdout.strip()
    assert out.stdout.strip() == (
        "Python version mismatch: module was compiled for Python 3.10, "
        "but the interpreter version is incompatible: %s." % version)
