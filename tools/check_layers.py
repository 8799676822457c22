#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer that its own layer
does not build on.

Each folder under SRC is a layer; a layer may include its own headers and
those of the layers it depends on, directly or through others. The build
passes the layers and their direct dependencies, the same lists that link
the libraries:

    check_layers.py SRC document= unicode=document fonts=unicode ...
    check_layers.py --compiled OBJDIRS SRC document= unicode=document ...

The first form reads the #include lines of every file under SRC before
anything compiles: quoted and angled spellings, paths relative to the file's
folder or to SRC, ".." resolved. The second form reads what the compiler
actually opened, from the dependency files (*.d) it wrote under each
OBJDIRS entry, given as layer=folder and comma-separated; that catches
includes that no reading of the text sees, such as one through a macro.

Prints one line per upward or sideways include and exits 1 when there is any;
a folder that is not listed is reported as well, so a new layer cannot slip
past the check.
"""
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]*)"|<([^>\n]*)>)', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inc"}


def parse_layers(args):
    direct = {}
    for arg in args:
        name, _, deps = arg.partition("=")
        direct[name] = [d for d in deps.split(",") if d]
    for name, deps in direct.items():
        for dep in deps:
            if dep not in direct:
                raise SystemExit(f"layer {name} depends on unknown layer {dep}")
    allowed = {}

    def reach(name, seen):
        if name in seen:
            raise SystemExit(f"layer {name} depends on itself")
        out = {name}
        for dep in direct[name]:
            out |= reach(dep, seen | {name})
        return out

    for name in direct:
        allowed[name] = reach(name, frozenset())
    return allowed


def layer_of(path, src):
    """The folder under src that holds path (resolved), or None outside src."""
    try:
        rel = pathlib.Path(os.path.realpath(path)).relative_to(os.path.realpath(src))
    except ValueError:
        return None
    return rel.parts[0] if len(rel.parts) > 1 else None


def include_target(path, quoted, name, src):
    """The layer an include names, as the compiler would find it: a quoted
    name beside the including file first, then under src."""
    if quoted:
        beside = path.parent / name
        if beside.exists():
            return layer_of(beside, src)
    return layer_of(src / name, src)


def violations(src, allowed):
    found = []
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        layer = path.relative_to(src).parts[0]
        rel = path.relative_to(src.parent)
        if layer not in allowed:
            found.append(f"{rel}: folder {layer} is not a layer of the build")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            quoted = match.group(1) is not None
            target = include_target(path, quoted, match.group(1) if quoted else match.group(2), src)
            if target in allowed and target not in allowed[layer]:
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{rel}:{line}: {layer} includes {match.group(0).strip()!r} "
                             f"from layer {target}, which it does not build on")
    return found


def depfile_paths(text):
    """The files a make-style dependency file lists: the target, then its
    prerequisites (backslash-newline continues a line, "\\ " is a space)."""
    text = text.replace("\\\n", " ")
    paths = []
    for line in text.splitlines():
        _, sep, rest = line.partition(": ")
        if not sep:
            continue
        for token in re.findall(r"(?:\\.|[^\s\\])+", rest):
            paths.append(re.sub(r"\\(.)", r"\1", token))
    return paths


def compiled_violations(objdirs, src, allowed):
    found = []
    for entry in objdirs:
        layer, _, folder = entry.partition("=")
        if layer not in allowed:
            raise SystemExit(f"object folder for unknown layer {layer}")
        for depfile in sorted(pathlib.Path(folder).rglob("*.d")):
            paths = depfile_paths(depfile.read_text(encoding="utf-8", errors="replace"))
            # The source comes first; a file left from a source since removed
            # no longer counts.
            if not paths or not os.path.exists(paths[0]):
                continue
            source = paths[0]
            if layer_of(source, src) != layer:
                continue
            for included in paths[1:]:
                target = layer_of(included, src)
                if target is not None and target not in allowed[layer]:
                    found.append(f"{os.path.relpath(source, src.parent)}: {layer} compiles "
                                 f"{os.path.relpath(os.path.realpath(included), os.path.realpath(src.parent))} "
                                 f"from layer {target}, which it does not build on")
    return sorted(set(found))


def main(argv):
    args = argv[1:]
    objdirs = None
    if args[:1] == ["--compiled"] and len(args) >= 2:
        objdirs = [d for d in args[1].split(",") if d]
        args = args[2:]
    if not args:
        raise SystemExit(__doc__)
    src = pathlib.Path(args[0])
    allowed = parse_layers(args[1:])
    found = violations(src, allowed) if objdirs is None else compiled_violations(objdirs, src, allowed)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
