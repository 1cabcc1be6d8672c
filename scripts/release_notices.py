#!/usr/bin/env python3
"""THIRD-PARTY-NOTICES.txt of a release, from what the linker put in.

    release_notices.py TITLE BUILD EXE=MAP...

Reads each executable's link map (written by ld -Map, cmake/Release.cmake),
finds the toolchain's archive members and objects it took, the Debian package
each came from and, in each object's debug information, the source files it
was compiled from. The package's copyright record on this machine
(/usr/share/doc/<package>/copyright) gives the terms of each of those files;
they are printed as the record words them, grouped by library. The GCC
runtime libraries get the one line their exception asks for. Anything the
records cannot account for stops the release instead of going out unnoticed.
"""
import os
import re
import subprocess
import sys
import textwrap

OBJDUMP = "x86_64-w64-mingw32-objdump"
RULE = "-" * 76

# How a library reads in the notices: (upstream name in the record, source
# folder) -> name; the first prefix that matches wins, "" matches the rest,
# objects without source file names included. Other upstreams keep their name.
LIBRARY_NAMES = {
    "mingw-w64": [("mingw-w64-libraries/winpthreads/", "winpthreads"), ("", "MinGW-w64 runtime")],
}
# GCC's runtime libraries, by the file the linker took; their record says which
# of them come under the GCC Runtime Library Exception (it lists libstdc++ as
# its source folder, libstdc++-v3).
GCC_RUNTIME = {
    "libgcc.a": ("libgcc", "libgcc"),
    "libgcc_eh.a": ("libgcc", "libgcc"),
    "crtbegin.o": ("libgcc", "libgcc"),
    "crtend.o": ("libgcc", "libgcc"),
    "libstdc++.a": ("libstdc++", "libstdc++-v3"),
}


def die(message):
    print(f"release_notices.py: {message}", file=sys.stderr)
    sys.exit(1)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def linked_inputs(map_path, build):
    """(file, member) for every object of the toolchain the link took; member
    is None for an object given to the linker as a file. The build's own
    objects and archives are left out."""
    try:
        with open(map_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as error:
        die(f"no link map: {error}")
    taken = set()
    # "Archive member included to satisfy reference by file (symbol)": one
    # "archive(member)" at the start of a line per member taken.
    included = text.split("\nDiscarded input sections", 1)[0]
    for line in included.splitlines()[1:]:
        found = re.match(r"(\S+?)\(([^()\s]+)\)(\s|$)", line)
        if found:
            taken.add((found.group(1), found.group(2)))
    for found in re.finditer(r"^LOAD (\S+)$", text, re.M):
        if not found.group(1).endswith(".a"):
            taken.add((found.group(1), None))
    ours = os.path.realpath(build)
    result = set()
    for path, member in taken:
        if not os.path.isabs(path):
            continue  # relative to the build folder: this project's own
        real = os.path.realpath(path)
        if real == ours or real.startswith(ours + os.sep):
            continue
        result.add((real, member))
    return result


def owners(paths):
    """The Debian package of each file."""
    found = {}
    listing = subprocess.run(["dpkg-query", "-S", *sorted(paths)], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        packages, path = line.split(": ", 1)
        if path in paths:
            found[path] = packages.split(",")[0].strip().split(":")[0]
    missing = sorted(set(paths) - set(found))
    if missing:
        die("no Debian package holds " + ", ".join(missing) + ": its terms cannot be found")
    return found


def version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package).strip()


def dwarf_value(line):
    value = line.split(":", 1)[1].strip()
    # "(indirect line string, offset: 0x7): ./x.c" or "(indirect string, ...): x"
    return value.split("): ", 1)[1] if value.startswith("(") and "): " in value else value


def members_of(dump, path):
    """objdump's output split by object: {member name: [lines]}; a file that is
    not an archive is one member named by its path."""
    parts = {}
    current = None
    for line in dump.splitlines():
        found = re.match(r"^(\S.*?):\s+file format \S+$", line)
        if found:
            name = found.group(1)
            current = parts.setdefault(path if name == path else os.path.basename(name), [])
        elif current is not None:
            current.append(line)
    return parts


def source_files(path):
    """{member: (compilation unit names, every file of its line tables)} of an
    archive or object, as paths below the library's source tree; files given
    by absolute paths (headers installed on the machine that built it, the
    compiler's built-ins) are left out."""
    info = members_of(run(OBJDUMP, "--dwarf=info", "--dwarf-depth=1", path), path)
    lines = members_of(run(OBJDUMP, "--dwarf=rawline", path), path)
    result = {}
    for member in set(info) | set(lines):
        units = {dwarf_value(l) for l in info.get(member, []) if re.search(r"\bDW_AT_name\b", l)}
        files = set()
        table = None
        folders = {}
        for line in lines.get(member, []):
            if "The Directory Table" in line:
                table, folders = "dirs", {}
                continue
            if "The File Name Table" in line:
                table = "files"
                continue
            if not line.strip():
                table = None
                continue
            fields = line.strip().split("\t")
            if table is None or not fields[0].isdigit():
                continue
            name = dwarf_value("x:" + fields[-1]) if fields[-1].startswith("(") else fields[-1]
            if table == "dirs":
                folders[int(fields[0])] = name
            elif len(fields) >= 3:
                # DWARF 5 lists the folder 0 (the compilation folder); DWARF 4
                # leaves it implicit: either way a relative name stays relative.
                files.add(os.path.join(folders.get(int(fields[1]), ""), name))
        below = {os.path.normpath(f) for f in units | files}
        below = {f for f in below if not os.path.isabs(f) and not f.startswith("..") and not f.startswith("<")}
        result[member] = (sorted({os.path.normpath(u) for u in units}), sorted(below))
    return result


class Record:
    """A machine-readable Debian copyright record: its header, its Files
    paragraphs in order and its stand-alone License paragraphs."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            text = f.read()
        paragraphs = [p for p in re.split(r"\n[ \t]*\n", text) if p.strip()]
        if not paragraphs or not paragraphs[0].startswith("Format:"):
            raise ValueError("not a machine-readable copyright record")
        self.header = self.fields(paragraphs[0])
        self.stanzas = []
        self.licenses = {}
        for paragraph in paragraphs[1:]:
            fields = self.fields(paragraph)
            if "Files" in fields:
                patterns = " ".join(fields["Files"]).split()
                self.stanzas.append((patterns, fields))
            elif "License" in fields:
                self.licenses[fields["License"][0].strip()] = fields["License"]

    @staticmethod
    def fields(paragraph):
        """{field: [first line's value, continuation lines as written]}."""
        fields = {}
        name = None
        for line in paragraph.strip("\n").split("\n"):
            if line[:1] in (" ", "\t") and name:
                fields[name].append(line)
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = [value.strip()]
        return fields

    @staticmethod
    def matches(pattern, path):
        expression = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)
        return re.fullmatch(expression, path) is not None

    def stanza_of(self, path):
        """The index of the last Files paragraph that names path; None gives
        the paragraph for every file (Files: *)."""
        chosen = None
        for index, (patterns, _) in enumerate(self.stanzas):
            if any(self.matches(p, path) if path is not None else p == "*" for p in patterns):
                chosen = index
                if path is None:
                    return chosen
        return chosen

    def upstream(self, package):
        return self.header.get("Upstream-Name", [package])[0]


def library_name(upstream, source):
    for prefix, name in LIBRARY_NAMES.get(upstream, [("", upstream)]):
        if source is not None and source.startswith(prefix) or source is None and prefix == "":
            return name
    return upstream if source is None else source.split("/", 1)[0]


def licence_texts(record, stanza, where):
    """The names of the stand-alone License paragraphs whose text a Files
    paragraph refers to; a licence the record gives no text for, or only a
    pointer to a text elsewhere on the machine, stops the release."""
    first, *body = stanza["License"]
    if body:
        return []
    texts = []
    for name in re.split(r"\s+(?:and|or)\s+", first.strip()):
        text = record.licenses.get(name)
        if text is None:
            die(f"{record.path}: no text for the licence {name} of {where}")
        if any("/usr/share/common-licenses/" in line for line in text):
            die(f"{record.path}: {where} is under {name}, whose text the record only points to; "
                "linking it in needs a decision, not a notice")
        texts.append(name)
    return texts


def gcc_exception(record_path, library, folder):
    """The version of the GCC Runtime Library Exception the record puts the
    library under; stops when the record does not."""
    with open(record_path, encoding="utf-8") as f:
        text = f.read()
    version_found = re.search(r"version\s+(\S+)\s+of\s+the\s+GCC\s+Runtime\s+Library\s+Exception", text)
    listed = re.search(r"^\s*-\s+" + re.escape(folder) + r"(\s|$)", text, re.M)
    if not version_found or not listed or "GCC RUNTIME LIBRARY EXCEPTION" not in text:
        die(f"{record_path} does not put {library} under the GCC Runtime Library Exception")
    return version_found.group(1)


def main(argv):
    if len(argv) < 3 or any("=" not in a for a in argv[2:]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    title, build, pairs = argv[0], argv[1], [a.split("=", 1) for a in argv[2:]]
    exes = [exe for exe, _ in pairs]

    taken = {exe: linked_inputs(path, build) for exe, path in pairs}
    files = sorted({path for inputs in taken.values() for path, _ in inputs})
    package_of = owners(files)
    sources = {}
    records = {}

    # (library, package) -> what goes into its entry
    entries = {}

    def entry(name, package, record_path):
        return entries.setdefault((name, package), {
            "exes": set(), "record": record_path, "files": {}, "nameless": {}, "exception": None})

    for exe, inputs in taken.items():
        for path, member in sorted(inputs, key=lambda i: (i[0], i[1] or "")):
            package = package_of[path]
            record_path = f"/usr/share/doc/{package}/copyright"
            if not os.path.exists(record_path):
                die(f"{package} has no copyright record ({record_path})")
            shown = os.path.basename(path)
            if record_path not in records:
                try:
                    records[record_path] = Record(record_path)
                except ValueError:
                    records[record_path] = None
            record = records[record_path]
            if record is None:
                if shown not in GCC_RUNTIME:
                    die(f"{shown} ({package}): its record is not machine-readable and it is no GCC runtime library")
                name, folder = GCC_RUNTIME[shown]
                item = entry(name, package, record_path)
                item["exception"] = gcc_exception(record_path, name, folder)
                item["exes"].add(exe)
                continue
            if path not in sources:
                sources[path] = source_files(path)
            units, below = sources[path].get(member if member is not None else path, ([], []))
            upstream = record.upstream(package)
            if units:
                name = library_name(upstream, units[0])
            else:
                # No source file names (an import stub): the archive's other
                # objects name the library, else the record's default does.
                names = {library_name(upstream, other[0]) for other, _ in sources[path].values() if other}
                name = names.pop() if len(names) == 1 else library_name(upstream, None)
            item = entry(name, package, record_path)
            item["exes"].add(exe)
            if below:
                for source in below:
                    stanza = record.stanza_of(source)
                    if stanza is None:
                        die(f"{record_path} names no terms for {source} ({shown})")
                    item["files"].setdefault(stanza, set()).add(source)
            else:
                stanza = record.stanza_of(None)
                if stanza is None:
                    die(f"{record_path} has no terms for every file (Files: *), which {shown} needs")
                item["nameless"].setdefault(stanza, set()).add(shown)

    shipped = ", ".join(exes[:-1]) + " and " + exes[-1] if len(exes) > 1 else exes[0]
    out = [f"Third-party notices: {title}", "",
           *textwrap.wrap(f"{shipped} are linked statically: each holds code of the libraries below, "
                          "as the Debian packages of the toolchain that built them provide it. Each "
                          "library's terms are reproduced from its package's copyright record, for the "
                          "source files its linked objects were compiled from. This file goes with the "
                          "executables wherever they go.", 76), ""]
    order = sorted(entries, key=lambda k: (entries[k]["exception"] is not None, k[0].lower(), k[1]))
    for name, package in order:
        item = entries[(name, package)]
        out += [RULE,
                f"Library:     {name}",
                f"Linked into: {', '.join(e for e in exes if e in item['exes'])}",
                f"Package:     {package} {version(package)} (Debian)",
                f"Record:      {item['record']}", ""]
        if item["exception"] is not None:
            out += [f"{name} comes under the GCC Runtime Library Exception (version "
                    f"{item['exception']}), which asks for no notice in the programs it is linked into.", ""]
            continue
        record = records[item["record"]]
        needed = []
        for index in sorted(set(item["files"]) | set(item["nameless"])):
            _, stanza = record.stanzas[index]
            listed = sorted(item["files"].get(index, ()))
            if item["nameless"].get(index):
                listed.append("objects without source file names from " + ", ".join(sorted(item["nameless"][index])))
            out.append("Files: " + listed[0])
            out += ["       " + f for f in listed[1:]]
            for field in ("Copyright", "License"):
                if field in stanza:
                    out.append(f"{field}: {stanza[field][0]}")
                    out += stanza[field][1:]
            out.append("")
            needed += [n for n in licence_texts(record, stanza, listed[0]) if n not in needed]
        for licence in needed:
            text = record.licenses[licence]
            out += [f"License: {text[0]}", *text[1:], ""]
    sys.stdout.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
