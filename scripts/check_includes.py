#!/usr/bin/env python3
"""check_includes.py [--classes] [repo]: fails (exit status 1) when the includes of the
C++ sources break the layering, and prints each finding:

- a loop of folder includes in production code (tests, benchmarks, fuzz targets and
  soak left out), at the top level and among the sub-folders of ksm7100lib/, firmware/
  and platform/: folder A includes from folder B, and B, directly or through others,
  from A;
- a loop of class includes in production code inside platform/simulation/ (the
  simulated hardware, whose modules see the central FPGA only through its backplane),
  and with --classes anywhere: a class is its header and source pair (Logger.h and
  Logger.cpp), and two classes that include each other's headers, directly or through
  others, are one loop (a help when a folder is to be split; some classes are meant
  as one, such as a group and its list);
- a bare include across libraries, in any code: a header of another library included
  by a name that does not start at the project root ("Logger.h" in place of
  "common/Logger.h").

A library is a folder with a library of its own (LIBRARIES below); its tests/ and
benchmarks/ belong to it. Inside a library, includes stay relative to the including
file or to the library's folder.
"""
import os
import re
import sys

# The libraries' folders, relative to the project root. A file belongs to the deepest
# one that holds it.
LIBRARIES = [
    "common", "platform", "ksm7100lib", "scpilib", "scpilib/conformance", "connectionlib", "flashtool",
    "firmware", "firmware/services", "firmware/handlers", "testsupport", "fuzz",
]
# Folders of code that is not production code.
NOT_PRODUCTION = {"tests", "benchmarks", "fuzz", "soak"}
# The folder levels whose sub-folders must form no loop (besides the top level).
LOOP_LEVELS = ["ksm7100lib", "firmware", "platform"]
# The folders whose classes never include each other in a loop.
CLASS_LOOP_FOLDERS = ["platform/simulation/"]
# Folders a bare include may still have been found in: the include paths the build had
# besides the libraries' folders.
EXTRA_SEARCH = ["common/tests", "scpilib/tests", "ksm7100lib/tests", "connectionlib/tests", "firmware/tests"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^(\s*#\s*include\s+)"([^"]+)"(.*)$')


def library_of(path):
    """The library folder that holds the file (relative path), or None."""
    best = None
    for library in LIBRARIES:
        if path == library or path.startswith(library + "/"):
            if best is None or len(library) > len(best):
                best = library
    return best


def is_production(path):
    return not any(part in NOT_PRODUCTION for part in path.split("/")[:-1])


def source_files(root):
    files = []
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top.startswith("build") or not os.path.isdir(os.path.join(root, top)):
            continue
        for directory, subdirectories, names in os.walk(os.path.join(root, top)):
            subdirectories[:] = sorted(s for s in subdirectories if not s.startswith("."))
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return [f for f in files if library_of(f) is not None or f.split("/")[0] == "soak"]


class Include:
    """One quoted include of a file, resolved as the compiler does."""

    def __init__(self, source, line_number, text, target, named_from_root):
        self.source = source
        self.line_number = line_number
        self.text = text
        self.target = target
        self.named_from_root = named_from_root

    @property
    def crosses_libraries(self):
        return library_of(self.source) != library_of(self.target)

    @property
    def bare(self):
        return self.crosses_libraries and not self.named_from_root


def resolve(root, source, text):
    """(target relative to the root, whether the text names it from the project root)
    or (None, False) for a header outside the tree (a generated one)."""
    def existing(base):
        candidate = os.path.normpath(os.path.join(root, base, text))
        if os.path.isfile(candidate):
            return os.path.relpath(candidate, root).replace(os.sep, "/")
        return None

    own = library_of(source)
    found = existing(os.path.dirname(source))
    if found is None and own is not None:
        found = existing(own)
    if found is not None:
        return found, found == os.path.normpath(text)
    found = existing(".")
    if found is not None:
        return found, True
    for base in sorted(LIBRARIES, key=len, reverse=True) + EXTRA_SEARCH:
        found = existing(base)
        if found is not None:
            return found, False
    return None, False


def includes_of(root, files):
    result = []
    for source in files:
        with open(os.path.join(root, source), errors="replace") as stream:
            for number, line in enumerate(stream, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target, named_from_root = resolve(root, source, match.group(2))
                if target is not None:
                    result.append(Include(source, number, match.group(2), target, named_from_root))
    return result


def loops(edges):
    """The strongly connected components of more than one node (Tarjan, iterative)."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges.get(successor, ())))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    components.append(sorted(component))
    return sorted(components)


def folder_unit(path, level):
    parts = path.split("/")
    if level == "top":
        return parts[0]
    if parts[0] != level:
        return None
    return level + "/" + (parts[1] if len(parts) > 2 else "(root)")


def class_unit(path):
    return os.path.splitext(path)[0]


def report_loops(kind, includes, unit):
    edges, example = {}, {}
    for include in includes:
        a, b = unit(include.source), unit(include.target)
        if a is None or b is None or a == b:
            continue
        edges.setdefault(a, set()).add(b)
        example.setdefault((a, b), include)
    findings = []
    for component in loops(edges):
        lines = [f"loop of {kind}: {' '.join(component)}"]
        for a in component:
            for b in sorted(edges.get(a, ())):
                if b in component:
                    include = example[(a, b)]
                    lines.append(f'    {a} -> {b}: {include.source}:{include.line_number} includes "{include.text}"')
        findings.append("\n".join(lines))
    return findings


def check(root, classes=False):
    files = source_files(root)
    includes = includes_of(root, files)
    production = [i for i in includes if is_production(i.source) and is_production(i.target)]
    findings = []
    for level in ["top"] + LOOP_LEVELS:
        name = "top-level folders" if level == "top" else f"folders of {level}/"
        findings += report_loops(name, production, lambda path, level=level: folder_unit(path, level))
    if classes:
        findings += report_loops("classes", production, class_unit)
    else:
        inside = [i for i in production
                  if any(i.source.startswith(f) and i.target.startswith(f) for f in CLASS_LOOP_FOLDERS)]
        findings += report_loops("classes", inside, class_unit)
    for include in includes:
        if include.bare:
            findings.append(f'bare include across libraries: {include.source}:{include.line_number} includes '
                            f'"{include.text}", which is "{include.target}"')
    return findings


def main():
    arguments = sys.argv[1:]
    classes = "--classes" in arguments
    arguments = [a for a in arguments if a != "--classes"]
    root = os.path.abspath(arguments[0] if arguments else os.path.join(os.path.dirname(__file__), ".."))
    if len(arguments) > 1 or (arguments and arguments[0].startswith("-")):
        print("usage: check_includes.py [--classes] [repo]", file=sys.stderr)
        return 2
    if not os.path.isdir(root):
        print(f"{root} is not a directory", file=sys.stderr)
        return 2
    findings = check(root, classes)
    for finding in findings:
        print(finding)
    print(f"{len(findings)} finding(s) in the includes" if findings else "includes: no loop, no bare include")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
