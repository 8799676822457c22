#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer that its own layer
does not build on.

Each folder under SRC is a layer; a layer may include its own headers and
those of the layers it depends on, directly or through others. The build
passes the layers and their direct dependencies, the same lists that link
the libraries:

    check_layers.py SRC document= unicode=document fonts=unicode ...

Prints one line per upward or sideways include and exits 1 when there is any;
a folder that is not listed is reported as well, so a new layer cannot slip
past the check.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"', re.MULTILINE)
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
            target = match.group(1)
            if target in allowed and target not in allowed[layer]:
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{rel}:{line}: {layer} includes {match.group(0).strip()!r} "
                             f"from layer {target}, which it does not build on")
    return found


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    src = pathlib.Path(argv[1])
    found = violations(src, parse_layers(argv[2:]))
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
