"""Which library is loaded, and the errors when none can be."""

from __future__ import annotations

import _ctypes
import os
from pathlib import Path

import pytest
from conftest import REPO, run_python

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
