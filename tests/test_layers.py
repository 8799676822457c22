"""The layer checks: the real tree passes with the layers CMakeLists.txt
declares, and an include that reaches up or sideways, or a folder that is no
layer, fails them. A small project built on cmake/TolvaneLayers.cmake shows
the build refusing each spelling of an upward include, and a header that
reaches up while only an upper layer includes it, under both the Makefile and
the Ninja generator, and the compiled check refusing objects it cannot read."""
import contextlib
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import require_tool

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHECK = ROOT / "tools" / "check_layers.py"


def declared_layers():
    """The layer arguments that CMakeLists.txt hands the check."""
    text = (ROOT / "CMakeLists.txt").read_text()
    args = []
    for name, rest in re.findall(r"^tolvane_layer\((\w+)([^)]*)\)", text, re.MULTILINE):
        deps = re.search(r"DEPS\s+([\w ]+?)(?:\s+LIBS|\s*$)", rest)
        args.append(f"{name}={','.join(deps.group(1).split()) if deps else ''}")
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
# all but the macro; what the compiler read shows every one.
UPWARD_SPELLINGS = [
    ("angled", "#include <extract/text_page.h>", True),
    ("relative to the file", '#include "../extract/text_page.h"', True),
    ("through its own folder", '#include "document/../extract/text_page.h"', True),
    ("through a macro", "#define TOL_UP <extract/text_page.h>\n#include TOL_UP", False),
]
SPELLING_IDS = [s[0] for s in UPWARD_SPELLINGS]


@pytest.mark.parametrize("spelling, line, seen_in_text", UPWARD_SPELLINGS, ids=SPELLING_IDS)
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
    source, placed beside its object as a Makefile build places it."""
    compiler = shutil.which("c++") or pytest.skip("no C++ compiler")
    layer = source.relative_to(src).parts[0]
    objdir = tmp_path / "objects" / layer
    obj = objdir / "src" / source.relative_to(src).with_suffix(".cpp.o")
    obj.parent.mkdir(parents=True, exist_ok=True)
    obj.write_bytes(b"")
    # -MG lists headers it cannot find instead of failing on them: only the
    # headers under src matter here.
    run = subprocess.run([compiler, "-std=c++20", f"-I{src}", "-I/usr/include/freetype2", "-M", "-MG",
                          "-MT", "x.o", "-MF", f"{obj}.d", str(source)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return subprocess.run([sys.executable, str(CHECK), "--compiled", f"{layer}={objdir}", str(src),
                           *declared_layers()], capture_output=True, text=True)


# A project of two layers on the build's own layer machinery, built by each
# generator: extract builds on document and includes it through a detour.
SMALL_PROJECT = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.18)
project(layers CXX)
set(CMAKE_CXX_STANDARD 20)
include({module})
tolvane_layer(document)
tolvane_layer(extract DEPS document)
tolvane_layer_checks()
""",
    "src/document/chars.h": "#pragma once\nint chars();\n",
    "src/document/chars.cpp": '#include "document/chars.h"\nint chars() {{ return 1; }}\n',
    "src/extract/text_page.h": "#pragma once\nint text_page();\n",
    "src/extract/text_page.cpp": '#include "extract/text_page.h"\n#include <extract/../document/chars.h>\n'
                                 "int text_page() {{ return chars(); }}\n",
}
GENERATORS = ["Unix Makefiles", "Ninja"]


class SmallBuild:
    def __init__(self, root, generator):
        self.root = root
        self.build_dir = root / "build"
        self.generator = generator
        for rel, text in SMALL_PROJECT.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text.format(module=ROOT / "cmake" / "TolvaneLayers.cmake"))
        # The sanitizer run of the suite preloads ASan, which the compilers
        # must not inherit.
        self.env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
        configure = self.run(require_tool("cmake"), "-G", generator, "-S", str(root), "-B", str(self.build_dir),
                             f"-DPython_EXECUTABLE={sys.executable}")
        assert configure.returncode == 0, configure.stdout + configure.stderr

    def run(self, *args, cwd=None):
        return subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, env=self.env, timeout=300)

    def build(self):
        """The build's output and whether it passed."""
        result = self.run(require_tool("cmake"), "--build", str(self.build_dir))
        return result.returncode == 0, result.stdout + result.stderr

    @contextlib.contextmanager
    def edited(self, rel, added):
        """rel with the lines added (a new file when there is none), put back
        afterwards."""
        path = self.root / rel
        before = path.read_text() if path.exists() else None
        path.write_text((before or "#pragma once\n") + added + "\n")
        try:
            yield
        finally:
            if before is None:
                path.unlink()
            else:
                path.write_text(before)


@pytest.fixture(scope="module", params=GENERATORS)
def small_build(request, tmp_path_factory):
    if request.param == "Ninja":
        require_tool("ninja")
    build = SmallBuild(tmp_path_factory.mktemp("layers"), request.param)
    passed, output = build.build()
    assert passed, output
    return build


@pytest.mark.parametrize("spelling, line, seen_in_text", UPWARD_SPELLINGS, ids=SPELLING_IDS)
def test_build_refuses_upward_include(small_build, spelling, line, seen_in_text):
    with small_build.edited("src/document/chars.cpp", line):
        passed, output = small_build.build()
    assert not passed
    if seen_in_text:
        assert "src/document/chars.cpp:3: document includes" in output and "from layer extract" in output, output
    else:
        assert "src/document/chars.cpp: document compiles src/extract/text_page.h from layer extract" in output, output
    passed, output = small_build.build()
    assert passed, output


def test_build_refuses_header_that_reaches_up_included_only_above(small_build):
    """A document header that reaches up through a macro, included by an
    extract source alone: the extract source may read it, but the header,
    compiled in its own layer, may not."""
    with small_build.edited("src/document/reach.h", "#define TOL_UP <extract/text_page.h>\n#include TOL_UP"), \
            small_build.edited("src/extract/text_page.cpp", '#include "document/reach.h"'):
        passed, output = small_build.build()
    assert not passed
    assert re.search(r"layer_headers/src/document/reach\.h\.cpp: document compiles src/extract/text_page\.h "
                     r"from layer extract", output), output
    passed, output = small_build.build()
    assert passed, output


def test_compiled_check_refuses_objects_it_cannot_read(small_build, tmp_path):
    """Objects without dependency information, and a folder without
    objects, fail the check instead of passing unread."""
    objdirs = {layer: small_build.build_dir / "CMakeFiles" / f"tolvane_{layer}.dir" for layer in ("document", "extract")}
    args = ["--compiled", ",".join(f"{layer}={path}" for layer, path in objdirs.items())]
    if small_build.generator == "Ninja":
        args += ["--ninja", require_tool("ninja"), str(small_build.build_dir)]
    args += [str(small_build.root / "src"), "document=", "extract=document"]
    assert small_build.run(sys.executable, str(CHECK), *args).returncode == 0

    if small_build.generator == "Ninja":
        hidden = [small_build.build_dir / ".ninja_deps"]
    else:
        hidden = sorted(objdirs["document"].rglob("*.o.d"))
    assert hidden
    moved = [tmp_path / f"{i}.hidden" for i in range(len(hidden))]
    for path, away in zip(hidden, moved):
        path.rename(away)
    try:
        result = small_build.run(sys.executable, str(CHECK), *args)
    finally:
        for path, away in zip(hidden, moved):
            away.rename(path)
    assert result.returncode == 1
    assert "chars.cpp.o: layer document has no dependency information for this object" in result.stderr

    empty = tmp_path / "empty"
    empty.mkdir()
    args[1] = f"document={empty}"
    result = small_build.run(sys.executable, str(CHECK), *args)
    assert result.returncode == 1
    assert f"{empty}: layer document has no objects here to read" in result.stderr
