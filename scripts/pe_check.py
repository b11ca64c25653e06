#!/usr/bin/env python3
"""Static checks of a PE file (DLL or EXE), read straight from its bytes.

Each fact asked for on the command line becomes one check, reported as one
line ("PASS name: ..." or "FAIL name: ..."); a closing line "N passed,
M failed" follows, and the exit status is 1 when any check failed.

Example, for the board access library:

  pe_check.py tobrelio.dll --machine x86_64 --pe32plus --dll \\
      --os-version 5.2 --subsystem-version 5.2 \\
      --imports KERNEL32.dll,SETUPAPI.dll,WINUSB.DLL \\
      --exports Tobrel_Device_Close@1,Tobrel_Device_Open@2,... \\
      --export-name tobrelio.dll \\
      --file-version 5.0.0.0 --string-tables 041104B0 --translations 0411:04B0 \\
      --version-string FileDescription=tobrelio --version-string-set CompanyName

and for a console program with a manifest:

  pe_check.py install.exe --machine i386 --pe32 --exe --subsystem console \\
      --os-version 5.1 --subsystem-version 5.1 --imports KERNEL32.dll,msvcrt.dll \\
      --manifest-id 1 --execution-level asInvoker --ui-access false

A delay-loaded DLL counts as an import, so an exact --imports set also rules
out delay-loaded DLLs other than those named.

Only the Python standard library is used.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

MACHINES = {"i386": 0x014C, "x86_64": 0x8664, "arm64": 0xAA64}
SUBSYSTEMS = {"native": 1, "windows": 2, "console": 3}
FILE_TYPES = {"unknown": 0, "app": 1, "dll": 2, "drv": 3, "font": 4, "vxd": 5, "static-lib": 7}

IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_DLL = 0x2000
IMAGE_SCN_MEM_EXECUTE = 0x20000000

DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_DELAY_IMPORT = 0, 1, 2, 13
RT_VERSION, RT_MANIFEST = 16, 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
MAX_IMPORTED_DLLS = 4096
DELAY_MARK = " (delay-loaded)"


class PeError(Exception):
    """The file is not a PE image, or one of its tables points outside it."""


class PeFile:
    """The parts of a PE image that the checks look at."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe_offset,) = self._unpack("<I", 0x3C)
        if data[pe_offset : pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature at 0x%X" % pe_offset)
        coff = pe_offset + 4
        (self.machine, section_count, _, _, _, optional_size, self.characteristics) = self._unpack(
            "<HHIIIHH", coff
        )
        opt = coff + 20
        (self.magic,) = self._unpack("<H", opt)
        if self.magic == 0x10B:
            directories_at, count_at = opt + 96, opt + 92
            (self.image_base,) = self._unpack("<I", opt + 28)
        elif self.magic == 0x20B:
            directories_at, count_at = opt + 112, opt + 108
            (self.image_base,) = self._unpack("<Q", opt + 24)
        else:
            raise PeError("unknown optional header magic 0x%X" % self.magic)
        # These fields sit at the same offsets in PE32 and PE32+.
        self.os_version = self._unpack("<HH", opt + 40)
        self.subsystem_version = self._unpack("<HH", opt + 48)
        (self.subsystem,) = self._unpack("<H", opt + 68)
        (directory_count,) = self._unpack("<I", count_at)
        self.directories = [
            self._unpack("<II", directories_at + 8 * i) for i in range(min(directory_count, 16))
        ]
        self.sections = []
        for i in range(section_count):
            fields = self._unpack("<8sIIII", opt + optional_size + 40 * i)
            (flags,) = self._unpack("<I", opt + optional_size + 40 * i + 36)
            name = fields[0].rstrip(b"\0").decode("latin-1")
            self.sections.append((name,) + fields[1:] + (flags,))

    def _unpack(self, fmt, offset):
        size = struct.calcsize(fmt)
        if offset < 0 or offset + size > len(self.data):
            raise PeError("read of %d bytes at file offset 0x%X lies outside the file" % (size, offset))
        return struct.unpack_from(fmt, self.data, offset)

    def section_of(self, rva):
        for section in self.sections:
            name, virtual_size, virtual_address, raw_size = section[:4]
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return section
        return None

    def read(self, rva, size):
        """Bytes of the loaded image at rva; what lies past a section's raw data reads as zeros."""
        section = self.section_of(rva)
        if section is None:
            raise PeError("RVA 0x%X lies in no section" % rva)
        _, _, virtual_address, raw_size, raw_offset, _ = section
        start = rva - virtual_address
        end = min(start + size, raw_size)
        chunk = self.data[raw_offset + start : raw_offset + end] if end > start else b""
        if raw_offset + end > len(self.data):
            raise PeError("section data at RVA 0x%X lies outside the file" % rva)
        return chunk + b"\0" * (size - len(chunk))

    def unpack(self, fmt, rva):
        return struct.unpack("<" + fmt, self.read(rva, struct.calcsize("<" + fmt)))

    def ascii_at(self, rva, limit=4096):
        raw = self.read(rva, limit)
        end = raw.find(b"\0")
        if end < 0:
            raise PeError("unterminated name at RVA 0x%X" % rva)
        return raw[:end].decode("latin-1")

    def directory(self, index):
        if index >= len(self.directories):
            return (0, 0)
        return self.directories[index]

    # Imports -----------------------------------------------------------------

    def imported_dlls(self):
        """Names of the DLLs in the import table, then those of the delay-load table, marked."""
        names = []
        rva, size = self.directory(DIR_IMPORT)
        if rva and size:
            while True:
                if len(names) > MAX_IMPORTED_DLLS:
                    raise PeError("import table has no end")
                original_thunk, _, _, name_rva, first_thunk = self.unpack("IIIII", rva)
                if not (original_thunk or name_rva or first_thunk):
                    break
                names.append(self.ascii_at(name_rva))
                rva += 20
        rva, size = self.directory(DIR_DELAY_IMPORT)
        if rva and size:
            while True:
                if len(names) > MAX_IMPORTED_DLLS:
                    raise PeError("delay-load table has no end")
                fields = self.unpack("IIIIIIII", rva)
                if not any(fields):
                    break
                # Descriptors without the RVA attribute (bit 0) hold virtual addresses.
                name_rva = fields[1] if fields[0] & 1 else fields[1] - self.image_base
                names.append(self.ascii_at(name_rva) + DELAY_MARK)
                rva += 32
        return names

    # Exports -----------------------------------------------------------------

    def exports(self):
        """The export directory as a dict, or None when the image has none."""
        rva, size = self.directory(DIR_EXPORT)
        if not rva or not size:
            return None
        (_, _, _, _, name_rva, base, function_count, name_count, functions_rva, names_rva, ordinals_rva) = (
            self.unpack("IIHHIIIIIII", rva)
        )
        if function_count > 0x10000 or name_count > function_count:
            raise PeError("export directory claims %d functions and %d names" % (function_count, name_count))
        functions = [self.unpack("I", functions_rva + 4 * i)[0] for i in range(function_count)]
        names = {}
        for i in range(name_count):
            (name_pointer,) = self.unpack("I", names_rva + 4 * i)
            (index,) = self.unpack("H", ordinals_rva + 2 * i)
            names[index] = self.ascii_at(name_pointer)
        entries = []
        for index, target in enumerate(functions):
            if target == 0:
                continue  # a gap in the ordinal range
            entries.append(
                {
                    "name": names.get(index),
                    "ordinal": base + index,
                    "rva": target,
                    "forwarded": rva <= target < rva + size,
                }
            )
        return {"module": self.ascii_at(name_rva) if name_rva else "", "base": base, "entries": entries}

    def is_code(self, rva):
        section = self.section_of(rva)
        return section is not None and bool(section[5] & IMAGE_SCN_MEM_EXECUTE)

    # Resources ---------------------------------------------------------------

    def resources(self):
        """Every resource as (type, name, language, bytes); ids are ints, names are strings."""
        root, size = self.directory(DIR_RESOURCE)
        if not root or not size:
            return []
        found = []

        def walk(offset, path, depth):
            if depth > 3:
                raise PeError("resource tree deeper than three levels")
            named, numbered = self.unpack("HH", root + offset + 12)
            for i in range(named + numbered):
                ident, target = self.unpack("II", root + offset + 16 + 8 * i)
                if ident & 0x80000000:
                    (length,) = self.unpack("H", root + (ident & 0x7FFFFFFF))
                    raw = self.read(root + (ident & 0x7FFFFFFF) + 2, 2 * length)
                    key = raw.decode("utf-16-le")
                else:
                    key = ident
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + [key], depth + 1)
                else:
                    data_rva, data_size, _, _ = self.unpack("IIII", root + target)
                    entry = (path + [key] + [None, None, None])[:3]
                    found.append((entry[0], entry[1], entry[2], self.read(data_rva, data_size)))

        walk(0, [], 1)
        return found


# Version resource ------------------------------------------------------------


def parse_version_block(data, offset=0):
    """One VS_VERSIONINFO-style block: (key, value bytes, type, children).

    wValueLength counts characters for text values and bytes for binary ones,
    and resource compilers disagree about the terminating null, so a text
    value is taken as everything up to the first child or the block's end.
    """
    if offset + 6 > len(data):
        raise PeError("version block at 0x%X is cut off" % offset)
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    if length < 6 or end > len(data):
        raise PeError("version block at 0x%X has a bad length %d" % (offset, length))
    key_end = offset + 6
    while key_end + 1 < end and data[key_end : key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6 : key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    if value_type == 1:
        value_end = end if value_length else value_start
        text = data[value_start:value_end].decode("utf-16-le", errors="replace")
        value = text.split("\0", 1)[0]
        children_start = end if value_length else value_start
    else:
        value = data[value_start : value_start + value_length]
        children_start = (value_start + value_length + 3) & ~3
    children = []
    child = children_start
    while child + 6 <= end:
        (child_length,) = struct.unpack_from("<H", data, child)
        if child_length == 0:
            break
        children.append(parse_version_block(data, child))
        child = (child + child_length + 3) & ~3
    return key, value, value_type, children


def read_version_info(data):
    """The fixed part, string tables and translations of a version resource."""
    key, value, _, children = parse_version_block(data)
    if key != "VS_VERSION_INFO":
        raise PeError("version resource key is %r" % key)
    if len(value) < 52:
        raise PeError("VS_FIXEDFILEINFO is %d bytes long" % len(value))
    fixed = struct.unpack_from("<13I", value)
    if fixed[0] != VS_FIXEDFILEINFO_SIGNATURE:
        raise PeError("VS_FIXEDFILEINFO signature is 0x%08X" % fixed[0])
    tables = {}
    translations = []
    for child_key, _, _, grandchildren in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, strings in grandchildren:
                tables[table_key.upper()] = {name: text for name, text, _, _ in strings}
        elif child_key == "VarFileInfo":
            for var_key, var_value, _, _ in grandchildren:
                if var_key == "Translation":
                    for i in range(0, len(var_value) - 3, 4):
                        translations.append(struct.unpack_from("<HH", var_value, i))
    return {
        "file_version": (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF),
        "product_version": (fixed[4] >> 16, fixed[4] & 0xFFFF, fixed[5] >> 16, fixed[5] & 0xFFFF),
        "flags_mask": fixed[6],
        "flags": fixed[7],
        "os": fixed[8],
        "type": fixed[9],
        "subtype": fixed[10],
        "date": (fixed[11] << 32) | fixed[12],
        "tables": tables,
        "translations": translations,
    }


def execution_level(manifest):
    """The level and uiAccess attributes of requestedExecutionLevel in a manifest.

    Either is None when absent, both are when the manifest has no such element.
    """
    root = ElementTree.fromstring(manifest)
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel":
            return element.get("level"), element.get("uiAccess")
    return None, None


# Command line ----------------------------------------------------------------


def version_pair(text):
    parts = text.split(".")
    if len(parts) != 2 or not all(p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError("expected MAJOR.MINOR, got %r" % text)
    return tuple(int(p) for p in parts)


def four_part_version(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and int(p) <= 0xFFFF for p in parts):
        raise argparse.ArgumentTypeError("expected A.B.C.D, got %r" % text)
    return tuple(int(p) for p in parts)


def number(text):
    return int(text, 0)


def name_list(text):
    return [name.strip() for name in text.split(",") if name.strip()]


def export_list(text):
    exports = []
    for item in name_list(text):
        name, at, ordinal = item.rpartition("@")
        if not at or not name or not ordinal.isdigit():
            raise argparse.ArgumentTypeError("expected Name@ordinal, got %r" % item)
        exports.append((name, int(ordinal)))
    return exports


def translation_list(text):
    pairs = []
    for item in name_list(text):
        language, colon, code_page = item.partition(":")
        try:
            pairs.append((int(language, 16), int(code_page, 16)))
        except ValueError:
            colon = ""
        if not colon:
            raise argparse.ArgumentTypeError("expected LANGUAGE:CODEPAGE in hex (0411:04B0), got %r" % item)
    return pairs


def string_table_list(text):
    keys = [item.upper() for item in name_list(text)]
    for key in keys:
        if len(key) != 8 or any(c not in "0123456789ABCDEF" for c in key):
            raise argparse.ArgumentTypeError("expected 8 hex digits, e.g. 041104B0, got %r" % key)
    return keys


def key_value(text):
    key, equals, value = text.partition("=")
    if not equals or not key:
        raise argparse.ArgumentTypeError("expected Key=Value, got %r" % text)
    return key, value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Check facts about a PE file without running it.")
    parser.add_argument("file", help="the DLL or EXE to check")
    header = parser.add_argument_group("headers")
    header.add_argument("--machine", choices=sorted(MACHINES))
    kind = header.add_mutually_exclusive_group()
    kind.add_argument("--pe32plus", dest="format", action="store_const", const="PE32+")
    kind.add_argument("--pe32", dest="format", action="store_const", const="PE32")
    role = header.add_mutually_exclusive_group()
    role.add_argument("--dll", dest="role", action="store_const", const="DLL")
    role.add_argument("--exe", dest="role", action="store_const", const="EXE")
    header.add_argument("--subsystem", choices=sorted(SUBSYSTEMS))
    header.add_argument("--os-version", type=version_pair, metavar="MAJOR.MINOR")
    header.add_argument("--subsystem-version", type=version_pair, metavar="MAJOR.MINOR")
    linkage = parser.add_argument_group("imports and exports")
    linkage.add_argument(
        "--imports", type=name_list, metavar="A.dll,B.dll", help="exact set of imported DLLs, any case"
    )
    linkage.add_argument(
        "--exports",
        type=export_list,
        metavar="Name@1,...",
        help="exact set of exports; also: ordinal base 1, names in alphabetical order "
        "numbered 1..N, every export a function (no data, no forwarders)",
    )
    linkage.add_argument(
        "--ordinals-as-listed",
        action="store_true",
        help="with --exports: the ordinals given need not follow the names' alphabetical order",
    )
    linkage.add_argument("--export-name", metavar="NAME", help="module name in the export directory")
    version = parser.add_argument_group("version resource (any of these requires one)")
    version.add_argument("--version-resource", action="store_true", help="a well-formed version resource")
    version.add_argument("--file-version", type=four_part_version, metavar="A.B.C.D")
    version.add_argument("--product-version", type=four_part_version, metavar="A.B.C.D")
    version.add_argument("--file-flags-mask", type=number)
    version.add_argument("--file-flags", type=number)
    version.add_argument("--file-os", type=number)
    version.add_argument("--file-type", choices=sorted(FILE_TYPES, key=FILE_TYPES.get))
    version.add_argument("--file-subtype", type=number)
    version.add_argument("--file-date", type=number)
    version.add_argument(
        "--string-tables",
        type=string_table_list,
        metavar="041104B0,...",
        help="exact set of StringFileInfo tables (language and code page, 8 hex digits each)",
    )
    version.add_argument(
        "--translations",
        type=translation_list,
        metavar="0411:04B0,...",
        help="exact set of VarFileInfo Translation entries (language:code page, in hex)",
    )
    version.add_argument(
        "--version-string", type=key_value, action="append", default=[], metavar="KEY=VALUE"
    )
    version.add_argument(
        "--version-string-set", action="append", default=[], metavar="KEY", help="string present, not empty"
    )
    manifest = parser.add_argument_group("manifest (any of these requires exactly one)")
    manifest.add_argument("--manifest-id", type=number, metavar="ID", help="resource id of the manifest")
    manifest.add_argument(
        "--execution-level", metavar="LEVEL", help="level attribute of requestedExecutionLevel"
    )
    manifest.add_argument(
        "--ui-access",
        choices=["true", "false"],
        help="uiAccess attribute of requestedExecutionLevel (an absent attribute fails)",
    )
    return parser.parse_args(argv)


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail):
        print("%s %s: %s" % ("PASS" if ok else "FAIL", name, detail))
        if ok:
            self.passed += 1
        else:
            self.failed += 1

    def expect(self, name, expected, actual, show=str):
        if expected == actual:
            self.check(name, True, show(actual))
        else:
            self.check(name, False, "expected %s, found %s" % (show(expected), show(actual)))


def dotted(parts):
    return ".".join(str(p) for p in parts)


def hex32(value):
    return "0x%X" % value


def check_headers(pe, args, report):
    if args.machine:
        names = {code: name for name, code in MACHINES.items()}
        report.expect(
            "machine", MACHINES[args.machine], pe.machine, lambda m: names.get(m, "0x%04X" % m)
        )
    if args.format:
        report.expect("format", args.format, {0x10B: "PE32", 0x20B: "PE32+"}[pe.magic])
    if args.role:
        if not pe.characteristics & IMAGE_FILE_EXECUTABLE_IMAGE:
            role = "not an executable image"
        else:
            role = "DLL" if pe.characteristics & IMAGE_FILE_DLL else "EXE"
        report.expect("image kind", args.role, role)
    if args.subsystem:
        names = {code: name for name, code in SUBSYSTEMS.items()}
        report.expect("subsystem", SUBSYSTEMS[args.subsystem], pe.subsystem, lambda s: names.get(s, str(s)))
    if args.os_version:
        report.expect("os version", args.os_version, pe.os_version, dotted)
    if args.subsystem_version:
        report.expect("subsystem version", args.subsystem_version, pe.subsystem_version, dotted)


def check_imports(pe, args, report):
    if args.imports is None:
        return
    found = pe.imported_dlls()
    show = lambda names: ", ".join(sorted(set(names), key=str.lower)) or "(none)"
    # A delay-loaded DLL is needed at run time all the same, so it counts as an import.
    plain = {n[: -len(DELAY_MARK)] if n.endswith(DELAY_MARK) else n for n in found}
    if {n.lower() for n in args.imports} == {n.lower() for n in plain}:
        report.check("imports", True, show(found))
    else:
        report.check("imports", False, "expected %s, found %s" % (show(args.imports), show(found)))


def check_exports(pe, args, report):
    if args.exports is None and args.export_name is None:
        return
    directory = pe.exports()
    if directory is None:
        if args.exports is not None:
            report.expect("exports", sorted(args.exports), [], format_exports)
        if args.export_name is not None:
            detail = "expected %s, found no export directory" % args.export_name
            report.check("export module name", False, detail)
        return
    entries = directory["entries"]
    if args.exports is not None:
        found = sorted((e["name"] or "#%d" % e["ordinal"], e["ordinal"]) for e in entries)
        report.expect("exports", sorted(args.exports), found, format_exports)
        if args.exports:
            report.expect("export ordinal base", 1, directory["base"])
            by_name = sorted((e for e in entries if e["name"]), key=lambda e: e["name"].encode())
            order = [(e["name"], e["ordinal"]) for e in by_name]
            wanted = [(e["name"], directory["base"] + i) for i, e in enumerate(by_name)]
            if not args.ordinals_as_listed:
                report.expect("export ordinals follow name order", wanted, order, format_exports)
        not_code = [
            (e["name"] or "#%d" % e["ordinal"]) + (" (forwarded)" if e["forwarded"] else " (data)")
            for e in entries
            if e["forwarded"] or not pe.is_code(e["rva"])
        ]
        report.check(
            "exports are functions",
            not not_code,
            "every export lies in an executable section" if not not_code else ", ".join(not_code),
        )
    if args.export_name is not None:
        report.expect("export module name", args.export_name, directory["module"])


def format_exports(exports):
    return ", ".join("%s@%d" % pair for pair in exports) or "(none)"


def wants_version(args):
    return (
        args.version_resource
        or args.string_tables is not None
        or args.translations is not None
        or args.version_string
        or args.version_string_set
        or any(
            getattr(args, field) is not None
            for field in (
                "file_version",
                "product_version",
                "file_flags_mask",
                "file_flags",
                "file_os",
                "file_type",
                "file_subtype",
                "file_date",
            )
        )
    )


def check_version(pe, args, report):
    if not wants_version(args):
        return
    blocks = [data for kind, _, _, data in pe.resources() if kind == RT_VERSION]
    if len(blocks) != 1:
        report.check("version resource", False, "expected one RT_VERSION resource, found %d" % len(blocks))
        return
    try:
        info = read_version_info(blocks[0])
    except (PeError, struct.error, UnicodeDecodeError) as error:
        report.check("version resource", False, "malformed: %s" % error)
        return
    report.check("version resource", True, "one well-formed VS_VERSION_INFO")
    fixed = [
        ("file version", args.file_version, info["file_version"], dotted),
        ("product version", args.product_version, info["product_version"], dotted),
        ("file flags mask", args.file_flags_mask, info["flags_mask"], hex32),
        ("file flags", args.file_flags, info["flags"], hex32),
        ("file os", args.file_os, info["os"], hex32),
        ("file subtype", args.file_subtype, info["subtype"], hex32),
        ("file date", args.file_date, info["date"], hex32),
    ]
    for name, expected, actual, show in fixed:
        if expected is not None:
            report.expect(name, expected, actual, show)
    if args.file_type is not None:
        names = {code: name for name, code in FILE_TYPES.items()}
        report.expect("file type", FILE_TYPES[args.file_type], info["type"], lambda t: names.get(t, str(t)))
    if args.string_tables is not None:
        show_keys = lambda keys: ", ".join(keys) or "(none)"
        report.expect("string tables", sorted(args.string_tables), sorted(info["tables"]), show_keys)
    if args.translations is not None:
        show_pairs = lambda pairs: ", ".join("%04X:%04X" % p for p in pairs) or "(none)"
        report.expect("translations", sorted(args.translations), sorted(info["translations"]), show_pairs)
    strings = {}
    for table in info["tables"].values():
        strings.update(table)
    for key, value in args.version_string:
        actual = strings.get(key)
        show = lambda v: "(missing)" if v is None else '"%s"' % v
        report.expect("version string %s" % key, value, actual, show)
    for key in args.version_string_set:
        actual = strings.get(key)
        report.check(
            "version string %s" % key,
            bool(actual),
            '"%s"' % actual if actual else ("empty" if actual is not None else "missing"),
        )


def check_manifest(pe, args, report):
    wanted = [
        (name, expected)
        for name, expected in (
            ("manifest id", args.manifest_id),
            ("execution level", args.execution_level),
            ("uiAccess", args.ui_access),
        )
        if expected is not None
    ]
    if not wanted:
        return
    manifests = [(ident, data) for kind, ident, _, data in pe.resources() if kind == RT_MANIFEST]
    if len(manifests) != 1:
        # Each asked-for fact fails on its own line, so that every reason shows.
        for name, _ in wanted:
            report.check(name, False, "expected one manifest resource, found %d" % len(manifests))
        return
    ident, data = manifests[0]
    if args.manifest_id is not None:
        report.expect("manifest id", args.manifest_id, ident)
    try:
        attributes = dict(zip(("execution level", "uiAccess"), execution_level(data)))
    except ElementTree.ParseError as error:
        attributes = None
        problem = "manifest is not well-formed XML: %s" % error
    for name, expected in wanted:
        if name == "manifest id":
            continue
        if attributes is None:
            report.check(name, False, problem)
        else:
            report.expect(name, expected, attributes[name], lambda v: "(none)" if v is None else v)


def main(argv):
    args = parse_arguments(argv)
    report = Report()
    try:
        with open(args.file, "rb") as handle:
            pe = PeFile(handle.read())
    except (OSError, PeError) as error:
        report.check("PE file", False, "%s: %s" % (args.file, error))
        pe = None
    if pe is not None:
        for check in (check_headers, check_imports, check_exports, check_version, check_manifest):
            try:
                check(pe, args, report)
            except (PeError, struct.error, UnicodeDecodeError) as error:
                report.check(check.__name__.replace("check_", ""), False, "unreadable: %s" % error)
    print("%d passed, %d failed" % (report.passed, report.failed))
    return 1 if report.failed or not report.passed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
