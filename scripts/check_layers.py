#!/usr/bin/env python3
"""Checks that dependencies between the source folders point down.

  check_layers.py includes <src> <layer>...      #include "<folder>/..." lines
  check_layers.py symbols <nm> <lib-dir> <layer>...  calls between libtessera_*.a (or .so)
  check_layers.py selftest                        the checks find planted faults

The layers are the folder names, lowest first (TESSERA_LAYERS in
src/CMakeLists.txt). A file may include headers of its own folder and of the
folders before it; a library may use symbols defined by itself or by the
libraries before it. main.cpp files are program entry points, outside every
library, and may include anything. Prints one line per violation and exits 1
when there is any.
"""
import os
import re
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
# Headers found through src/gen on the include path belong to gen.
ALIASES = {"recomp": "gen"}
SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp")
HINT = "move what both need down, or let the higher layer install a hook"


def include_violations(src, layers):
    rank = {name: i for i, name in enumerate(layers)}
    problems = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in rank:
            problems.append(f"src/{folder}/: the folder has no layer (add it to TESSERA_LAYERS in src/CMakeLists.txt)")
            continue
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES) or name == "main.cpp":
                    continue
                file_path = os.path.join(root, name)
                shown = os.path.relpath(file_path, os.path.dirname(src))
                with open(file_path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = ALIASES.get(m.group(1), m.group(1))
                        if target in rank and rank[target] > rank[folder]:
                            header = line.strip().split('"')[1]
                            problems.append(f"{shown}:{number}: includes {header}, but {target} is a layer above "
                                            f"{folder} ({HINT})")
    return problems


def archive_symbols(nm, archive):
    """(defined, undefined) global symbol names of a static archive or a shared library."""
    out = subprocess.run([nm, "-g", "-P", archive], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        # "name type [value size]"; archive member headers end in ':'
        if len(parts) < 2 or parts[0].endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRGSWVuiv":
            defined.add(name)
    return defined, undefined


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
        return out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return list(names)


def symbol_violations(nm, lib_dir, layers):
    # A build has static archives, or shared libraries where the sanitizer
    # build keeps its many test executables small.
    libs, files = {}, {}
    for layer in layers:
        for suffix in (".a", ".so"):
            archive = os.path.join(lib_dir, f"libtessera_{layer}{suffix}")
            if os.path.exists(archive):
                libs[layer] = archive_symbols(nm, archive)
                files[layer] = os.path.basename(archive)
                break
    problems = []
    for name in sorted(os.listdir(lib_dir)):
        m = re.match(r"libtessera_(.+)\.(a|so)$", name)
        if m and m.group(1) not in libs:
            problems.append(f"{name}: the library has no layer (add it to TESSERA_LAYERS in src/CMakeLists.txt)")
    if not libs:
        problems.append(f"{lib_dir}: no libtessera_*.a or .so libraries to check (build them first)")
    order = [layer for layer in layers if layer in libs]
    for i, layer in enumerate(order):
        below = set()
        for lower in order[: i + 1]:
            below |= libs[lower][0]
        for upper in order[i + 1:]:
            up = sorted((libs[layer][1] - below) & libs[upper][0])
            for shown in demangle(up):
                problems.append(f"{files[layer]} uses {shown} from {files[upper]}, a layer above "
                                f"({HINT})")
    return problems


def selftest():
    """The include check over small planted trees: a clean one passes, each
    kind of fault is reported once."""
    failures = []
    layers = ["util", "hw", "gen", "game"]
    cases = [
        ("clean", {"hw/a.cpp": '#include "hw/a.h"\n#include "util/b.h"\n#include <vector>\n',
                   "game/main.cpp": '#include "host/x.h"\n', "game/c.h": '#include "recomp/funcs.h"\n'}, []),
        ("upward include", {"hw/a.cpp": '#include "util/b.h"\n  #  include "game/d.h"  // why\n'},
         ["src/hw/a.cpp:2: includes game/d.h"]),
        ("upward through the gen alias", {"hw/x/y.h": '#include "recomp/funcs.h"\n'},
         ["src/hw/x/y.h:1: includes recomp/funcs.h"]),
        ("folder without a layer", {"extra/a.cpp": "\n"}, ["src/extra/: the folder has no layer"]),
    ]
    for what, files, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
                with open(os.path.join(src, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            got = include_violations(src, layers)
            if len(got) != len(expected) or any(not g.startswith(e) for g, e in zip(got, expected)):
                failures.append(f"{what}: expected {expected}, got {got}")
    for failure in failures:
        print("selftest:", failure)
    print(f"selftest: {len(cases) - len(failures)}/{len(cases)} cases")
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "selftest":
        return selftest()
    if len(argv) >= 4 and argv[1] == "includes":
        problems = include_violations(argv[2], argv[3:])
    elif len(argv) >= 5 and argv[1] == "symbols":
        problems = symbol_violations(argv[2], argv[3], argv[4:])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    print(f"layers (lowest first): {' '.join(argv[3:] if argv[1] == 'includes' else argv[4:])}; "
          f"{len(problems)} violation(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
