#!/usr/bin/env python3
"""What scripts/release.sh does to the files it ships, byte for byte.

    release_files.py finish EXE...        pad to 8 bytes, set the PE checksum
    release_files.py describe EXE         versions and manifest, one per line
    release_files.py signed EXE           exit 0 when it carries a signature
    release_files.py archive ZIP EPOCH DIR  DIR as ZIP's one top folder
    release_files.py epoch ZIP            the member time of ZIP (Unix time)
"""
import calendar
import os
import re
import struct
import sys
import time
import zipfile

RT_VERSION = 16
RT_MANIFEST = 24
SECURITY_DIRECTORY = 4
RESOURCE_DIRECTORY = 2


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an executable")
        self.header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.header:self.header + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", data, self.header + 6)
        self.optional = self.header + 24
        magic = struct.unpack_from("<H", data, self.optional)[0]
        if magic != 0x20B:
            raise ValueError("not a 64-bit executable")
        self.checksum_offset = self.optional + 64
        self.directories = self.optional + 112
        table = self.optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(sections)]

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def offset(self, rva):
        for size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def resources(self, kind):
        """The data of every resource of one type, in directory order."""
        rva, size = self.directory(RESOURCE_DIRECTORY)
        if size == 0:
            return []
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<12xHH", self.data, directory)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        found = []

        def leaves(target):
            if target & 0x80000000:
                for _, below in entries(root + (target & 0x7FFFFFFF)):
                    leaves(below)
            else:
                data_rva, data_size = struct.unpack_from("<II", self.data, root + target)
                start = self.offset(data_rva)
                found.append(self.data[start:start + data_size])

        for ident, target in entries(root):
            if ident == kind:
                leaves(target)
        return found


def pe_checksum(data, field):
    """The PE image checksum: 16-bit one's-complement sum with the field itself
    counted as zero, plus the file's length."""
    padded = data + b"\0" * (len(data) % 2)
    words = struct.unpack(f"<{len(padded) // 2}H", padded)
    total = sum(words) - words[field // 2] - words[field // 2 + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def finish(path):
    """Signing pads the file to 8 bytes and sets the checksum; done here
    already, removing a signature gives back exactly these bytes."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data += b"\0" * (-len(data) % 8)
    pe = Pe(data)
    struct.pack_into("<I", data, pe.checksum_offset, pe_checksum(bytes(data), pe.checksum_offset))
    with open(path, "wb") as f:
        f.write(data)


def version_blocks(data, start=0, end=None):
    """The VERSIONINFO tree: (key, value bytes, children) for each block."""
    end = len(data) if end is None else end
    blocks = []
    at = start
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if kind == 1 else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        blocks.append((key, value, version_blocks(data, children_at, at + length)))
        at = (at + length + 3) & ~3
    return blocks


def describe(path):
    with open(path, "rb") as f:
        pe = Pe(f.read())
    lines = []
    for resource in pe.resources(RT_VERSION):
        (key, fixed, children), = version_blocks(resource)
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
            raise ValueError("malformed version resource")

        def quad(ms, ls):
            return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

        lines.append(f"file_version={quad(file_ms, file_ls)}")
        lines.append(f"product_version={quad(product_ms, product_ls)}")
        for name, _, tables in children:
            if name != "StringFileInfo":
                continue
            for _, _, strings in tables:
                for string_key, text, _ in strings:
                    lines.append(f"{string_key}={text.decode('utf-16-le').rstrip(chr(0))}")
    for manifest in pe.resources(RT_MANIFEST):
        text = manifest.decode("utf-8")
        identity = re.search(r"<assemblyIdentity\b[^>]*\bversion=\"([^\"]*)\"", text)
        level = re.search(r"<requestedExecutionLevel\b[^>]*\blevel=\"([^\"]*)\"", text)
        lines.append(f"manifest_version={identity.group(1) if identity else ''}")
        lines.append(f"execution_level={level.group(1) if level else ''}")
    return lines


def signed(path):
    with open(path, "rb") as f:
        pe = Pe(f.read())
    return pe.directory(SECURITY_DIRECTORY)[1] != 0


def zip_time(epoch):
    # A zip stores local times from 1980 on; UTC is the one that reads the same everywhere.
    return time.gmtime(max(int(epoch), 315532800))[:6]


def archive(path, epoch, folder):
    """Every file below folder, sorted, under folder's name, with one time and
    one mode: nothing of the machine or the moment that wrote it."""
    top = os.path.basename(os.path.normpath(folder))
    names = []
    for directory, _, files in os.walk(folder):
        for name in files:
            names.append(os.path.relpath(os.path.join(directory, name), folder).replace(os.sep, "/"))
    stamp = zip_time(epoch)
    with zipfile.ZipFile(path + ".part", "w") as out:
        for name in sorted(names):
            info = zipfile.ZipInfo(f"{top}/{name}", date_time=stamp)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as f:
                out.writestr(info, f.read(), compresslevel=9)
    os.replace(path + ".part", path)


def epoch_of(path):
    with zipfile.ZipFile(path) as archive_file:
        return calendar.timegm(archive_file.infolist()[0].date_time + (0, 0, -1))


def main(argv):
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    if command == "finish" and args:
        for path in args:
            finish(path)
    elif command == "describe" and len(args) == 1:
        print("\n".join(describe(args[0])))
    elif command == "signed" and len(args) == 1:
        return 0 if signed(args[0]) else 1
    elif command == "archive" and len(args) == 3:
        archive(*args)
    elif command == "epoch" and len(args) == 1:
        print(epoch_of(args[0]))
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
