#!/usr/bin/env python3
"""Checks Tobrelio.<version>.nupkg: its file list, its metadata, the packaging
parts NuGet reads, the managed assembly, and that the native library is the
real 64-bit tobrelio.dll with its six exports and its WinUSB imports.

  check_nupkg.py PACKAGE --version 5.0.0 [--native-dll tobrelio.dll] [--assembly Tobrelio.dll]

--native-dll and --assembly name the built files that the package must carry
byte for byte. One line per check; exit status 1 when any failed.
"""

import argparse
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

NUSPEC = "{http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd}"
CONTENT_TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
RELATIONSHIPS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
MANIFEST_RELATIONSHIP = "http://schemas.microsoft.com/packaging/2010/07/manifest"

EXPORTS = ["Tobrel_Device_Close", "Tobrel_Device_Open", "Tobrel_EdgeRead", "Tobrel_EdgeSet", "Tobrel_Read",
           "Tobrel_Write", "Tobrel_Device_List"]
IMPORTS = {"KERNEL32.DLL", "SETUPAPI.DLL", "WINUSB.DLL"}
IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_FILE_MACHINE_I386 = 0x14C
COMIMAGE_FLAGS_ILONLY = 0x1
COMIMAGE_FLAGS_32BITREQUIRED = 0x2


class Checks:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def check(self, name, ok, detail):
        print("%s %s: %s" % ("PASS" if ok else "FAIL", name, detail))
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("package")
    parser.add_argument("--version", required=True)
    parser.add_argument("--native-dll")
    parser.add_argument("--assembly")
    args = parser.parse_args()
    c = Checks()

    with zipfile.ZipFile(args.package) as package:
        names = sorted(package.namelist())
        expected = sorted([
            "[Content_Types].xml",
            "_rels/.rels",
            "Tobrelio.nuspec",
            "lib/net462/Tobrelio.dll",
            "lib/net462/Tobrelio.xml",
            "package/services/metadata/core-properties/tobrelio.psmdcp",
            "runtimes/win-x64/native/tobrelio.dll",
        ])
        c.check("file list", names == expected, ", ".join(names))
        c.check("zip integrity", package.testzip() is None, "every entry reads back")
        read = {name: package.read(name) for name in names}

    # The nuspec NuGet finds through the manifest relationship.
    rels = ElementTree.fromstring(read.get("_rels/.rels", b"<none/>"))
    targets = [r.get("Target") for r in rels.iter(RELATIONSHIPS + "Relationship")
               if r.get("Type") == MANIFEST_RELATIONSHIP]
    c.check("manifest relationship", targets == ["/Tobrelio.nuspec"], repr(targets))
    for target in [r.get("Target") for r in rels.iter(RELATIONSHIPS + "Relationship")]:
        c.check("relationship target " + target, target.lstrip("/") in read, "in the package")

    types = ElementTree.fromstring(read.get("[Content_Types].xml", b"<none/>"))
    declared = {d.get("Extension").lower() for d in types.iter(CONTENT_TYPES + "Default")}
    needed = {name.rsplit(".", 1)[-1].lower() for name in names if name != "[Content_Types].xml"}
    c.check("content types", needed <= declared, "declared %s for %s" % (sorted(declared), sorted(needed)))

    metadata = ElementTree.fromstring(read.get("Tobrelio.nuspec", b"<none/>")).find(NUSPEC + "metadata")
    if c.check("nuspec", metadata is not None, "metadata in the 2013/05 namespace"):
        def meta(name):
            return (metadata.findtext(NUSPEC + name) or "").strip()

        c.check("id", meta("id") == "Tobrelio", meta("id"))
        c.check("version", meta("version") == args.version, meta("version"))
        c.check("authors", meta("authors") == "tobrelio developers", meta("authors"))
        license_element = metadata.find(NUSPEC + "license")
        c.check("license", license_element is not None and license_element.get("type") == "expression"
                and license_element.text == "MIT",
                "none" if license_element is None else ElementTree.tostring(license_element, encoding="unicode").strip())
        c.check("copyright", "tobrelio developers" in meta("copyright"), meta("copyright"))
        c.check("description", len(meta("description")) > 40, meta("description")[:60] + "...")
        groups = [g.get("targetFramework") for g in metadata.iter(NUSPEC + "group")]
        c.check("target framework", groups == [".NETFramework4.6.2"], repr(groups))

    # The managed assembly: IL only, for any processor.
    assembly = read.get("lib/net462/Tobrelio.dll")
    if assembly is not None:
        pe = pefile.PE(data=assembly)
        clr = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR"]]
        flags = pe.get_dword_at_rva(clr.VirtualAddress + 16) if clr.VirtualAddress else None
        c.check("assembly is IL for any processor",
                pe.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_I386 and flags is not None
                and flags & COMIMAGE_FLAGS_ILONLY and not flags & COMIMAGE_FLAGS_32BITREQUIRED,
                "machine 0x%X, CLR flags %s" % (pe.FILE_HEADER.Machine, flags))
        if args.assembly:
            with open(args.assembly, "rb") as f:
                c.check("assembly is the built one", f.read() == assembly, args.assembly)

    # The native library: the real 64-bit tobrelio.dll, not the simulated one.
    native = read.get("runtimes/win-x64/native/tobrelio.dll")
    if native is not None:
        pe = pefile.PE(data=native)
        c.check("native machine", pe.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_AMD64,
                "0x%X (AMD64 is 0x8664)" % pe.FILE_HEADER.Machine)
        c.check("native PE32+ DLL", pe.OPTIONAL_HEADER.Magic == 0x20B and pe.is_dll(),
                "magic 0x%X" % pe.OPTIONAL_HEADER.Magic)
        exports = sorted((e.name.decode(), e.ordinal) for e in getattr(pe, "DIRECTORY_ENTRY_EXPORT", None).symbols) \
            if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []
        c.check("native exports", exports == sorted((name, i + 1) for i, name in enumerate(EXPORTS)),
                ", ".join("%s@%d" % e for e in exports))
        imports = {i.dll.decode().upper() for i in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
        c.check("native imports", imports == IMPORTS, ", ".join(sorted(imports)))
        if args.native_dll:
            with open(args.native_dll, "rb") as f:
                c.check("native DLL is the built one", f.read() == native, args.native_dll)

    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
