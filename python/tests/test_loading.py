"""Which library is loaded, what tobrelio.library() says of it, and the errors when none can be."""

from __future__ import annotations

import _ctypes
import dataclasses
import os
import shutil
import struct
from pathlib import Path
from typing import Optional, Tuple

import pytest
from conftest import ECHO_LIBRARY, REPO, run_python

import tobrelio
from tobrelio import LibraryError, _library

CALL_BOARD_AND_SIM = """
import tobrelio
from tobrelio import sim
for call in (lambda: tobrelio.Board(3), sim.reset):
    try:
        call()
        print("loaded")
    except tobrelio.LibraryError as error:
        print(type(error).__name__, isinstance(error, OSError), error)
"""


def test_import_needs_no_library_and_linux_needs_the_variable() -> None:
    code = CALL_BOARD_AND_SIM + """
import os
os.environ["TOBRELIO_LIBRARY"] = os.environ["KEPT_LIBRARY"]
sim.reset()  # a failed load is tried again
print("loaded after setting TOBRELIO_LIBRARY")
"""
    result = run_python(code, {"TOBRELIO_LIBRARY": None, "KEPT_LIBRARY": os.environ["TOBRELIO_LIBRARY"]})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 3
    for line in lines[:2]:
        assert line.startswith("LibraryError True no tobrelio library to load")
        assert "only the simulated library" in line and "set TOBRELIO_LIBRARY" in line
    assert lines[2] == "loaded after setting TOBRELIO_LIBRARY"


@pytest.mark.parametrize(
    "named, message",
    [
        (str(REPO / "no-such-library.so"), "which is not a file"),
        ("", "no tobrelio library to load"),
        (str(REPO / "tobrelio" / "include" / "tobrelio.h"), "cannot load the tobrelio library"),
        (_ctypes.__file__, "is not a tobrelio library: it lacks Tobrel_Device_Open, Tobrel_Device_Close"),
    ],
    ids=["missing file", "empty", "no library", "other library"],
)
def test_a_library_that_cannot_be_used_is_named(named: str, message: str) -> None:
    result = run_python(CALL_BOARD_AND_SIM, {"TOBRELIO_LIBRARY": named})
    assert result.returncode == 0, result.stderr
    for line in result.stdout.splitlines():
        assert line.startswith("LibraryError True "), line
        assert message in line
        assert named in line


def test_a_relative_path_is_taken_from_the_current_directory(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    (tmp_path / "lib.so").write_bytes(b"")
    monkeypatch.chdir(tmp_path)
    assert _library.candidates({"TOBRELIO_LIBRARY": "lib.so"}, "linux", tmp_path) == [
        str(tmp_path / "lib.so")
    ]


# (case, folders of tmp_path holding tobrelio.dll, environment, expected order);
# "system" is the bare name that Windows' DLL search resolves, "package" the
# package's folder, A and B folders on PATH.
WINDOWS_ORDERS: list = [
    ("nothing bundled", {"B"}, {"PATH": "missing;A;B"}, ["system", "B"]),
    ("bundled and two on PATH", {"package", "A", "B"}, {"PATH": "missing;A;;B"}, ["package", "system", "A"]),
    ("bundled, no PATH", {"package"}, {}, ["package", "system"]),
    ("none on PATH", set(), {"PATH": "A;B"}, ["system"]),
    ("named", {"package", "A"}, {"TOBRELIO_LIBRARY": "A", "PATH": "A"}, ["A"]),
]


@pytest.mark.parametrize("case, holding, environ, expected", WINDOWS_ORDERS, ids=[row[0] for row in WINDOWS_ORDERS])
def test_windows_tries_the_bundled_dll_then_the_system_search_then_path(
    tmp_path: Path, case: str, holding: set, environ: dict, expected: list
) -> None:
    for folder in ("package", "A", "B"):
        (tmp_path / folder).mkdir()
    for folder in holding:
        (tmp_path / folder / "tobrelio.dll").write_bytes(b"MZ")

    def path_of(name: str) -> str:
        return "tobrelio.dll" if name == "system" else str(tmp_path / name / "tobrelio.dll")

    environ = {
        variable: ";".join(str(tmp_path / part) if part else "" for part in value.split(";"))
        if variable == "PATH" else path_of(value)
        for variable, value in environ.items()
    }
    assert _library.candidates(environ, "win32", tmp_path / "package") == [path_of(name) for name in expected]


def test_other_systems_need_the_variable(tmp_path: Path) -> None:
    with pytest.raises(LibraryError, match="set TOBRELIO_LIBRARY"):
        _library.candidates({"PATH": str(tmp_path)}, "linux", tmp_path)


def test_library_names_the_simulated_library_that_is_loaded() -> None:
    about = tobrelio.library()
    assert about == tobrelio.Library(os.path.abspath(os.environ["TOBRELIO_LIBRARY"]), None, True)
    with pytest.raises(dataclasses.FrozenInstanceError):
        about.simulated = False  # type: ignore[misc]


SAY_LIBRARY = """
import tobrelio
try:
    print(tobrelio.library())
except tobrelio.LibraryError as error:
    print("LibraryError", error)
"""


@pytest.mark.parametrize("named, said", [
    (ECHO_LIBRARY, f"Library(path={ECHO_LIBRARY!r}, version=None, simulated=False)"),
    (None, "LibraryError no tobrelio library to load"),
], ids=["not simulated", "none"])
def test_library_in_a_fresh_program(named: Optional[str], said: str) -> None:
    result = run_python(SAY_LIBRARY, {"TOBRELIO_LIBRARY": named})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(said)


# Whether a library is the simulated one is a matter of its exports, never of
# its file's name: each library under the other's name.
@pytest.mark.parametrize("source, name, simulated", [
    (os.environ["TOBRELIO_LIBRARY"], "libtobrelio.so", True),
    (ECHO_LIBRARY, "libtobrelio-sim.so", False),
], ids=["simulated under a plain name", "not simulated under the simulated name"])
def test_simulated_is_told_by_the_exports_not_the_name(tmp_path: Path, source: str, name: str, simulated: bool) -> None:
    renamed = tmp_path / name
    shutil.copyfile(source, renamed)
    result = run_python(SAY_LIBRARY, {"TOBRELIO_LIBRARY": str(renamed)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"Library(path={str(renamed)!r}, version=None, simulated={simulated})"


def _fixed_file_info(signature: int, version: Tuple[int, int, int, int]) -> bytes:
    # VS_FIXEDFILEINFO: 13 little-endian DWORDs; the file version is the third and fourth.
    major, minor, patch, build = version
    return struct.pack("<13I", signature, 0x00010000, major << 16 | minor, patch << 16 | build,
                       0x00090008, 0x00070006, 0x3F, 0, 0x40004, 2, 0, 0, 0)


@pytest.mark.parametrize("fixed, version", [
    (_fixed_file_info(0xFEEF04BD, (5, 0, 0, 0)), "5.0.0.0"),
    (_fixed_file_info(0xFEEF04BD, (65535, 1, 2, 300)), "65535.1.2.300"),
    (_fixed_file_info(0xFEEF04BC, (5, 0, 0, 0)), None),
    (_fixed_file_info(0xFEEF04BD, (5, 0, 0, 0))[:48], None),
], ids=["5.0.0.0", "every field", "no signature", "cut short"])
def test_the_version_is_read_from_the_fixed_file_info(fixed: bytes, version: Optional[str]) -> None:
    assert _library.version_of(fixed) == version
