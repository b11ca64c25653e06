"""The Linux wheel: name, tag, file list, metadata, and the simulated library in it.

The files come from the environment: TOBRELIO_LINUX_WHEEL, TOBRELIO_SDIST of
the same build, and TOBRELIO_SIM_LIBRARY, the libtobrelio-sim.so that build
made (ctest sets them).
"""

from __future__ import annotations

import email
import re
import struct
import subprocess
import tarfile
import tempfile
from typing import Dict

import pytest

from dist_files import assert_record_matches, built_file, read_wheel

VERSION = "5.0.0"
SOURCES = {"__init__.py", "_board.py", "_calls.py", "_library.py", "_status.py", "remote.py", "sim.py", "py.typed"}
SIM_LIBRARY = "libtobrelio-sim.so"


WHEEL, SDIST, BUILT_LIBRARY = built_file("TOBRELIO_LINUX_WHEEL"), built_file("TOBRELIO_SDIST"), built_file("TOBRELIO_SIM_LIBRARY")
DIST_INFO = f"tobrelio-{VERSION}.dist-info"


@pytest.fixture(scope="module")
def wheel() -> Dict[str, bytes]:
    return read_wheel(WHEEL)


def test_wheel_name_and_tag(wheel: Dict[str, bytes]) -> None:
    assert WHEEL.name == f"tobrelio-{VERSION}-py3-none-linux_x86_64.whl"
    tags = email.message_from_bytes(wheel[f"{DIST_INFO}/WHEEL"])
    assert tags.get_all("Tag") == ["py3-none-linux_x86_64"]
    assert tags["Root-Is-Purelib"] == "true"


def test_wheel_file_list(wheel: Dict[str, bytes]) -> None:
    expected = {f"tobrelio/{name}" for name in SOURCES | {SIM_LIBRARY}}
    expected |= {f"{DIST_INFO}/{name}" for name in ("LICENSE", "METADATA", "WHEEL", "top_level.txt", "RECORD")}
    assert set(wheel) == expected


def test_wheel_record_matches_its_files(wheel: Dict[str, bytes]) -> None:
    assert_record_matches(wheel, DIST_INFO)


def test_wheel_metadata_says_linux_means_simulated_boards(wheel: Dict[str, bytes]) -> None:
    metadata = email.message_from_bytes(wheel[f"{DIST_INFO}/METADATA"])
    assert metadata["Name"] == "tobrelio"
    assert metadata["Version"] == VERSION
    assert "Operating System :: POSIX :: Linux" in metadata.get_all("Classifier")
    description = " ".join(metadata.get_payload().split())
    assert "## On Linux: simulated boards only" in description
    assert "on Linux the package drives simulated boards only" in description
    assert "libtobrelio-sim.so" in description


def _readelf(library: bytes, *options: str) -> str:
    with tempfile.NamedTemporaryFile(suffix=".so") as copy:
        copy.write(library)
        copy.flush()
        return subprocess.run(["readelf", "-W", *options, copy.name], capture_output=True, text=True,
                              check=True).stdout


def _build_id(notes: str) -> str:
    [build_id] = re.findall(r"Build ID: ([0-9a-f]+)", notes)
    return build_id


# The newest symbol versions the library may ask for, so that it loads on
# RHEL 9, Ubuntu 22.04, Debian 12 and later (glibc 2.34, GCC 11's libstdc++).
NEWEST = {"GLIBC": (2, 34), "GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13)}


def test_wheel_carries_the_simulated_library_of_this_build(wheel: Dict[str, bytes]) -> None:
    library = wheel[f"tobrelio/{SIM_LIBRARY}"]
    # ELFCLASS64, little-endian, a shared object (ET_DYN) for x86-64 (EM_X86_64).
    assert library[:6] == b"\x7fELF\x02\x01"
    assert struct.unpack("<HH", library[16:20]) == (3, 62)
    # The library this tree built, without its debug information.
    assert _build_id(_readelf(library, "-n")) == _build_id(_readelf(BUILT_LIBRARY.read_bytes(), "-n"))
    sections = _readelf(library, "-S")
    assert ".dynsym" in sections
    assert ".debug_info" not in sections and ".symtab" not in sections
    dynamic = _readelf(library, "-d")
    assert re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", dynamic) == [f"{SIM_LIBRARY}.{VERSION.split('.')[0]}"]
    assert not re.search(r"\((RPATH|RUNPATH)\)", dynamic)


def test_wheel_library_needs_only_what_current_linux_systems_have(wheel: Dict[str, bytes]) -> None:
    library = wheel[f"tobrelio/{SIM_LIBRARY}"]
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", _readelf(library, "-d")))
    assert "libc.so.6" in needed
    assert needed <= {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"}
    versions = set(re.findall(r"\b(GLIBC|GLIBCXX|CXXABI)_([0-9.]+)\b", _readelf(library, "-V")))
    assert ("GLIBC", "2.2.5") in versions  # the versions are there to be read
    too_new = [f"{name}_{number}" for name, number in versions
               if tuple(int(part) for part in number.split(".")) > NEWEST[name]]
    assert not too_new


def test_sdist_carries_no_library_and_the_same_readme(wheel: Dict[str, bytes]) -> None:
    with tarfile.open(SDIST) as archive:
        names = [member.name for member in archive.getmembers() if member.isfile()]
        root = f"tobrelio-{VERSION}/"
        readme = archive.extractfile(root + "README.md").read().decode()
        for name in SOURCES:
            assert archive.extractfile(f"{root}tobrelio/{name}").read() == wheel[f"tobrelio/{name}"], name
    assert not [name for name in names if re.search(r"\.(so|dll)(\.|$)", name)]
    # The sdist's README tells a Linux user where the simulated library comes from.
    assert f"tobrelio-{VERSION}-linux-x86_64.tar.gz" in readme
    assert "lib/libtobrelio-sim.so" in readme
