#!/usr/bin/env python3
"""Runs the 64-bit launcher under Wine in a fresh folder layout and compares its output exactly.

Standard output is compared byte for byte as the program writes it. The C runtime keeps stdout in
text mode, which writes every "\\n" as "\\r\\n"; a message text from the system that already ends in
"\\r\\n" (Wine's text for error 2 is "File not found.\\r\\n") therefore comes out as "\\r\\r\\n", and the
format's own "\\n" after it as a further "\\r\\n" (an empty line).

The stand-in installer records the command line that it got in dpinst-ran.txt beside itself and
exits with the code written in dpinst-exit.txt beside itself.
"""
import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

INSTALLER = "dpinstx64.exe"
RAN_MARKER = "dpinst-ran.txt"
EXIT_CODE_FILE = "dpinst-exit.txt"
# Wine's own text for error 2 (ERROR_FILE_NOT_FOUND).
FILE_NOT_FOUND_TEXT = "File not found.\r\n"


def text_mode(text):
    """What the C runtime writes for `text` on a stdout in text mode."""
    return text.replace("\n", "\r\n").encode("ascii")


HEAD = "Running dpinst depending on the underlying platform\n" "We are on a 64 bit OS.\n"


def started_output(code):
    return text_mode(HEAD + "CreateProcess succeeded\n" "Process finished.\n"
                     f"Process exit code = 0x{code:X}\n" f"Thread exit code = 0x{code:X}\n")


NOT_STARTED_OUTPUT = text_mode(HEAD + f"ERROR: CreateProcess(): 0x2: {FILE_NOT_FOUND_TEXT}\n"
                               "No process created\n")


def windows_path(path):
    """The Wine prefix's Z: drive maps the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, ok, what):
        if not ok:
            self.count += 1
            print(f"FAILED: {what}", file=sys.stderr)


def run(args, program, *program_args):
    result = subprocess.run([args.wine_run, str(program), *program_args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    if result.stderr:
        sys.stderr.write(result.stderr.decode(errors="replace"))
    return result


def check_run(failures, result, expected, what):
    failures.check(result.returncode == 0, f"{what}: exit status {result.returncode}, want 0")
    failures.check(result.stdout == expected, f"{what}: output\n  got  {result.stdout!r}\n  want {expected!r}")


def place_installer(args, folder, exit_code):
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(args.standin, folder / INSTALLER)
    (folder / EXIT_CODE_FILE).write_text(str(exit_code))


# The installer's path is built over the launcher's, so a missing terminator shows only where the
# launcher's name is longer than the installer's (Wine's buffers start zeroed): the shipped name,
# one as long as the installer's name, and a longer one.
LAUNCHER_NAMES = ("install.exe", "install64.exe", "install-boards.exe")


def place_launcher(args, folder, name="install64.exe"):
    folder.mkdir(parents=True, exist_ok=True)
    return pathlib.Path(shutil.copy(args.launcher, folder / name))


def check_installer_ran(failures, folder):
    marker = folder / RAN_MARKER
    failures.check(marker.exists(), f"installer in {folder} did not run")
    if marker.exists():
        command_line = marker.read_text()
        failures.check(command_line == "dpinstx64.exe /lm", f"installer command line {command_line!r}")


def scenario_exit_code(args, failures, root, code):
    for name in LAUNCHER_NAMES:
        app = root / name
        launcher = place_launcher(args, app, name)
        place_installer(args, app, code)
        check_run(failures, run(args, launcher), started_output(code), f"{name}, installer exiting with {code}")
        check_installer_ran(failures, app)


def scenario_no_installer(args, failures, root):
    for name in LAUNCHER_NAMES:
        launcher = place_launcher(args, root / name, name)
        check_run(failures, run(args, launcher), NOT_STARTED_OUTPUT, f"{name}, no installer")


def scenario_ignores_arguments(args, failures, root):
    for name, launcher_args in (("plain", []), ("with arguments", ["/lm", "extra", "dpinstx86.exe", "-q"])):
        app = root / name.replace(" ", "_")
        launcher = place_launcher(args, app)
        place_installer(args, app, 7)
        check_run(failures, run(args, launcher, *launcher_args), started_output(7), f"{name}, installer present")
        check_installer_ran(failures, app)
        bare = place_launcher(args, root / (name.replace(" ", "_") + "_bare"))
        check_run(failures, run(args, bare, *launcher_args), NOT_STARTED_OUTPUT, f"{name}, no installer")


def scenario_ignores_decoys(args, failures, root):
    # The launcher runs from app/, with current/ as its current directory and on-path/ first on PATH.
    # Each decoy location is tried on its own, since the current directory would shadow PATH.
    for decoys in (["current"], ["on-path"]):
        case = root / decoys[0]
        current, on_path = case / "current", case / "on-path"
        launcher = place_launcher(args, case / "app")
        current.mkdir(parents=True)
        on_path.mkdir(parents=True)
        for name in decoys:
            place_installer(args, case / name, 0)
        runner = pathlib.Path(shutil.copy(args.runner, current / "run_elsewhere.exe"))
        result = run(args, runner, windows_path(on_path), windows_path(launcher))
        check_run(failures, result, NOT_STARTED_OUTPUT, f"decoy in {decoys[0]}/")
        for folder in (current, on_path):
            failures.check(not (folder / RAN_MARKER).exists(), f"decoy installer in {folder.name}/ was run")


SCENARIOS = {
    "exit_0": lambda args, failures, root: scenario_exit_code(args, failures, root, 0),
    "exit_255": lambda args, failures, root: scenario_exit_code(args, failures, root, 255),
    "no_installer": scenario_no_installer,
    "ignores_arguments": scenario_ignores_arguments,
    "ignores_decoys": scenario_ignores_decoys,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = parser.parse_args()
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="install-wine-") as root:
        SCENARIOS[args.scenario](args, failures, pathlib.Path(root))
    print(f"{args.scenario}: {'passed' if failures.count == 0 else f'{failures.count} failed'}")
    return 1 if failures.count else 0


if __name__ == "__main__":
    sys.exit(main())
