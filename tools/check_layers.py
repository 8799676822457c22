#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer that its own layer
does not build on.

Each folder under SRC is a layer; a layer may include its own headers and
those of the layers it depends on, directly or through others. The build
passes the layers and their direct dependencies, the same lists that link
the libraries:

    check_layers.py SRC document= unicode=document fonts=unicode ...
    check_layers.py --compiled OBJDIRS [--ninja NINJA BUILD] SRC document= ...

The first form reads the #include lines of every file under SRC before
anything compiles: quoted and angled spellings, paths relative to the file's
folder or to SRC, ".." resolved. The second form reads what the compiler
actually opened for every object under each OBJDIRS entry (layer=folder,
comma-separated): from the dependency file beside the object (x.o.d), or,
with --ninja, from the dependency log of the Ninja build in BUILD, which
keeps no such files. That catches includes that no reading of the text sees,
such as one through a macro. Every object of a folder counts for its layer,
those compiled from a generated source that includes one header too. An
object without dependency information, or a folder without objects, fails
the check: it would otherwise pass unread.

Prints one line per upward or sideways include and exits 1 when there is any;
a folder that is not listed is reported as well, so a new layer cannot slip
past the check.
"""
import os
import pathlib
import re
import subprocess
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


class NinjaLog:
    """What a Ninja build recorded: the objects its manifest builds and the
    files each compile read, from its dependency log. -n keeps ninja from
    compacting the log while the build that runs this check writes to it."""

    def __init__(self, ninja, build):
        self.build = build
        self.outputs = set()
        for line in self._tool(ninja, "targets", "all").splitlines():
            target, sep, _ = line.rpartition(": ")
            if sep:
                self.outputs.add(self._path(target))
        self.deps = {}
        current = None
        for line in self._tool(ninja, "deps").splitlines():
            if not line.strip():
                current = None
            elif line[0] in " \t":
                if current is not None:
                    self.deps[current].append(self._path(line.strip()))
            else:
                current = self._path(line.split(": #deps ", 1)[0])
                self.deps[current] = []

    def _tool(self, ninja, *args):
        run = subprocess.run([ninja, "-n", "-t", *args], cwd=self.build, capture_output=True, text=True)
        if run.returncode != 0:
            raise SystemExit(f"{ninja} -t {args[0]} in {self.build} failed: {run.stderr.strip()}")
        return run.stdout

    def _path(self, path):
        return os.path.normpath(os.path.join(self.build, path))

    def paths(self, obj):
        """The source and then the files it read; None without a record, or
        () for an object the manifest no longer builds."""
        key = os.path.normpath(os.path.abspath(obj))
        if key not in self.outputs:
            return ()
        return self.deps.get(key)


def depfile_paths_of(obj):
    """The source and the files it read, from the dependency file beside obj;
    None when there is none."""
    depfile = pathlib.Path(str(obj) + ".d")
    if not depfile.is_file():
        return None
    return depfile_paths(depfile.read_text(encoding="utf-8", errors="replace"))


def compiled_violations(objdirs, src, allowed, ninja_log=None):
    found = []
    top = os.path.realpath(src.parent)
    for entry in objdirs:
        layer, _, folder = entry.partition("=")
        if layer not in allowed:
            raise SystemExit(f"object folder for unknown layer {layer}")
        objects = sorted(pathlib.Path(folder).rglob("*.o"))
        if not objects:
            found.append(f"{folder}: layer {layer} has no objects here to read")
        for obj in objects:
            paths = ninja_log.paths(obj) if ninja_log else depfile_paths_of(obj)
            if paths is None:
                found.append(f"{obj}: layer {layer} has no dependency information for this object")
                continue
            # The source comes first; an object left from a source since
            # removed no longer counts.
            if not paths or not os.path.exists(paths[0]):
                continue
            source = os.path.realpath(paths[0])
            shown = os.path.relpath(source, top) if layer_of(source, src) is not None else source
            for included in paths[1:]:
                target = layer_of(included, src)
                if target is not None and target not in allowed[layer]:
                    found.append(f"{shown}: {layer} compiles "
                                 f"{os.path.relpath(os.path.realpath(included), top)} "
                                 f"from layer {target}, which it does not build on")
    return sorted(set(found))


def main(argv):
    args = argv[1:]
    objdirs = None
    ninja_log = None
    if args[:1] == ["--compiled"] and len(args) >= 2:
        objdirs = [d for d in args[1].split(",") if d]
        args = args[2:]
        if args[:1] == ["--ninja"] and len(args) >= 3:
            ninja_log = NinjaLog(args[1], args[2])
            args = args[3:]
    if not args:
        raise SystemExit(__doc__)
    src = pathlib.Path(args[0])
    allowed = parse_layers(args[1:])
    found = violations(src, allowed) if objdirs is None else compiled_violations(objdirs, src, allowed, ninja_log)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
