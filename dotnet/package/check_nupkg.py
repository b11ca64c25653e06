#!/usr/bin/env python3
"""Checks Tobrelio.<version>.nupkg: its file list, its metadata, the packaging
parts NuGet reads, the managed assembly, that the native library is the real
64-bit tobrelio.dll with its seven exports and its WinUSB imports and the
simulated one has the control functions as well, and that
build/Tobrelio.targets copies one of them beside a .NET Framework program on
every build (the simulated one when TobrelioSimulated is true) and refuses to
build a 32-bit program (buildTransitive/Tobrelio.targets importing it).

  check_nupkg.py PACKAGE --version 5.0.0 [--native-dll tobrelio.dll] [--simulated-dll sim/tobrelio.dll]
                 [--assembly Tobrelio.Net.dll]

--native-dll, --simulated-dll and --assembly name the built files that the
package must carry byte for byte. One line per check; exit status 1 when any failed.
"""

import argparse
import posixpath
import re
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

NUSPEC = "{http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd}"
CONTENT_TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
RELATIONSHIPS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
MANIFEST_RELATIONSHIP = "http://schemas.microsoft.com/packaging/2010/07/manifest"
MSBUILD = "{http://schemas.microsoft.com/developer/msbuild/2003}"

PACKAGE_ID = "Tobrelio"
ASSEMBLY = "lib/net462/Tobrelio.Net.dll"
NATIVE = "runtimes/win-x64/native/tobrelio.dll"
SIMULATED = "simulated/win-x64/tobrelio.dll"
LINUX = "runtimes/linux-x64/native/libtobrelio.so"
DLLMAP = "lib/net462/Tobrelio.Net.dll.config"
BUILD_TARGETS = "build/%s.targets" % PACKAGE_ID
TRANSITIVE_TARGETS = "buildTransitive/%s.targets" % PACKAGE_ID

EXPORTS = ["Tobrel_Device_Close", "Tobrel_Device_Open", "Tobrel_EdgeRead", "Tobrel_EdgeSet", "Tobrel_Read",
           "Tobrel_Write", "Tobrel_Device_List"]
SIMULATED_EXPORTS = EXPORTS + ["TobrelSim_AddBoard", "TobrelSim_GetEdgeDetection", "TobrelSim_GetOutputs",
                               "TobrelSim_Replug", "TobrelSim_Reset", "TobrelSim_SetEdgeState", "TobrelSim_SetInputs",
                               "TobrelSim_Unplug"]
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


def in_package(targets_name, path):
    """A path written in a targets file, as the name of a file in the package."""
    folder = posixpath.dirname(targets_name)
    return posixpath.normpath(path.replace("$(MSBuildThisFileDirectory)", folder + "/").replace("\\", "/"))


def parse(c, read, name):
    try:
        return ElementTree.fromstring(read[name])
    except (KeyError, ElementTree.ParseError) as error:
        c.check(name + " is XML", False, repr(error))
        return None


def expand(text, properties):
    return re.sub(r"\$\((\w+)\)", lambda m: properties.get(m.group(1), ""), text or "")


def holds(condition, properties):
    """An MSBuild condition of the kind the targets use: comparisons of quoted
    strings, joined by 'and' or by 'or' (not both), compared without case."""
    text = expand(condition, properties).strip()
    if not text:
        return True
    joiners = set(re.findall(r"'\s+(and|or)\s+'", text))
    if len(joiners) > 1:
        raise ValueError("condition mixes 'and' and 'or': " + condition)
    results = []
    for comparison in re.split(r"(?<=')\s+(?:and|or)\s+(?=')", text):
        m = re.fullmatch(r"\s*'([^']*)'\s*(==|!=)\s*'([^']*)'\s*", comparison)
        if not m:
            raise ValueError("cannot read condition: " + condition)
        results.append((m.group(1).lower() == m.group(3).lower()) == (m.group(2) == "=="))
    return any(results) if joiners == {"or"} else all(results)


def copied(root, properties):
    """(item type, file in the package, Link, CopyToOutputDirectory) of every item the targets copy."""
    result = []
    for group in root.iter(MSBUILD + "ItemGroup"):
        if not holds(group.get("Condition"), properties):
            continue
        for item in group:
            mode = item.findtext(MSBUILD + "CopyToOutputDirectory") or ""
            if mode in ("Always", "PreserveNewest") and holds(item.get("Condition"), properties):
                result.append((item.tag.replace(MSBUILD, ""), in_package(BUILD_TARGETS, item.get("Include", "")),
                               item.findtext(MSBUILD + "Link"), mode))
    return result


def errors(root, properties):
    """The codes of the Error tasks that the targets' targets would run, each target evaluated on its own."""
    result = []
    for target in root.findall(MSBUILD + "Target"):
        props = dict(properties)
        if not holds(target.get("Condition"), props):
            continue
        for step in target:
            if step.tag == MSBUILD + "PropertyGroup":
                for prop in step:
                    if holds(prop.get("Condition"), props):
                        props[prop.tag.replace(MSBUILD, "")] = expand(prop.text, props)
            elif step.tag == MSBUILD + "Error" and holds(step.get("Condition"), props):
                result.append(step.get("Code") or "error")
    return result


# Built on Windows; on Linux (xbuild) OS is Unix.
FRAMEWORK = {"TargetFrameworkIdentifier": ".NETFramework", "OS": "Windows_NT"}
CORE = {"TargetFrameworkIdentifier": ".NETCoreApp", "OS": "Windows_NT"}
UNIX = {"OS": "Unix"}
# Projects whose process is 32-bit, and projects that load the 64-bit DLL.
THIRTY_TWO_BIT = [
    {"PlatformTarget": "x86", "OutputType": "Exe"},
    {"PlatformTarget": "x86", "OutputType": "Library"},
    {"PlatformTarget": "AnyCPU", "Prefer32Bit": "true", "OutputType": "Exe"},
    {"PlatformTarget": "", "Prefer32Bit": "true", "OutputType": "WinExe"},
    {"PlatformTarget": "ARM64", "OutputType": "Exe"},
]
SIXTY_FOUR_BIT = [
    {"PlatformTarget": "x64", "OutputType": "Exe"},
    {"PlatformTarget": "x64", "Prefer32Bit": "true", "OutputType": "Exe"},
    {"PlatformTarget": "AnyCPU", "OutputType": "Exe"},
    {"PlatformTarget": "", "OutputType": "Exe"},
    {"PlatformTarget": "AnyCPU", "Prefer32Bit": "true", "OutputType": "Library"},
]


def check_targets(c, read):
    """build/Tobrelio.targets copies the real DLL, or with TobrelioSimulated the
    simulated one, into a .NET Framework program's output folder as
    tobrelio.dll on every build, and fails the build of a 32-bit .NET Framework
    program; buildTransitive's imports it."""
    root = parse(c, read, BUILD_TARGETS)
    if root is not None:
        try:
            real = [copied(root, dict(FRAMEWORK, **extra)) for extra in ({}, {"TobrelioSimulated": "false"})]
            simulated = [copied(root, dict(FRAMEWORK, TobrelioSimulated=value)) for value in ("true", "True")]
            other = [copied(root, dict(CORE, **extra)) for extra in ({}, {"TobrelioSimulated": "true"})]
            refused = [(p, errors(root, dict(FRAMEWORK, **p))) for p in THIRTY_TWO_BIT]
            accepted = ([(p, errors(root, dict(FRAMEWORK, **p))) for p in SIXTY_FOUR_BIT]
                        + [(p, errors(root, dict(CORE, **p))) for p in THIRTY_TWO_BIT])
        except ValueError as error:
            c.check("targets conditions", False, str(error))
            return

        def copies_only(lists, path):
            return all(len(found) == 1 and found[0][1] == path and path in read and found[0][0] in ("None", "Content")
                       for found in lists)

        c.check("targets copies the native DLL", copies_only(real, NATIVE), repr(real))
        every_copy = [item for found in real + simulated for item in found]
        links = {item[2] for item in every_copy}
        c.check("targets copies it beside the program", links == {"tobrelio.dll"}, repr(sorted(links, key=str)))
        c.check("targets for .NET Framework only", other == [[], []], repr(other))
        c.check("targets copies the simulated DLL for TobrelioSimulated", copies_only(simulated, SIMULATED),
                repr(simulated))
        modes = {item[3] for item in every_copy}
        c.check("targets copies on every build", modes == {"Always"}, repr(sorted(modes)))
        on_linux = [sorted((item[1], item[2]) for item in copied(root, dict(FRAMEWORK, **UNIX, **extra)))
                    for extra in ({}, {"TobrelioSimulated": "false"})]
        linux_core = copied(root, dict(CORE, **UNIX))
        wanted = sorted([(NATIVE, "tobrelio.dll"), (LINUX, "libtobrelio.so"), (DLLMAP, "Tobrelio.Net.dll.config")])
        c.check("targets copies the Linux library and its dllmap on Linux",
                on_linux == [wanted, wanted] and LINUX in read and DLLMAP in read and linux_core == [],
                repr(on_linux + [linux_core]))
        c.check("targets refuse a 32-bit program", all(codes for _, codes in refused) and
                not any(codes for _, codes in accepted),
                "refuses %d of %d 32-bit .NET Framework projects, accepts %d of %d others"
                % (sum(1 for _, codes in refused if codes), len(refused),
                   sum(1 for _, codes in accepted if not codes), len(accepted)))
    root = parse(c, read, TRANSITIVE_TARGETS)
    if root is not None:
        imports = [in_package(TRANSITIVE_TARGETS, i.get("Project", "")) for i in root.iter(MSBUILD + "Import")]
        c.check("buildTransitive imports build", imports == [BUILD_TARGETS] and BUILD_TARGETS in read, repr(imports))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("package")
    parser.add_argument("--version", required=True)
    parser.add_argument("--native-dll")
    parser.add_argument("--simulated-dll")
    parser.add_argument("--assembly")
    parser.add_argument("--linux-library")
    args = parser.parse_args()
    c = Checks()

    with zipfile.ZipFile(args.package) as package:
        names = sorted(package.namelist())
        expected = sorted([
            "[Content_Types].xml",
            "_rels/.rels",
            "Tobrelio.nuspec",
            "README.md",
            ASSEMBLY,
            "lib/net462/Tobrelio.Net.xml",
            "package/services/metadata/core-properties/tobrelio.psmdcp",
            NATIVE,
            SIMULATED,
            LINUX,
            DLLMAP,
            BUILD_TARGETS,
            TRANSITIVE_TARGETS,
        ])
        c.check("file list", names == expected, ", ".join(names))
        # The assembly and the native DLL end up in one folder (a .NET Framework
        # program's, or a build for win-x64), where Windows ignores case.
        output = [posixpath.basename(n) for n in names if n.startswith(("lib/net462/", "runtimes/win-x64/native/"))]
        c.check("output file names", len({n.lower() for n in output}) == len(output),
                "differ in more than case: " + ", ".join(output))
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
        c.check("readme", meta("readme") == "README.md" and b"## Which runtimes it covers" in read.get("README.md", b""),
                meta("readme"))
        c.check("description", len(meta("description")) > 40, meta("description")[:60] + "...")
        c.check("description says x64", re.search(r"\bx64\b", meta("description")) is not None,
                "the DLLs load in 64-bit (x64) processes only")
        groups = [g.get("targetFramework") for g in metadata.iter(NUSPEC + "group")]
        c.check("target framework", groups == [".NETFramework4.6.2"], repr(groups))

    # The managed assembly: IL only, for any processor.
    assembly = read.get(ASSEMBLY)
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
    native = read.get(NATIVE)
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

    # The simulated library: 64-bit too, with the control functions of tobrelio_sim.h.
    simulated = read.get(SIMULATED)
    if simulated is not None:
        pe = pefile.PE(data=simulated)
        c.check("simulated machine", pe.FILE_HEADER.Machine == IMAGE_FILE_MACHINE_AMD64,
                "0x%X (AMD64 is 0x8664)" % pe.FILE_HEADER.Machine)
        exports = sorted((e.name.decode(), e.ordinal) for e in pe.DIRECTORY_ENTRY_EXPORT.symbols) \
            if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []
        c.check("simulated exports", exports == sorted((name, i + 1) for i, name in enumerate(SIMULATED_EXPORTS)),
                ", ".join("%s@%d" % e for e in exports))
        if args.simulated_dll:
            with open(args.simulated_dll, "rb") as f:
                c.check("simulated DLL is the built one", f.read() == simulated, args.simulated_dll)

    # The simulated library for Linux: a 64-bit x86-64 ELF shared object that
    # names the functions of both headers among its strings.
    linux = read.get(LINUX)
    if linux is not None:
        elf = linux[:4] == b"\x7fELF" and linux[4] == 2 and linux[5] == 1 and len(linux) > 20
        kind = (int.from_bytes(linux[16:18], "little"), int.from_bytes(linux[18:20], "little")) if elf else None
        c.check("Linux library is an x86-64 shared object", kind == (3, 62), repr(kind))
        missing = [name for name in SIMULATED_EXPORTS if name.encode() + b"\0" not in linux]
        c.check("Linux library has the simulated functions", not missing, "missing: " + ", ".join(missing))
        if args.linux_library:
            with open(args.linux_library, "rb") as f:
                c.check("Linux library is the built one", f.read() == linux, args.linux_library)
    # The dllmap Mono reads beside the assembly: "tobrelio" is libtobrelio.so on Linux.
    dllmap = parse(c, read, DLLMAP) if DLLMAP in read else None
    maps = [(m.get("dll"), m.get("os"), m.get("target")) for m in dllmap.iter("dllmap")] if dllmap is not None else []
    c.check("dllmap sends tobrelio to libtobrelio.so on Linux", maps == [("tobrelio", "linux", "libtobrelio.so")],
            repr(maps))

    check_targets(c, read)

    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
