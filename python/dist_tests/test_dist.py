"""The built wheel and sdist: names, file lists, metadata, and the real DLL in the wheel.

The files come from the environment: TOBRELIO_WHEEL, TOBRELIO_SDIST, and
TOBRELIO_REAL_DLL, the tobrelio.dll of the same build (ctest sets them).
"""

from __future__ import annotations

import email
import tarfile
from typing import Dict

import pefile
import pytest

from dist_files import assert_record_matches, built_file, read_wheel

VERSION = "5.0.0"
SOURCES = {"__init__.py", "_board.py", "_calls.py", "_library.py", "_status.py", "remote.py", "sim.py", "py.typed"}
EXPORTS = [
    (1, "Tobrel_Device_Close"),
    (2, "Tobrel_Device_Open"),
    (3, "Tobrel_EdgeRead"),
    (4, "Tobrel_EdgeSet"),
    (5, "Tobrel_Read"),
    (6, "Tobrel_Write"),
    (7, "Tobrel_Device_List"),
]


WHEEL, SDIST, REAL_DLL = built_file("TOBRELIO_WHEEL"), built_file("TOBRELIO_SDIST"), built_file("TOBRELIO_REAL_DLL")
DIST_INFO = f"tobrelio-{VERSION}.dist-info"


@pytest.fixture(scope="module")
def wheel() -> Dict[str, bytes]:
    return read_wheel(WHEEL)


@pytest.fixture(scope="module")
def sdist() -> Dict[str, bytes]:
    with tarfile.open(SDIST) as archive:
        return {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}


def test_wheel_name_and_tag(wheel: Dict[str, bytes]) -> None:
    assert WHEEL.name == f"tobrelio-{VERSION}-py3-none-win_amd64.whl"
    tags = email.message_from_bytes(wheel[f"{DIST_INFO}/WHEEL"])
    assert tags.get_all("Tag") == ["py3-none-win_amd64"]
    assert tags["Root-Is-Purelib"] == "true"


def test_wheel_file_list(wheel: Dict[str, bytes]) -> None:
    expected = {f"tobrelio/{name}" for name in SOURCES | {"tobrelio.dll"}}
    expected |= {f"{DIST_INFO}/{name}" for name in ("LICENSE", "METADATA", "WHEEL", "top_level.txt", "RECORD")}
    assert set(wheel) == expected


def test_wheel_record_matches_its_files(wheel: Dict[str, bytes]) -> None:
    assert_record_matches(wheel, DIST_INFO)


def test_wheel_metadata(wheel: Dict[str, bytes]) -> None:
    metadata = email.message_from_bytes(wheel[f"{DIST_INFO}/METADATA"])
    assert metadata["Name"] == "tobrelio"
    assert metadata["Version"] == VERSION
    assert metadata["License"] == "MIT"
    assert metadata["Author"] == "tobrelio developers"
    assert metadata["Requires-Python"] == ">=3.9"
    assert "USB digital input/output boards" in metadata["Summary"]
    classifiers = metadata.get_all("Classifier")
    for classifier in ("License :: OSI Approved :: MIT License", "Operating System :: Microsoft :: Windows",
                       "Typing :: Typed"):
        assert classifier in classifiers
    assert "tobrelio.Board(3)" in metadata.get_payload()
    assert b"MIT License" in wheel[f"{DIST_INFO}/LICENSE"]


def test_wheel_carries_the_real_64_bit_dll(wheel: Dict[str, bytes]) -> None:
    dll = wheel["tobrelio/tobrelio.dll"]
    assert dll == REAL_DLL.read_bytes()
    pe = pefile.PE(data=dll)
    assert pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    assert pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
    assert pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]
    exports = [(symbol.ordinal, symbol.name.decode()) for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    assert sorted(exports) == EXPORTS
    # The real library talks to WinUSB; the simulated one has control functions and no WinUSB.
    imports = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
    assert imports == {"KERNEL32.DLL", "SETUPAPI.DLL", "WINUSB.DLL"}


def test_sdist_is_the_same_package_without_the_dll(wheel: Dict[str, bytes], sdist: Dict[str, bytes]) -> None:
    assert SDIST.name == f"tobrelio-{VERSION}.tar.gz"
    root = f"tobrelio-{VERSION}/"
    assert all(name.startswith(root) for name in sdist)
    package = {name[len(root) + len("tobrelio/"):] for name in sdist if name.startswith(root + "tobrelio/")}
    assert package == SOURCES
    assert not [name for name in sdist if name.lower().endswith(".dll")]
    for name in SOURCES:
        assert sdist[f"{root}tobrelio/{name}"] == wheel[f"tobrelio/{name}"], name
    for name in ("pyproject.toml", "README.md", "LICENSE", "PKG-INFO"):
        assert root + name in sdist
    assert email.message_from_bytes(sdist[root + "PKG-INFO"])["Version"] == VERSION
