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


# Spellings of one upward include into a document file: the text check sees
# all but the macro; the compiler's dependency output sees every one.
UPWARD_SPELLINGS = [
    ("angled", "#include <extract/text_page.h>", True),
    ("relative to the file", '#include "../extract/text_page.h"', True),
    ("through its own folder", '#include "document/../extract/text_page.h"', True),
    ("through a macro", "#define TOL_UP <extract/text_page.h>\n#include TOL_UP", False),
]


@pytest.mark.parametrize("spelling, line, seen_in_text", UPWARD_SPELLINGS, ids=[s[0] for s in UPWARD_SPELLINGS])
def test_upward_include_spellings_fail(tree, tmp_path, spelling, line, seen_in_text):
    target = tree / "document" / "pdf_chars.cpp"
    target.write_text(target.read_text() + "\n" + line + "\n")
    text = check(tree, declared_layers())
    assert (text.returncode == 1) == seen_in_text, text.stderr
    if seen_in_text:
        assert "document/pdf_chars.cpp" in text.stderr and "from layer extract" in text.stderr

    compiled = check_compiled(tree, tmp_path, target)
    assert compiled.returncode == 1, compiled.stderr
    assert "document/pdf_chars.cpp: document compiles src/extract/text_page.h from layer extract" in compiled.stderr


def test_compiled_check_passes_a_downward_include(tree, tmp_path):
    target = tree / "fonts" / "unicode_map.cpp"
    target.write_text(target.read_text() + '\n#include <document/../unicode/unicode.h>\n')
    assert check(tree, declared_layers()).returncode == 0
    result = check_compiled(tree, tmp_path, target)
    assert result.returncode == 0, result.stderr


def check_compiled(src, tmp_path, source):
    """The compiled check over the dependency file the compiler writes for
    source, placed as the build places it."""
    compiler = shutil.which("c++") or pytest.skip("no C++ compiler")
    layer = source.relative_to(src).parts[0]
    objdir = tmp_path / "objects" / layer
    depfile = objdir / "src" / source.relative_to(src).with_suffix(".cpp.o.d")
    depfile.parent.mkdir(parents=True, exist_ok=True)
    # -MG lists headers it cannot find instead of failing on them: only the
    # headers under src matter here.
    run = subprocess.run([compiler, "-std=c++20", f"-I{src}", "-I/usr/include/freetype2", "-M", "-MG",
                          "-MT", "x.o", "-MF", str(depfile), str(source)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    layer_args = declared_layers()
    objdirs = ",".join(f"{a.split('=')[0]}={tmp_path / 'objects' / a.split('=')[0]}" for a in layer_args)
    return subprocess.run([sys.executable, str(CHECK), "--compiled", objdirs, str(src), *layer_args],
                          capture_output=True, text=True)
