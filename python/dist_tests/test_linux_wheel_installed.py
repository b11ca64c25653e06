"""The Linux wheel as a user gets it: installed with pip into a clean virtual
environment (no system site packages, nothing fetched), used from a folder
outside the repository with no TOBRELIO_LIBRARY, PYTHONPATH or build tree in
sight. The package must load the simulated library it carries.

The wheel comes from TOBRELIO_LINUX_WHEEL (ctest sets it).
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, Iterator, Optional

import pytest

REPO = Path(__file__).resolve().parents[2]
_wheel = os.environ.get("TOBRELIO_LINUX_WHEEL")
if not _wheel:
    raise pytest.UsageError("TOBRELIO_LINUX_WHEEL is not set (ctest sets it)")
WHEEL = Path(_wheel)


class Venv:
    def __init__(self, place: Path) -> None:
        self.place = place
        self.python = place / "venv" / "bin" / "python"
        self.work = place / "work"  # the user's current folder

    def env(self, **settings: Optional[str]) -> Dict[str, str]:
        """A user's environment: none of the variables that could lead to this repository."""
        env = {
            name: value
            for name, value in os.environ.items()
            if not name.startswith(("TOBRELIO_", "PYTHON", "LD_")) and name != "VIRTUAL_ENV"
        }
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env.update({name: value for name, value in settings.items() if value is not None})
        return env

    def run(self, code: str, **settings: Optional[str]) -> subprocess.CompletedProcess:
        return subprocess.run(
            [str(self.python), "-c", code], env=self.env(**settings), cwd=self.work,
            capture_output=True, text=True, timeout=120,
        )


@pytest.fixture(scope="module")
def venv() -> Iterator[Venv]:
    # /usr/bin/python3: Debian's, the one with venv and pip (the python3 on
    # PATH may be another).
    place = Path(tempfile.mkdtemp(prefix="tobrelio-wheel-"))
    assert REPO not in place.parents, f"{place} lies inside the repository"
    made = Venv(place)
    try:
        made.work.mkdir()
        subprocess.run(["/usr/bin/python3", "-m", "venv", str(place / "venv")], check=True, env=made.env())
        subprocess.run(
            [str(made.python), "-m", "pip", "install", "--no-index", "--disable-pip-version-check", str(WHEEL)],
            check=True, env=made.env(), cwd=made.work, capture_output=True, text=True,
        )
        yield made
    finally:
        shutil.rmtree(place, ignore_errors=True)


def test_lists_the_boards_of_tobrelio_sim_boards(venv: Venv) -> None:
    result = venv.run("import tobrelio; print(tobrelio.list_boards())", TOBRELIO_SIM_BOARDS="3")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[3]\n"
    result = venv.run("import tobrelio; print(tobrelio.list_boards())", TOBRELIO_SIM_BOARDS="5,3:busy,3")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[3, 5]\n"


def test_loads_the_library_installed_with_the_package(venv: Venv) -> None:
    code = "import tobrelio; from tobrelio import _library; print(tobrelio.__file__); print(_library.library().path)"
    result = venv.run(code)
    assert result.returncode == 0, result.stderr
    package, library = result.stdout.splitlines()
    site = venv.place / "venv" / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"
    assert Path(package) == site / "tobrelio" / "__init__.py"
    assert Path(library) == site / "tobrelio" / "libtobrelio-sim.so"


def test_drives_a_simulated_board(venv: Venv) -> None:
    code = """
import tobrelio
from tobrelio import sim
board3 = sim.board(0)
board3.set_inputs(0b0000_0101)
with tobrelio.Board(3) as board:
    print(f"{board.read():08b}")
    board.write(0x81)
print(f"{board3.outputs():#04x}")
"""
    result = venv.run(code, TOBRELIO_SIM_BOARDS="3")
    assert result.returncode == 0, result.stderr
    assert result.stdout == "00000101\n0x81\n"


def test_tobrelio_library_still_names_the_library(venv: Venv) -> None:
    missing = str(venv.place / "elsewhere" / "libtobrelio-sim.so")
    code = "import tobrelio\ntry:\n    tobrelio.list_boards()\nexcept tobrelio.LibraryError as error:\n    print(error)"
    result = venv.run(code, TOBRELIO_LIBRARY=missing)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"TOBRELIO_LIBRARY names {missing}, which is not a file\n"


def test_the_readmes_shell_commands_run_as_printed() -> None:
    """python/README.md's shell blocks (pip install of the wheel, then one-line
    programs), exactly as printed, in a fresh bash whose python and pip are a
    new virtual environment's, from a folder that holds the wheel; the
    comment at the end of a line is what it must print. A line that names
    the board server at 127.0.0.1:8080 runs in a network namespace of its
    own (the port is fixed), where the native board server serves boards 3
    and 5 there, as README says."""
    blocks = re.findall(r"\n\n((?:    .*\n)+)", (REPO / "python" / "README.md").read_text())
    shell = [b for b in blocks if b.lstrip().startswith(("pip install ", "python "))]
    assert len(shell) == 2, blocks
    place = Path(tempfile.mkdtemp(prefix="tobrelio-readme-"))
    try:
        made = Venv(place)
        made.work.mkdir()
        subprocess.run(["/usr/bin/python3", "-m", "venv", str(place / "venv")], check=True, env=made.env())
        shutil.copy2(WHEEL, made.work / WHEEL.name)
        env = made.env(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INDEX="1")
        env["PATH"] = f"{place / 'venv' / 'bin'}:{env['PATH']}"
        ran_remote = False
        for line in (line[4:] for block in shell for line in block.splitlines()):
            command = ["bash", "--noprofile", "--norc", "-e", "-c", line]
            if "http://127.0.0.1:8080" in line:
                command = ["unshare", "--map-root-user", "--net", "bash", "--noprofile", "--norc", "-e", "-c",
                           WITH_BOARD_SERVER, line, built_server()]
                ran_remote = True
            result = subprocess.run(command, cwd=made.work, env=env, capture_output=True, text=True, timeout=300)
            assert result.returncode == 0, (line, result.stdout, result.stderr)
            printed = re.search(r"#\s*(.*)$", line)
            if printed and not line.startswith("pip "):
                assert result.stdout.strip() == printed.group(1).strip(), (line, result.stdout)
        assert ran_remote, "README.md runs no program against a board server"
    finally:
        shutil.rmtree(place, ignore_errors=True)


# In a network namespace: its loopback up, a board server of boards 3 and 5
# on 127.0.0.1:8080 (its path the second argument), then the line (the
# first) in a fresh bash once the port takes connections; the server ends
# with the shell.
WITH_BOARD_SERVER = r"""
ip link set lo up
TOBRELIO_SIM_BOARDS=3,5 "$1" --http 127.0.0.1:8080 --listen 127.0.0.1:0 </dev/null >/dev/null 2>&1 &
server=$!
trap 'kill $server; wait $server || true' EXIT
for _ in $(seq 600); do (: >/dev/tcp/127.0.0.1/8080) 2>/dev/null && break; sleep 0.1; done
bash --noprofile --norc -e -c "$0"
"""


def built_server() -> str:
    server = os.environ.get("TOBRELIO_SERVER")
    if not server:
        raise pytest.UsageError("TOBRELIO_SERVER is not set (ctest sets it)")
    return server
