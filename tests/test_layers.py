"""The layer check that the build runs before compiling: the real tree passes
with the layers CMakeLists.txt declares, and an include that reaches up or
sideways, or a folder that is no layer, fails it."""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHECK = ROOT / "tools" / "check_layers.py"


def declared_layers():
    """The layer arguments that CMakeLists.txt hands the check."""
    text = (ROOT / "CMakeLists.txt").read_text()
    args = []
    for name, rest in re.findall(r"^tolvane_layer\((\w+)([^)]*)\)", text, re.MULTILINE):
        deps = re.search(r"DEPS\s+([\w ]+?)(?:\s+LIBS|\s*$)", rest)
        args.append(f"{name}={','.join(deps.group(1).split()) if deps else ''}")
    args += re.findall(r'list\(APPEND TOLVANE_LAYER_ARGS "([^"]+)"\)', text)
    return args


def check(src, args):
    return subprocess.run([sys.executable, str(CHECK), str(src), *args], capture_output=True, text=True)


def test_declared_layers_run_downward():
    args = declared_layers()
    names = [a.split("=")[0] for a in args]
    assert names == ["document", "unicode", "fonts", "interpreter", "extract", "redact", "insert_text", "bindings"]
    assert dict(a.split("=") for a in args)["document"] == ""


def test_tree_passes():
    result = check(ROOT / "src", declared_layers())
    assert result.returncode == 0, result.stderr


@pytest.fixture
def tree(tmp_path):
    src = tmp_path / "src"
    shutil.copytree(ROOT / "src", src, ignore=shutil.ignore_patterns("generated", "*.inc"))
    return src


@pytest.mark.parametrize(
    "path, line, culprit",
    [
        ("interpreter/pdf_interpreter.h", '#include "extract/text_extractor.h"', "extract"),
        ("fonts/unicode_map.cpp", '#include "interpreter/interpreter.h"', "interpreter"),
        ("document/pdf_document.h", '#  include "fonts/fonts.h"', "fonts"),
        ("insert_text/text_layout.cpp", '#include "redact/redact.h"', "redact"),
        ("unicode/bidi.cpp", '#include "fonts/fonts.h"', "fonts"),
    ],
)
def test_upward_or_sideways_include_fails(tree, path, line, culprit):
    target = tree / path
    target.write_text(target.read_text() + "\n" + line + "\n")
    result = check(tree, declared_layers())
    assert result.returncode == 1
    assert path in result.stderr and f"from layer {culprit}" in result.stderr


def test_folder_that_is_no_layer_fails(tree):
    (tree / "extras").mkdir()
    (tree / "extras" / "x.cpp").write_text('#include "document/document.h"\n')
    result = check(tree, declared_layers())
    assert result.returncode == 1
    assert "extras" in result.stderr
