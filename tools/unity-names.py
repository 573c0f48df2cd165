#!/usr/bin/env python3
"""Looks, in the batches of a unity build, for a file-local function whose
name another file of the same batch also defines or calls.

In a batch each file sees the file-local (static or anonymous-namespace)
functions of the files before it. Two such functions of one name from two
files, or one of the same name as a function of the global namespace that the
batch calls or defines, make an overload set that no file was written for: a
call could then pick the other file's function without a word from the
compiler. The files of one target are looked at together, since a file
added to it moves the others between batches. Usage: unity-names.py BUILD_DIR. Prints each finding and exits 1
when there is one.
"""
import pathlib
import re
import subprocess
import sys

SKIP = ("{lambda", "_GLOBAL__", "_sub_I_", "_sub_D_", "__static_initialization", "__tcf_", "guard variable", "__asan", "__ubsan",
        "__sanitizer", "__cxx_global", "typeinfo", "vtable", "VTT ", "construction vtable", "__tsan",
        "transaction clone")
ANON = "(anonymous namespace)::"


def base_name(symbol):
    """The unqualified name of a free function, or None for anything else."""
    # A function's own static ("F(int)::kRows") belongs to no batch scope;
    # a clone is the compiler's copy of a function it names already.
    if any(s in symbol for s in SKIP) or ")::" in symbol or "[clone" in symbol:
        return None
    while symbol.startswith(ANON):
        symbol = symbol[len(ANON):]
    head = symbol.split("(", 1)[0]
    head = re.sub(r"<.*>$", "", head)  # a function template's arguments
    if "::" in head or " " in head or "<" in head or not head:
        return None
    # Overloads by the type they are for, made to be found that way.
    if head.startswith(("operator", "PrintTo", "decltype")):
        return None
    return head


def symbols(obj):
    """(internal {name: {source files}}, external global names) of obj."""
    out = subprocess.run(["nm", "-C", "-l", "--defined-only", str(obj)], capture_output=True, text=True,
                         check=True).stdout
    internal, external, defined = {}, set(), set()
    rows = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3:
            continue
        kind, rest = parts[1], parts[2]
        symbol, _, where = rest.partition("\t")
        rows.append((kind, symbol, where))
        if kind in "TWV":
            defined.add(symbol)
    for kind, symbol, where in rows:
        name = base_name(symbol)
        if name is None:
            continue
        if kind in "tdbr":
            # A local alias the sanitizers make of a global function.
            if symbol in defined:
                continue
            source = where.rsplit(":", 1)[0] if where else "?"
            if source.startswith("/usr/"):
                continue
            internal.setdefault(name, set()).add(source)
        elif kind in "TWV" and not symbol.startswith(ANON):
            external.add(name)
    undefined = subprocess.run(["nm", "-C", "-u", str(obj)], capture_output=True, text=True, check=True).stdout
    for line in undefined.splitlines():
        name = base_name(line.split()[-1] if " " not in line.strip() else line.strip().split(" ", 1)[1])
        if name is not None:
            external.add(name)
    return internal, external


def main():
    build = pathlib.Path(sys.argv[1])
    # Over a whole target, not batch by batch: a file added to it moves the
    # others between batches.
    targets = {}
    for obj in sorted(build.glob("**/CMakeFiles/*.dir/Unity/unity_*_cxx.cxx.o")):
        targets.setdefault(obj.parent.parent, []).append(obj)
    findings = []
    for target, objects in sorted(targets.items()):
        internal, external = {}, set()
        for obj in objects:
            i, e = symbols(obj)
            for name, sources in i.items():
                internal.setdefault(name, set()).update(sources)
            external |= e
        where = target.relative_to(build)
        for name, sources in sorted(internal.items()):
            sources = {s for s in sources if s != "?"}
            if len(sources) > 1:
                findings.append(f"{where}: {name} is file-local in " + ", ".join(sorted(sources)))
            elif name in external:
                findings.append(f"{where}: file-local {name} ({', '.join(sorted(sources)) or '?'}) "
                                "has the name of a global function the target uses")
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
