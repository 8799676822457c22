"""The type stub shipped with the module: its signatures are the registered
ones (names, positional-only markers, defaults, overloads), its docstrings are
the module's, the module's docstrings are the README's method tables, and
mypy and pyright read the stub and hold calls to it."""
import ast
import os
import pathlib
import re
import subprocess
import sys

import pytest

import tolvane_core
from conftest import ROOT

STUB = ROOT / "src" / "bindings" / "tolvane_core.pyi"
README = ROOT / "README.md"

# The runtime name of each stub annotation's outer type, where they differ;
# "object" at run time matches anything.
RUNTIME_TYPES = {"_StrOrBytes": "str", "Sequence": "collections.abc.Sequence", "Mapping": "collections.abc.Mapping"}


def _split(params):
    """Top-level comma-separated parts of a parameter list."""
    parts, depth, start = [], 0, 0
    for k, c in enumerate(params):
        depth += c in "[(" and 1 or (c in "])" and -1 or 0)
        if c == "," and depth == 0:
            parts.append(params[start:k].strip())
            start = k + 1
    if params[start:].strip():
        parts.append(params[start:].strip())
    return parts


def _runtime_signatures(obj):
    """(parameters, return type) of every overload of a pybind11 callable,
    read from its docstring; parameters are (name, default text, kind) with
    kind "pos" or "any", self left out."""
    out = []
    for line in obj.__doc__.splitlines():
        m = re.match(r"^(?:\d+\. )?\w+\((.*)\) -> (.+)$", line)
        if m is None or m.group(1) == "*args, **kwargs":
            continue
        params, positional = [], []
        for part in _split(m.group(1)):
            if part == "/":
                positional = params[:]
                continue
            name, _, rest = part.partition(":")
            default = rest.partition(" = ")[2] or None
            if name != "self":
                params.append([name.strip(), default, "any"])
        for p in positional:
            p[2] = "pos"
        out.append(([tuple(p) for p in params], m.group(2)))
    return out


def _stub_signature(fn):
    args = fn.args
    every = args.posonlyargs + args.args
    defaults = [None] * (len(every) - len(args.defaults)) + list(args.defaults)
    params = [(a.arg, None if d is None else ast.unparse(d), "pos" if a in args.posonlyargs else "any")
              for a, d in zip(every, defaults) if a.arg != "self"]
    return params, ast.unparse(fn.returns)


def _stub():
    """name -> (overload signatures, docstring) for the functions and the
    methods (as "Class.method") of the stub."""
    tree = ast.parse(STUB.read_text())
    out = {}

    def add(name, fn):
        sigs, doc = out.setdefault(name, ([], None))
        sigs.append(_stub_signature(fn))
        out[name] = (sigs, ast.get_docstring(fn, clean=False) or doc)

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            add(node.name, node)
        elif isinstance(node, ast.ClassDef):
            out[node.name] = ([], ast.get_docstring(node, clean=False))
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    add("%s.%s" % (node.name, item.name), item)
    return out


def _runtime_names():
    names = [n for n, v in vars(tolvane_core).items()
             if callable(v) and not isinstance(v, type) and not n.startswith("_")]
    for cls in (tolvane_core.Document, tolvane_core.PdfiumEditorDoc):
        names += ["%s.%s" % (cls.__name__, n) for n in vars(cls) if not n.startswith("_") or n == "__init__"]
    return names


def _runtime(name):
    obj = tolvane_core
    for part in name.split("."):
        obj = getattr(obj, part)
    return obj


def _same_default(stub, runtime):
    if stub is None or runtime is None:
        return stub == runtime
    return ast.literal_eval(stub) == ast.literal_eval(runtime)


def _outer_type(annotation):
    outer = re.split(r"[\[ |]", annotation, maxsplit=1)[0]
    return RUNTIME_TYPES.get(outer, outer)


def test_stub_matches_registered_signatures():
    stub = _stub()
    runtime_names = _runtime_names()
    assert sorted(n for n in stub if stub[n][0]) == sorted(runtime_names)
    for name in runtime_names:
        theirs = _runtime_signatures(_runtime(name))
        ours = stub[name][0]
        assert len(ours) == len(theirs), name
        for (stub_params, stub_return), (params, returns) in zip(ours, theirs):
            assert [(p[0], p[2]) for p in stub_params] == [(p[0], p[2]) for p in params], name
            for (pname, stub_default, _), (_, default, _) in zip(stub_params, params):
                assert _same_default(stub_default, default), (name, pname, stub_default, default)
            if returns != "object":
                assert _outer_type(stub_return) == returns.split("[")[0], (name, stub_return, returns)


def _readme_rows():
    """Method name -> the "what you get" text of the README tables, unquoted."""
    rows = re.findall(r"^\| `([a-z_]+)\([^`]*\)`(?: / `([a-z_]+)\([^`]*\)`)? \| (.*) \|$", README.read_text(), re.M)
    out = {}
    for name, other, text in rows:
        for n in filter(None, (name, other)):
            out[n] = text.replace("`", "")
    return out


def _docstring(obj):
    """The text after pybind11's signature line(s)."""
    return obj.__doc__.split("\n\n", 1)[1].strip() if "\n\n" in obj.__doc__ else ""


def test_docstrings_are_the_readme_tables_and_the_stub_has_them():
    rows = _readme_rows()
    stub = _stub()
    documented = 0
    for name in _runtime_names():
        if name.endswith("__init__"):
            continue
        method = name.rpartition(".")[2]
        doc = _docstring(_runtime(name))
        if method in rows and method != "clear_page_cache":
            assert doc == rows[method], name
            documented += 1
        assert doc, name
        # The stub wraps its docstrings.
        assert " ".join(stub[name][1].split()) == doc, name
    # Every row of the two tables but clear_page_cache, whose docstring is the module's own.
    assert documented == len(rows) - 1
    for cls in ("Document", "PdfiumEditorDoc"):
        assert stub[cls][1] == getattr(tolvane_core, cls).__doc__


USAGE = '''
import tolvane_core

doc = tolvane_core.Document("file.pdf")
n: int = doc.page_count()
rect: list[float] = doc.page_rect(page_index=0)
text: str = doc.get_text_plain(0, sort=True)
out: bytes = doc.redact_pages_bytes({0: [[0.0, 0.0, 10.0, 10.0]]}, min_overlap_ratio=0.5)
pixels = doc.render_page(0, scale=2.0, clip=[0, 0, 10, 10])["samples"]
width: float = tolvane_core.measure_text_width("abc", "font.otf", 12.0, is_bold=True)
editor = tolvane_core.PdfiumEditorDoc(b"%PDF")
editor.import_pages(tolvane_core.PdfiumEditorDoc(), "1-3")
data: bytes = editor.save()
'''

# Each line is one error the checkers must report.
MISUSE = '''
import tolvane_core

tolvane_core.Document(data=b"%PDF")
tolvane_core.Document(b"%PDF").page_rect("0")
tolvane_core.PdfiumEditorDoc().save_to_file(path="out.pdf")
tolvane_core.Document(b"%PDF").get_text_plain(0, order=True)
'''


def _checker_env():
    # The sanitizer run preloads its runtime into Python; the checkers do not need it.
    return {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}


def test_type_checkers_read_the_stub(tmp_path):
    (tmp_path / "tolvane_core.pyi").write_bytes(STUB.read_bytes())
    (tmp_path / "good.py").write_text(USAGE)
    (tmp_path / "bad.py").write_text(MISUSE)
    mypy = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           "--python-version", "3.10", "."], cwd=tmp_path, capture_output=True, text=True,
                          env=_checker_env(), timeout=300)
    pyright = subprocess.run([pathlib.Path(sys.executable).parent / "pyright", "--pythonversion", "3.10", "."],
                             cwd=tmp_path, capture_output=True, text=True, env=_checker_env(), timeout=300)
    lines = {k + 1 for k, line in enumerate(MISUSE.splitlines()) if line.startswith("tolvane_core.")}
    assert {int(n) for n in re.findall(r"^bad\.py:(\d+): error", mypy.stdout, re.M)} == lines, mypy.stdout
    assert not re.search(r"^good\.py:\d+: error", mypy.stdout, re.M), mypy.stdout
    assert {int(n) for n in re.findall(r"bad\.py:(\d+):\d+ - error", pyright.stdout)} == lines, pyright.stdout
    assert not re.search(r"good\.py:\d+:\d+ - error", pyright.stdout), pyright.stdout


def test_stubtest_finds_nothing_but_the_metaclass(tmp_path):
    """The stub names nothing the module lacks: stubtest's only complaints are
    pybind11's metaclass, which no stub can spell."""
    (tmp_path / "tolvane_core.pyi").write_bytes(STUB.read_bytes())
    # stubtest imports the module: a sanitizer build needs its runtime preloaded.
    env = dict(os.environ)
    env["MYPYPATH"] = str(tmp_path)
    env["PYTHONPATH"] = str(pathlib.Path(tolvane_core.__file__).parent)
    res = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", os.devnull, "tolvane_core"],
                         cwd=tmp_path, capture_output=True, text=True, env=env, timeout=300)
    errors = re.findall(r"^error: (\S+) (.*)$", res.stdout, re.M)
    assert errors, res.stdout + res.stderr
    assert all(what == "is inconsistent, metaclass differs" for _, what in errors), res.stdout
