#!/usr/bin/python3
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

and for a signed file beside the file as it was before signing (scripts/sign.sh keeps it):

  pe_check.py tobrelio.dll --signed --same-as unsigned/tobrelio.dll

A delay-loaded DLL counts as an import, so an exact --imports set also rules
out delay-loaded DLLs other than those named.

The PE structures are read with pefile (Debian: python3-pefile; run this
with /usr/bin/python3, which sees Debian's Python packages).

A new fact is one argument in parse_arguments and one report.check or
report.expect call in a check_* function (or a new check_* function listed
in main).
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

MACHINES = {"i386": 0x014C, "x86_64": 0x8664, "arm64": 0xAA64}
SUBSYSTEMS = {"native": 1, "windows": 2, "console": 3}
FILE_TYPES = {"unknown": 0, "app": 1, "dll": 2, "drv": 3, "font": 4, "vxd": 5, "static-lib": 7}

IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_DLL = 0x2000
IMAGE_SCN_MEM_EXECUTE = 0x20000000

RT_VERSION, RT_MANIFEST = 16, 24
IMAGE_DIRECTORY_ENTRY_SECURITY = 4
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD
DELAY_MARK = " (delay-loaded)"


class PeError(Exception):
    """The file is not a PE image, or a table the checks need cannot be read."""


def text(raw):
    return raw.decode("latin-1") if isinstance(raw, bytes) else str(raw)


class PeFile:
    """The parts of a PE image that the checks look at, read by pefile."""

    def __init__(self, data):
        try:
            self.pe = pefile.PE(data=data, fast_load=False)
        except pefile.PEFormatError as error:
            raise PeError(error.value) from None
        header, optional = self.pe.FILE_HEADER, self.pe.OPTIONAL_HEADER
        self.machine = header.Machine
        self.characteristics = header.Characteristics
        self.magic = optional.Magic
        self.subsystem = optional.Subsystem
        self.os_version = (optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion)
        self.subsystem_version = (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion)

    def imported_dlls(self):
        """Names of the DLLs in the import table, then those of the delay-load table, marked."""
        names = [text(entry.dll) for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]
        names += [text(entry.dll) + DELAY_MARK for entry in getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
        return names

    def imported_functions(self):
        """Every import as (DLL, name or "#ordinal"), delay-loaded ones marked, in table order."""
        found = []
        for entries, mark in (
            (getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []), ""),
            (getattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []), DELAY_MARK),
        ):
            for entry in entries:
                for symbol in entry.imports:
                    what = text(symbol.name) if symbol.name is not None else "#%d" % symbol.ordinal
                    found.append((text(entry.dll) + mark, what))
        return found

    def certificates(self):
        """The WIN_CERTIFICATE records of the attribute certificate table, as (revision, type, length)."""
        directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
        data = self.pe.__data__
        found, offset, end = [], directory.VirtualAddress, directory.VirtualAddress + directory.Size
        while directory.Size and offset + 8 <= end:
            length, revision, kind = struct.unpack_from("<IHH", data, offset)
            if length < 8 or offset + length > len(data):
                raise PeError("certificate record of %d bytes at offset %d" % (length, offset))
            found.append((revision, kind, length))
            offset += (length + 7) & ~7
        return found

    def unsigned_image(self):
        """The bytes a signature leaves alone: the file up to its certificate table, with the
        checksum and the certificate table's directory entry (which signing sets) zeroed."""
        data = bytearray(self.pe.__data__)
        directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
        if directory.Size:
            del data[directory.VirtualAddress :]
        checksum = self.pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
        data[checksum : checksum + 4] = bytes(4)
        entry = directory.get_file_offset()
        data[entry : entry + 8] = bytes(8)
        # The table starts on an 8-byte boundary: signing may have padded the file with zeros.
        return bytes(data).rstrip(b"\0")

    def exports(self):
        """The export directory as a dict, or None when the image has none."""
        directory = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        if directory is None:
            return None
        entries = [
            {
                "name": text(symbol.name) if symbol.name is not None else None,
                "ordinal": symbol.ordinal,
                "rva": symbol.address,
                "forwarded": symbol.forwarder is not None,
            }
            for symbol in directory.symbols
            if symbol.address  # zero: a gap in the ordinal range
        ]
        module = text(directory.name) if directory.name else ""
        return {"module": module, "base": directory.struct.Base, "entries": entries}

    def is_code(self, rva):
        section = self.pe.get_section_by_rva(rva)
        return section is not None and bool(section.Characteristics & IMAGE_SCN_MEM_EXECUTE)

    def resources(self):
        """Every resource as (type, name, language, bytes); ids are ints, names are strings."""
        found = []

        def key(entry):
            return str(entry.name) if entry.name is not None else entry.id

        def walk(entries, path):
            for entry in entries:
                if len(path) > 2:
                    raise PeError("resource tree deeper than three levels")
                if hasattr(entry, "directory"):
                    walk(entry.directory.entries, path + [key(entry)])
                elif hasattr(entry, "data"):
                    place = (path + [key(entry)] + [None, None, None])[:3]
                    data = self.pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size)
                    found.append((place[0], place[1], place[2], data))

        walk(getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None) and self.pe.DIRECTORY_ENTRY_RESOURCE.entries or [], [])
        return found

    def version_info(self):
        """The fixed part, string tables and translations of the version resource, as pefile reads it."""
        fixed_parts = getattr(self.pe, "VS_FIXEDFILEINFO", None)
        if not fixed_parts:
            raise PeError("no VS_FIXEDFILEINFO could be read")
        fixed = fixed_parts[0]
        if fixed.Signature != VS_FIXEDFILEINFO_SIGNATURE:
            raise PeError("VS_FIXEDFILEINFO signature is 0x%08X" % fixed.Signature)
        tables = {}
        translations = []
        for block in [entry for group in getattr(self.pe, "FileInfo", []) for entry in group]:
            if block.Key == b"StringFileInfo":
                for table in block.StringTable:
                    strings = {k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()}
                    tables[table.LangID.decode("latin-1").upper()] = strings
            elif block.Key == b"VarFileInfo":
                for var in block.Var:
                    if b"Translation" in var.entry:
                        translations += self.translation_pairs(var)
        return {
            "file_version": split_version(fixed.FileVersionMS, fixed.FileVersionLS),
            "product_version": split_version(fixed.ProductVersionMS, fixed.ProductVersionLS),
            "flags_mask": fixed.FileFlagsMask,
            "flags": fixed.FileFlags,
            "os": fixed.FileOS,
            "type": fixed.FileType,
            "subtype": fixed.FileSubtype,
            "date": (fixed.FileDateMS << 32) | fixed.FileDateLS,
            "tables": tables,
            "translations": translations,
        }

    def translation_pairs(self, var):
        # pefile keeps only the last language/code page pair of a Translation
        # value; every pair counts here, so they are read from the value itself,
        # which follows the key "Translation" and its null, aligned to 4 bytes.
        start = var.get_file_offset() + var.sizeof() + 2 * (len("Translation") + 1)
        start = (start + 3) & ~3
        value = self.pe.__data__[start : start + var.ValueLength]
        if len(value) != var.ValueLength or var.ValueLength % 4:
            raise PeError("Translation value of %d bytes" % var.ValueLength)
        return [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]


def split_version(most, least):
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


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
    signature = parser.add_argument_group("signature")
    signature.add_argument(
        "--signed", action="store_true", help="an Authenticode signature (PKCS#7 signed data) is attached"
    )
    signature.add_argument(
        "--same-as",
        metavar="UNSIGNED",
        help="the file is UNSIGNED with a signature added: the same imports, exports and version "
        "resource, and the same bytes apart from the signature, the checksum and their directory entry",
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
        info = pe.version_info()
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


def check_signature(pe, args, report):
    if args.signed:
        certificates = pe.certificates()
        signed = [c for c in certificates if c[1] == WIN_CERT_TYPE_PKCS_SIGNED_DATA]
        report.check(
            "signed",
            len(signed) == 1,
            "%d PKCS#7 signed data record(s) among %d certificate record(s)" % (len(signed), len(certificates)),
        )
    if args.same_as is None:
        return
    with open(args.same_as, "rb") as handle:
        before = PeFile(handle.read())
    name = " as in %s" % args.same_as
    show_count = lambda items: "%d entries" % len(items)
    report.expect("imports" + name, before.imported_functions(), pe.imported_functions(), show_count)
    show_exports = lambda exports: "(none)" if exports is None else show_count(exports["entries"])
    report.expect("exports" + name, before.exports(), pe.exports(), show_exports)
    # install.exe has none: then neither may the signed file.
    version = lambda image: image.version_info() if any(r[0] == RT_VERSION for r in image.resources()) else None
    was, now = version(before), version(pe)
    if was == now:
        report.check("version resource" + name, True, "(none)" if now is None else dotted(now["file_version"]))
    elif was is None or now is None:
        report.check("version resource" + name, False, "expected %s, found %s" % (
            "none" if was is None else "one", "none" if now is None else "one"))
    else:
        differ = sorted(field for field in was if was[field] != now[field])
        report.check("version resource" + name, False, "differs in " + ", ".join(differ))
    image, unsigned = pe.unsigned_image(), before.unsigned_image()
    if image == unsigned:
        report.check("bytes" + name, True, "%d bytes apart from the signature" % len(image))
    else:
        first = next((i for i, (a, b) in enumerate(zip(image, unsigned)) if a != b), min(len(image), len(unsigned)))
        report.check("bytes" + name, False, "differ from byte %d" % first)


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
        for check in (check_headers, check_imports, check_exports, check_version, check_manifest, check_signature):
            try:
                check(pe, args, report)
            except (OSError, PeError, struct.error, UnicodeDecodeError) as error:
                report.check(check.__name__.replace("check_", ""), False, "unreadable: %s" % error)
    print("%d passed, %d failed" % (report.passed, report.failed))
    return 1 if report.failed or not report.passed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
