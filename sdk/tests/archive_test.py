#!/usr/bin/env python3
"""Tests of the release archive, as a user with only the archive in hand meets it.

    archive_test.py --build-dir B --source-dir S --work W STEP

Steps (ctest runs `pack` first, the others after it):
  pack       CPack makes the archive from the win64 tree; unpacked into a fresh W/unpacked
  files      the unpacked tree holds exactly the expected files, none naming a build path; the
             simulated library's import libraries carry every export of tobrelio-sim.def
  docs       the archive's README.md names every file of the archive in its table, and every
             control function of the simulated library; CHANGELOG.md names no file that is
             not in the archive without saying so
  cmake      the shipped examples/CMakeLists.txt with find_package(tobrelio), MinGW-w64:
             build, then run every example (C and C++) under Wine against simulated boards,
             and sim_test, linked against tobrelio::simulated, beside sim/tobrelio.dll
  cmake-32   the same project for i686 stops in find_package with "tobrelio is 64-bit only"
  cmake-linux the same project configured natively for Linux stops in find_package with
             "tobrelio is for Windows (64-bit x86-64)"
  pkg-config a MinGW-w64 build of examples/drive_board.c from `pkg-config tobrelio`, run
  clang-msvc a client built with clang for the MSVC target and lld-link against lib/tobrelio.lib, run
  cmake-msvc the same client through find_package(tobrelio) with clang for the MSVC target: the
             package must hand it lib/tobrelio.lib; run
  readme     every shell command block of the archive's README.md, run as printed in a fresh shell
             (the others named with the reason they are not run), and what it built run
  main-readme-windows
             the project's README.md's lines for Windows' cmd that Wine runs: each as printed
             under Wine's cmd in the tree's prefix, and what it must have done
  sim        examples/sim_test.c built with MinGW-w64 against lib/libtobrelio-sim.dll.a as
             examples/README.md says, run beside sim/tobrelio.dll
  examples   the examples of the build tree itself (B/wine-bin), run
  example-arguments
             the examples of the build tree given bad arguments: each prints its usage line
             and exits with 2, and no request reaches a board
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import zipfile

# The README's code blocks are read as the Linux archive's test reads its own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux", "tests"))
from linux_archive_test import readme_blocks  # noqa: E402

VERSION = "5.0.0"
TOP = "tobrelio-%s-win64" % VERSION
DOUBLES = ("setupapi.dll", "winusb.dll", "simboards.dll")
BOARDS = "3,5"  # the simulated boards the example runs see

# Each example run: arguments, and patterns that its output must contain in this order.
OPENED_5 = [r"board 5", r"output 0 on", r"inputs 0x00", r"every output off(\s+ok)?\n", r"closed"]
EXAMPLE_RUNS = {
    "drive_board": (["5"], OPENED_5),
    "wait_for_input": (["3", "200"], [r"board 3 inputs 0x00; waiting up to 200 ms", r"no change within 200 ms"]),
    "find_boards": ([], [r"board 3 attached", r"board 5 attached", r"2 boards found"]),
    "handle_status": (
        [],
        [
            r"board 3: opened",
            r"board 16: the board number is outside 0 to 15, the board is not open, or the address given for a"
            r" result is null; board numbers go from 0 to 15",
            r"already open",
            r"board 9: no attached board reports this number; check the cable, .*TOBRELIO_SIM_BOARDS=3",
            r"board 3: inputs 0x00",
        ],
    ),
}

# Arguments that each example must refuse: a number that 16 bits would wrap to a
# board (65539 is 3), text, signs, spaces, hexadecimal, non-ASCII digits, values
# out of range and too many arguments.
BAD_ARGUMENTS = {
    "drive_board": [["65539"], ["abc"], ["-1"], ["16"], ["3x"], ["+3"], [" 3"], ["0x3"], [""], ["\u0663"],
                    ["3", "5"]],
    "wait_for_input": [["3", "-5"], ["3", "abc"], ["3", "4294967296"], ["3", "3600001"],
                       ["99999999999999999999"], ["3", "5", "7"]],
    "handle_status": [["3", "abc"], ["65539"], ["-1"], ["3", ""], ["32768"]],
    "find_boards": [["3"]],
}


class Failure(Exception):
    pass


def run(command, env=None, cwd=None, expect_success=True):
    shown = " ".join(str(c) for c in command)
    print("$ " + shown, flush=True)
    result = subprocess.run(
        [str(c) for c in command],
        env=env,
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
        timeout=300,
    )
    output = result.stdout.replace("\r\n", "\n")
    print(output, end="" if output.endswith("\n") or not output else "\n", flush=True)
    if expect_success and result.returncode != 0:
        raise Failure("exit status %d: %s" % (result.returncode, shown))
    return result.returncode, output


class Context:
    def __init__(self, args):
        self.build = os.path.abspath(args.build_dir)
        self.source = os.path.abspath(args.source_dir)
        self.work = os.path.abspath(args.work)
        self.tree = os.path.join(self.work, "unpacked", TOP)
        self.wine_run = os.path.join(self.source, "scripts", "wine-run.sh")

    def toolchain(self, name):
        return os.path.join(self.source, "cmake", name)

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def run_beside_doubles(self, exe, arguments, patterns):
        """Runs a program under Wine with the test doubles copied beside it; checks its output."""
        folder = os.path.dirname(exe)
        for double in DOUBLES:
            source = os.path.join(self.build, "wine-bin", double)
            if os.path.abspath(folder) != os.path.dirname(source):
                shutil.copy2(source, folder)
        env = dict(os.environ, TOBRELIO_WINEPREFIX=os.path.join(self.build, "wineprefix"), TOBRELIO_SIM_BOARDS=BOARDS)
        _, output = run([self.wine_run, "--doubles", exe] + arguments, env=env)
        expect_in_order(output, patterns, os.path.basename(exe))


def expect_in_order(output, patterns, what):
    at = 0
    for pattern in patterns:
        match = re.compile(pattern).search(output, at)
        if match is None:
            raise Failure("%s: no line matching %r after offset %d" % (what, pattern, at))
        at = match.end()


def step_pack(ctx):
    package_dir = ctx.fresh("package")
    run(["cpack", "--config", os.path.join(ctx.build, "CPackConfig.cmake"), "-B", package_dir])
    archive = os.path.join(package_dir, TOP + ".zip")
    if not os.path.isfile(archive):
        raise Failure("CPack made no %s" % archive)
    unpacked = ctx.fresh("unpacked")
    with zipfile.ZipFile(archive) as zipped:
        tops = {name.split("/", 1)[0] for name in zipped.namelist()}
        if tops != {TOP}:
            raise Failure("archive top level is %s, expected only %s/" % (sorted(tops), TOP))
        zipped.extractall(unpacked)
    print("unpacked %s into %s" % (archive, unpacked))


def step_files(ctx):
    with open(os.path.join(ctx.source, "sdk", "tests", "archive_files.txt")) as listing:
        expected = sorted(line.strip() for line in listing if line.strip())
    found = sorted(
        os.path.relpath(os.path.join(folder, name), ctx.tree).replace(os.sep, "/")
        for folder, _, names in os.walk(ctx.tree)
        for name in names
    )
    if found != expected:
        missing = sorted(set(expected) - set(found))
        extra = sorted(set(found) - set(expected))
        raise Failure("file list differs; missing: %s; unexpected: %s" % (missing, extra))
    # Relocatable: no text file may name the machine that built it.
    for name in found:
        with open(os.path.join(ctx.tree, name), "rb") as handle:
            data = handle.read()
        for path in (ctx.build, ctx.source):
            if path.encode() in data and not name.endswith((".dll", ".exe", ".a", ".lib")):
                raise Failure("%s names the build machine's path %s" % (name, path))
    # The shipped library is the one the tree built.
    if not filecmp.cmp(os.path.join(ctx.tree, "bin", "tobrelio.dll"), os.path.join(ctx.build, "wine-bin", "tobrelio.dll"), shallow=False):
        raise Failure("bin/tobrelio.dll is not the DLL of the build tree")
    # The simulated library's import libraries follow its .def: every export, for tobrelio.dll.
    with open(os.path.join(ctx.source, "tobrelio", "simulated_dll", "tobrelio-sim.def")) as definitions:
        exports = re.findall(r"^\s+(Tobrel\w+)", definitions.read(), re.MULTILINE)
    for implib in ("libtobrelio-sim.dll.a", "tobrelio-sim.lib"):
        _, symbols = run(["llvm-nm", os.path.join(ctx.tree, "lib", implib)])
        missing = [name for name in exports if not re.search(r"\b__imp_%s\b" % name, symbols)]
        if len(exports) < 14 or missing:
            raise Failure("lib/%s lacks the imports of %s" % (implib, missing))
        with open(os.path.join(ctx.tree, "lib", implib), "rb") as handle:
            if b"tobrelio.dll" not in handle.read():
                raise Failure("lib/%s does not import from tobrelio.dll" % implib)
    print("%d files as expected" % len(found))


# Backquoted file names in CHANGELOG.md, as "`bin/tobrelctl.exe`" or "`Tobrelio.5.0.0.nupkg`".
SHIPPED_NAME = re.compile(r"`([\w./-]+\.(?:dll|exe|h|hpp|lib|a|def|pc|nupkg|whl|zip))`")


def step_docs(ctx):
    names = [
        os.path.relpath(os.path.join(folder, name), ctx.tree).replace(os.sep, "/")
        for folder, _, files in os.walk(ctx.tree)
        for name in files
    ]
    with open(os.path.join(ctx.tree, "README.md")) as handle:
        readme = handle.read()
    # The table of the archive's contents: the backquoted paths of each row's first cell.
    listed = set()
    for row in re.findall(r"^\| ([^|]*`[^|]*) \|", readme, re.MULTILINE):
        listed.update(re.findall(r"`([^`]+)`", row))
    unlisted = [name for name in names
                if name not in listed and not any(p.endswith("/") and name.startswith(p) for p in listed)]
    if unlisted:
        raise Failure("README.md's table does not name %s" % unlisted)
    with open(os.path.join(ctx.source, "tobrelio", "simulated_dll", "tobrelio-sim.def")) as definitions:
        controls = re.findall(r"^\s+(TobrelSim_\w+)", definitions.read(), re.MULTILINE)
    unnamed = [word for word in controls + ["TOBRELIO_SIM_BOARDS"] if word not in readme]
    if not controls or unnamed:
        raise Failure("README.md does not name %s" % unnamed)

    basenames = {name.rsplit("/", 1)[-1].lower() for name in names}
    with open(os.path.join(ctx.tree, "CHANGELOG.md")) as handle:
        bullets = re.split(r"\n(?=- |#)", handle.read())
    for bullet in bullets:
        absent = [name for name in SHIPPED_NAME.findall(bullet) if name.rsplit("/", 1)[-1].lower() not in basenames]
        if absent and "not in the archive" not in " ".join(bullet.split()):
            raise Failure("CHANGELOG.md names %s, which the archive does not hold, without saying so" % absent)
    print("README.md names all %d files; CHANGELOG.md promises nothing absent" % len(names))


def configure_examples(ctx, build, toolchain, expect_success=True):
    """Configures the shipped examples; toolchain None: for the machine itself (Linux)."""
    toolchain_args = [] if toolchain is None else ["-DCMAKE_TOOLCHAIN_FILE=" + ctx.toolchain(toolchain)]
    return run(
        ["cmake", "-S", os.path.join(ctx.tree, "examples"), "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_PREFIX_PATH=" + ctx.tree] + toolchain_args,
        expect_success=expect_success,
    )


def run_examples(ctx, folder):
    for example, (arguments, patterns) in EXAMPLE_RUNS.items():
        for language in ("c", "cpp"):
            exe = os.path.join(folder, "%s_%s.exe" % (example, language))
            ctx.run_beside_doubles(exe, arguments, patterns)


def step_cmake(ctx):
    build = ctx.fresh("cmake-consumer")
    configure_examples(ctx, build, "mingw-x86_64.cmake")
    run(["cmake", "--build", build])
    with open(os.path.join(build, "build.ninja")) as ninja:
        if "lib/libtobrelio.dll.a" not in ninja.read():
            raise Failure("MinGW programs were not linked with lib/libtobrelio.dll.a")
    # $<TARGET_RUNTIME_DLLS> put the archive's DLL beside each program.
    copied = os.path.join(build, "tobrelio.dll")
    if not filecmp.cmp(copied, os.path.join(ctx.tree, "bin", "tobrelio.dll"), shallow=False):
        raise Failure("the DLL beside the programs is not bin/tobrelio.dll")
    run_examples(ctx, build)
    # sim_test through tobrelio::simulated: its import library, and sim/tobrelio.dll beside it.
    with open(os.path.join(build, "build.ninja")) as ninja:
        if "lib/libtobrelio-sim.dll.a" not in ninja.read():
            raise Failure("sim_test was not linked with lib/libtobrelio-sim.dll.a")
    simulated = os.path.join(build, "simulated")
    if not filecmp.cmp(os.path.join(simulated, "tobrelio.dll"), os.path.join(ctx.tree, "sim", "tobrelio.dll"),
                       shallow=False):
        raise Failure("the DLL beside sim_test is not sim/tobrelio.dll")
    env = dict(os.environ, TOBRELIO_WINEPREFIX=os.path.join(ctx.build, "wineprefix"))
    _, output = run([ctx.wine_run, os.path.join(simulated, "sim_test.exe")], env=env)
    expect_in_order(output, [r"all passed"], "sim_test.exe")


def step_cmake_32(ctx):
    build = ctx.fresh("cmake-consumer-32")
    status, output = configure_examples(ctx, build, "mingw-i686.cmake", expect_success=False)
    if status == 0:
        raise Failure("a 32-bit configure succeeded")
    if "tobrelio is 64-bit only" not in output:
        raise Failure("the 32-bit configure failed without saying why")


def step_cmake_linux(ctx):
    build = ctx.fresh("cmake-consumer-linux")
    status, output = configure_examples(ctx, build, None, expect_success=False)
    if status == 0:
        raise Failure("a Linux configure succeeded")
    if "tobrelio is for Windows (64-bit x86-64)" not in output or "64-bit only" in output:
        raise Failure("the Linux configure failed without saying that the package is for Windows")


def step_pkg_config(ctx):
    build = ctx.fresh("pkg-config-consumer")
    env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(ctx.tree, "lib", "pkgconfig"), PKG_CONFIG_PATH="")
    _, flags = run(["pkg-config", "--cflags", "--libs", "tobrelio"], env=env)
    _, version = run(["pkg-config", "--modversion", "tobrelio"], env=env)
    if version.strip() != VERSION:
        raise Failure("pkg-config gives version %r" % version.strip())
    exe = os.path.join(build, "drive_board.exe")
    run(
        ["x86_64-w64-mingw32-gcc-win32", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", "-static-libgcc",
         os.path.join(ctx.tree, "examples", "drive_board.c"), "-o", exe] + flags.split()
    )
    shutil.copy2(os.path.join(ctx.tree, "bin", "tobrelio.dll"), build)
    ctx.run_beside_doubles(exe, ["5"], OPENED_5)


MSVC_CONSUMER_RUN = [r"open 5: the operation completed", r"write after close: the board number", r"all steps as expected"]


def make_kernel32_lib(ctx, build):
    """An import library for the three kernel32 functions of msvc_consumer.c: no SDK needed."""
    kernel32 = os.path.join(build, "kernel32.lib")
    run(["llvm-dlltool", "-m", "i386:x86-64", "-d",
         os.path.join(ctx.source, "tobrelio", "tests", "consumer", "kernel32.def"), "-l", kernel32])
    return kernel32


# Every code block of the archive's README.md, by its first line: a shell
# block that this step runs exactly as printed, or why it is not run here.
README_BLOCKS = {
    "find_package(tobrelio 5.0 REQUIRED)            # configure with -DCMAKE_PREFIX_PATH=SDK":
        "cmake: the project's CMakeLists.txt, used as the cross-build's below",
    "cl /I SDK\\include app.c SDK\\lib\\tobrelio.lib": "skip: MSVC's cl runs on Windows only; clang-msvc links the same",
    "x86_64-w64-mingw32-gcc -I SDK/include app.c -L SDK/lib -ltobrelio -o app.exe": "run",
    "export PKG_CONFIG_PATH=SDK/lib/pkgconfig": "run",
    "cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=$PWD/SDK/lib/cmake/tobrelio/mingw-w64-x86_64.cmake": "run",
    "clang --target=x86_64-pc-windows-msvc -I SDK/include -c app.c":
        "skip: its link line leaves the rest to the reader (...); clang-msvc builds and runs such a client",
    '#include "tobrelio.h"': "skip: C, not a command",
    '#include "tobrelio.hpp"': "skip: C++, not a command",
    'tobrelio (simulated): TOBRELIO_SIM_BOARDS: "3;5" is not a board: ...': "skip: a message, not a command",
    "find_package(tobrelio 5.0 REQUIRED)": "skip: CMake, not a command",
}


def step_readme(ctx):
    """Each shell block of README.md as printed, in a fresh bash with nothing of this
    environment but PATH and HOME, from a folder that holds the archive as SDK (README's
    name for it), a program app.c (examples/drive_board.c) and, for the cross-build, a
    CMakeLists.txt made of README's own CMake lines. What each block built runs under Wine."""
    with open(os.path.join(ctx.tree, "README.md")) as readme:
        blocks = readme_blocks(readme.read())
    cmake_lines = None
    ran = 0
    for block in blocks:
        first = block.split("\n")[0]
        kind = README_BLOCKS.get(first)
        if kind is None:
            raise Failure("README.md has a code block this step does not know (run it here, or say why not): %r"
                          % first)
        if kind.startswith("cmake"):
            cmake_lines = block
        if kind != "run":
            print("not run: %s (%s)" % (first, kind))
            continue
        folder = ctx.fresh("readme-%d" % ran)
        os.symlink(ctx.tree, os.path.join(folder, "SDK"))
        shutil.copy2(os.path.join(ctx.tree, "examples", "drive_board.c"), os.path.join(folder, "app.c"))
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as project:
            project.write("cmake_minimum_required(VERSION 3.21)\nproject(app C)\nadd_executable(app app.c)\n"
                          + cmake_lines + "\n")
        env = {"PATH": os.environ["PATH"], "HOME": folder}
        print("$ " + block.replace("\n", "\n$ "))
        result = subprocess.run(["bash", "--noprofile", "--norc", "-e", "-c", block], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        print(result.stdout, end="")
        if result.returncode != 0:
            raise Failure("README.md's block %r failed with exit status %d" % (first, result.returncode))
        built = [os.path.join(folder, name) for name in ("app.exe", os.path.join("build", "app.exe"))]
        built = [path for path in built if os.path.isfile(path)]
        if len(built) != 1:
            raise Failure("README.md's block %r built no app.exe" % first)
        if not os.path.isfile(os.path.join(os.path.dirname(built[0]), "tobrelio.dll")):
            shutil.copy2(os.path.join(ctx.tree, "bin", "tobrelio.dll"), os.path.dirname(built[0]))
        ctx.run_beside_doubles(built[0], ["5"], OPENED_5)
        ran += 1
    if ran < 3:
        raise Failure("only %d blocks of README.md ran" % ran)


def step_main_readme_windows(ctx):
    """The project's README.md: the line that removes what an uninstall leaves in %ProgramData%,
    under Wine's cmd, after a configuration file and a token there; the folder must be gone.
    Its other Windows lines are named with why not in sdk/linux/tests (main-readme)."""
    with open(os.path.join(ctx.source, "README.md")) as handle:
        blocks = [b for b in readme_blocks(handle.read()) if b.startswith("rmdir ")]
    if len(blocks) != 1:
        raise Failure("README.md has %d blocks that start with rmdir" % len(blocks))
    prefix = os.path.join(ctx.build, "wineprefix")
    env = dict(os.environ, TOBRELIO_WINEPREFIX=prefix)
    run([ctx.wine_run, "--init"], env=env)
    left = os.path.join(prefix, "drive_c", "ProgramData", "tobrelio")
    os.makedirs(left, exist_ok=True)
    for name in ("tobrelio-server.conf", "http-token"):
        with open(os.path.join(left, name), "w") as handle:
            handle.write("left by an uninstall\n")
    # A batch file holds the line as printed: Wine would quote it again as an argument.
    batch = os.path.join(ctx.fresh("main-readme-windows"), "readme.cmd")
    with open(batch, "w", newline="\r\n") as handle:
        handle.write("@echo off\necho %ProgramData%\n" + blocks[0] + "\n")
    print("> " + blocks[0])
    run([ctx.wine_run, "cmd", "/c", batch], env=env)
    if os.path.exists(left):
        raise Failure("%r left %s" % (blocks[0], os.listdir(left)))


def step_clang_msvc(ctx):
    build = ctx.fresh("clang-msvc-consumer")
    obj = os.path.join(build, "consumer.obj")
    exe = os.path.join(build, "consumer.exe")
    kernel32 = make_kernel32_lib(ctx, build)
    run(["clang", "--target=x86_64-pc-windows-msvc", "-std=c99", "-ffreestanding", "-O2", "-Wall", "-Wextra",
         "-pedantic", "-Werror", "-I" + os.path.join(ctx.tree, "include"), "-c",
         os.path.join(ctx.source, "sdk", "tests", "msvc_consumer.c"), "-o", obj])
    run(["lld-link", "-nologo", "-entry:ConsumerMain", "-subsystem:console", "-nodefaultlib", "-out:" + exe, obj,
         os.path.join(ctx.tree, "lib", "tobrelio.lib"), kernel32])
    shutil.copy2(os.path.join(ctx.tree, "bin", "tobrelio.dll"), build)
    ctx.run_beside_doubles(exe, [], MSVC_CONSUMER_RUN)


def step_cmake_msvc(ctx):
    build = ctx.fresh("cmake-msvc-consumer")
    kernel32 = make_kernel32_lib(ctx, build)
    project = os.path.join(ctx.source, "sdk", "tests", "cmake-msvc")
    _, output = run(["cmake", "-S", project, "-B", build, "-G", "Ninja",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(project, "clang-msvc.cmake"),
                     "-DCMAKE_PREFIX_PATH=" + ctx.tree, "-DKERNEL32_LIB=" + kernel32])
    wanted = "tobrelio::tobrelio import library: %s/lib/tobrelio.lib" % ctx.tree
    if wanted not in output:
        raise Failure("the package did not hand an MSVC-style toolchain lib/tobrelio.lib")
    run(["cmake", "--build", build])
    ctx.run_beside_doubles(os.path.join(build, "consumer.exe"), [], MSVC_CONSUMER_RUN)


def step_sim(ctx):
    build = ctx.fresh("sim-consumer")
    exe = os.path.join(build, "sim_test.exe")
    examples = os.path.join(ctx.tree, "examples")
    run(["x86_64-w64-mingw32-gcc-win32", "-I../include", "sim_test.c", "-L../lib", "-ltobrelio-sim", "-o", exe],
        cwd=examples)
    shutil.copy2(os.path.join(ctx.tree, "sim", "tobrelio.dll"), build)
    env = dict(os.environ, TOBRELIO_WINEPREFIX=os.path.join(ctx.build, "wineprefix"))
    _, output = run([ctx.wine_run, exe], env=env)
    expect_in_order(output, [r"all passed"], "sim_test.exe")


def step_examples(ctx):
    run_examples(ctx, os.path.join(ctx.build, "wine-bin"))


def requests_in_log(log):
    """The requests that reached a board by the simulated boards' log (none when no board was ever asked)."""
    if not os.path.exists(log):
        return []
    with open(log) as handle:
        return [line for line in handle if " request " in line]


def step_example_arguments(ctx):
    folder = os.path.join(ctx.build, "wine-bin")
    log = os.path.join(ctx.fresh("example-arguments"), "boards.log")
    env = dict(os.environ, TOBRELIO_WINEPREFIX=os.path.join(ctx.build, "wineprefix"), TOBRELIO_SIM_BOARDS=BOARDS,
               TOBRELIO_SIM_LOG=log)
    # The log shows requests when a program does reach a board.
    run([ctx.wine_run, "--doubles", os.path.join(folder, "drive_board_c.exe"), "5"], env=env)
    if not requests_in_log(log):
        raise Failure("a good run left no request in %s" % log)
    for example, cases in BAD_ARGUMENTS.items():
        for language in ("c", "cpp"):
            exe = os.path.join(folder, "%s_%s.exe" % (example, language))
            for arguments in cases:
                what = "%s_%s %r" % (example, language, arguments)
                if os.path.exists(log):
                    os.remove(log)
                status, output = run([ctx.wine_run, "--doubles", exe] + arguments, env=env, expect_success=False)
                if status != 2:
                    raise Failure("%s: exit status %d, expected 2" % (what, status))
                if not re.match(r"usage: %s " % example, output):
                    raise Failure("%s: printed no usage line first" % what)
                if requests_in_log(log):
                    raise Failure("%s: a request reached a board" % what)


STEPS = {
    "pack": step_pack,
    "files": step_files,
    "docs": step_docs,
    "cmake": step_cmake,
    "cmake-32": step_cmake_32,
    "cmake-linux": step_cmake_linux,
    "pkg-config": step_pkg_config,
    "clang-msvc": step_clang_msvc,
    "cmake-msvc": step_cmake_msvc,
    "sim": step_sim,
    "readme": step_readme,
    "main-readme-windows": step_main_readme_windows,
    "examples": step_examples,
    "example-arguments": step_example_arguments,
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, help="the win64 build tree")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work", required=True, help="scratch folder of these tests")
    parser.add_argument("step", choices=sorted(STEPS))
    args = parser.parse_args(argv)
    try:
        STEPS[args.step](Context(args))
    except (Failure, subprocess.TimeoutExpired, OSError) as error:
        print("FAIL %s: %s" % (args.step, error))
        return 1
    print("PASS %s" % args.step)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
