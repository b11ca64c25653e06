#!/usr/bin/env python3
"""Static check of the shipped 32-bit install.exe, read straight from its PE file.

Checks: PE32 for i386; console subsystem; operating system and subsystem versions 5.1; an
application manifest (resource type 24) whose requestedExecutionLevel is level="asInvoker" with
uiAccess="false"; imports from KERNEL32.dll and msvcrt.dll and from no other DLL (delay-loaded
ones included). Prints one line per check and exits non-zero when any fails.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

MACHINE_I386 = 0x14C
MAGIC_PE32 = 0x10B
SUBSYSTEM_CONSOLE = 3
RT_MANIFEST = 24
DIRECTORY_IMPORT, DIRECTORY_RESOURCE, DIRECTORY_DELAY_IMPORT = 1, 2, 13
WANTED_IMPORTS = ["KERNEL32.dll", "msvcrt.dll"]


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != MAGIC_PE32:
            raise ValueError(f"optional header magic 0x{self.magic:X}, not PE32")
        self.os_version = struct.unpack_from("<HH", data, optional + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directory_count = struct.unpack_from("<I", data, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directory_count)]
        self.sections = []
        for i in range(sections):
            (_, virtual_size, virtual_address, raw_size, raw_pointer) = struct.unpack_from(
                "<8sIIII", data, optional + optional_size + 40 * i)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(self, rva):
        for virtual_address, size, raw_pointer in self.sections:
            if virtual_address <= rva < virtual_address + size:
                return raw_pointer + rva - virtual_address
        raise ValueError(f"RVA 0x{rva:X} lies in no section")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        names = []
        rva, _ = self.directory(DIRECTORY_IMPORT)
        while rva:
            descriptor = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if not any(descriptor):
                break
            names.append(self.c_string(descriptor[3]))
            rva += 20
        return names

    def delay_imports(self):
        names = []
        rva, _ = self.directory(DIRECTORY_DELAY_IMPORT)
        while rva:
            descriptor = struct.unpack_from("<8I", self.data, self.offset(rva))
            if not any(descriptor):
                break
            names.append(self.c_string(descriptor[1]))
            rva += 32
        return names

    def resources(self, type_id):
        """The data of every resource of `type_id`, as (id, language, bytes)."""
        base, _ = self.directory(DIRECTORY_RESOURCE)
        if not base:
            return []
        root = self.offset(base)

        def entries(directory_offset):
            named, numbered = struct.unpack_from("<HH", self.data, root + directory_offset + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, root + directory_offset + 16 + 8 * i)
                yield name, target

        found = []
        for type_name, type_target in entries(0):
            if type_name != type_id or not type_target & 0x80000000:
                continue
            for resource_id, id_target in entries(type_target & 0x7FFFFFFF):
                if not id_target & 0x80000000:
                    continue
                for language, data_entry in entries(id_target & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, root + data_entry)
                    start = self.offset(data_rva)
                    found.append((resource_id, language, self.data[start:start + size]))
        return found


def execution_level(manifest):
    """(level, uiAccess) of the manifest's requestedExecutionLevel, or None."""
    root = ElementTree.fromstring(manifest.decode("utf-8-sig"))
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel":
            return element.get("level"), element.get("uiAccess")
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: check_install_pe.py INSTALL.EXE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as file:
        pe = PeFile(file.read())
    failures = 0

    def check(ok, what, found):
        nonlocal failures
        print(f"{'ok' if ok else 'FAILED'}: {what} ({found})")
        failures += 0 if ok else 1

    check(pe.machine == MACHINE_I386, "PE32 for i386", f"machine 0x{pe.machine:X}")
    check(pe.subsystem == SUBSYSTEM_CONSOLE, "console subsystem", f"subsystem {pe.subsystem}")
    check(pe.os_version == (5, 1), "operating system version 5.1", "%d.%d" % pe.os_version)
    check(pe.subsystem_version == (5, 1), "subsystem version 5.1", "%d.%d" % pe.subsystem_version)

    manifests = pe.resources(RT_MANIFEST)
    check([m[0] for m in manifests] == [1], "one manifest resource with id 1",
          f"ids {[m[0] for m in manifests]}")
    level = execution_level(manifests[0][2]) if manifests else None
    check(level == ("asInvoker", "false"), 'requestedExecutionLevel level="asInvoker" uiAccess="false"',
          f"level and uiAccess {level}")

    imports = pe.imports()
    check(sorted(imports, key=str.lower) == sorted(WANTED_IMPORTS, key=str.lower),
          "imports " + " and ".join(WANTED_IMPORTS) + " only", f"imports {imports}")
    delay_imports = pe.delay_imports()
    check(not delay_imports, "no delay-loaded imports", f"delay-loaded {delay_imports}")

    print(f"{8 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
