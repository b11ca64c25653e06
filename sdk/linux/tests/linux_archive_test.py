#!/usr/bin/env python3
"""Tests of the Linux archive, as a user with only the archive in hand meets it.

    linux_archive_test.py --build-dir B --source-dir S --version V --work W STEP

Each step but `pack` unpacks the archive that `pack` made into a fresh
temporary folder outside the build tree, works there and removes it again.

Steps (ctest runs `pack` first, the others after it):
  pack        CPack makes tobrelio-V-linux-x86_64.tar.gz from the native tree, into W/package;
              it holds one folder of that name
  files       the unpacked tree holds exactly the expected files; the library links are links
              to the library; the library is x86-64 with SONAME libtobrelio-sim.so.<major> and
              exports exactly the names of exports.map; no shipped ELF file has an RPATH or
              RUNPATH, or needs more of the system than RHEL 9 or Ubuntu 22.04 has (libraries,
              symbol versions); no file names the build machine's paths; the files are stripped;
              README.md names every file in its table and says the boards are simulated
  pkg-config  a C program built with `pkg-config tobrelio-sim` and the RPATH of its libdir,
              run with TOBRELIO_SIM_BOARDS=3 and =3,5: it lists those boards and drives board 3
  cmake       a C and a C++ (tobrelio.hpp) program built through find_package(tobrelio) and
              tobrelio::simulated, run likewise
  cmake-windows
              the same project configured for Windows (MinGW-w64) stops in find_package and
              says that the package is the simulated library for Linux
  tool        the packed bin/tobrelctl: `list` and `read` against TOBRELIO_SIM_BOARDS
  readme      every code block of README.md: the transcripts and the pkg-config build run as printed in
              a fresh shell, their output compared; the others named with why they are not run
  server      the packed bin/tobrelio-server on a free port of 127.0.0.1, asked by a Modbus TCP
              client for the inputs of board 3; a Ctrl-C ends it with status 0
  main-readme every shell block of the project's README.md, run as printed in a fresh shell with
              the archive's bin/ on PATH, in a network namespace of its own (the fixed ports), the
              Python blocks with the native tree's wheel and sources; the others named with why
              they are not run here
"""

import argparse
import json
import os
import random
import re
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LISTENING = re.compile(r"^tobrelio-server: listening on 127\.0\.0\.1:(\d+)$")


class Failure(Exception):
    pass


def run(command, env=None, cwd=None, expect_success=True, quiet=False):
    """Runs a command, shows it and its output (quiet: only when it fails); (status, output)."""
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
    if not quiet or (expect_success and result.returncode != 0):
        print(result.stdout, end="" if result.stdout.endswith("\n") or not result.stdout else "\n", flush=True)
    if expect_success and result.returncode != 0:
        raise Failure("exit status %d: %s" % (result.returncode, shown))
    return result.returncode, result.stdout


def board_env(boards):
    """The environment of a user's shell with these simulated boards, and nothing of ours."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("TOBRELIO_", "LD_", "PKG_CONFIG"))}
    env["TOBRELIO_SIM_BOARDS"] = boards
    return env


class Context:
    def __init__(self, args):
        self.build = os.path.abspath(args.build_dir)
        self.source = os.path.abspath(args.source_dir)
        self.version = args.version
        self.work = os.path.abspath(args.work)
        self.top = "tobrelio-%s-linux-x86_64" % self.version
        self.archive = os.path.join(self.work, "package", self.top + ".tar.gz")
        self.soname = "libtobrelio-sim.so.%s" % self.version.split(".")[0]
        self.scratch = None

    def unpack(self):
        """The archive unpacked into a fresh folder outside the build tree; the tree's path."""
        if not os.path.isfile(self.archive):
            raise Failure("no %s: run the pack step first" % self.archive)
        self.scratch = tempfile.mkdtemp(prefix="tobrelio-linux-archive-")
        for tree in (self.build, self.source):
            if os.path.commonpath([self.scratch, tree]) == tree:
                raise Failure("the temporary folder %s lies inside %s" % (self.scratch, tree))
        with tarfile.open(self.archive) as archive:
            archive.extractall(self.scratch)
        return os.path.join(self.scratch, self.top)

    def linux_wheel(self):
        return os.path.join(self.build, "python", "dist", "tobrelio-%s-py3-none-linux_x86_64.whl" % self.version)

    def scratch_dir(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path)
        return path

    def clean(self):
        if self.scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)


def expect_output(output, expected, what):
    if output != expected:
        raise Failure("%s printed %r, expected %r" % (what, output, expected))


def step_pack(ctx):
    package_dir = os.path.join(ctx.work, "package")
    shutil.rmtree(package_dir, ignore_errors=True)
    os.makedirs(package_dir)
    run(["cpack", "--config", os.path.join(ctx.build, "CPackConfig.cmake"), "-B", package_dir])
    if not os.path.isfile(ctx.archive):
        raise Failure("CPack made no %s" % ctx.archive)
    with tarfile.open(ctx.archive) as archive:
        tops = {member.name.split("/", 1)[0] for member in archive.getmembers()}
    if tops != {ctx.top}:
        raise Failure("archive top level is %s, expected only %s/" % (sorted(tops), ctx.top))
    print("packed %s" % ctx.archive)


def elf_dynamic(path):
    """The dynamic section of an ELF file as (tag, value) pairs, from readelf."""
    _, output = run(["readelf", "-d", "-W", path], quiet=True)
    return re.findall(r"^\s*0x[0-9a-f]+\s+\((\w+)\)\s+(.*)$", output, re.MULTILINE)


def is_elf(path):
    with open(path, "rb") as handle:
        return handle.read(4) == b"\x7fELF"


# What a shipped ELF file may ask of the system: these libraries, and symbol
# versions no newer than these, so that it runs on RHEL 9, Ubuntu 22.04,
# Debian 12 and later (glibc 2.34, GCC 11's libstdc++).
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"}
NEWEST_VERSIONS = {"GLIBC": (2, 34), "GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13)}


def check_shipped_elf(path, name):
    dynamic = elf_dynamic(path)
    paths = [tag for tag, _ in dynamic if tag in ("RPATH", "RUNPATH")]
    if paths:
        raise Failure("%s has %s: it must find its libraries as the system does" % (name, paths))
    needed = {re.sub(r".*\[(.*)\]", r"\1", value) for tag, value in dynamic if tag == "NEEDED"}
    if "libc.so.6" not in needed or not needed <= SYSTEM_LIBRARIES:
        raise Failure("%s needs %s, beyond %s" % (name, sorted(needed), sorted(SYSTEM_LIBRARIES)))
    _, versions = run(["readelf", "-V", "-W", path], quiet=True)
    wanted = set(re.findall(r"\b(GLIBC|GLIBCXX|CXXABI)_([0-9.]+)\b", versions))
    if ("GLIBC", "2.2.5") not in wanted:
        raise Failure("%s: readelf -V shows no version needed from the C library" % name)
    too_new = sorted("%s_%s" % (library, number) for library, number in wanted
                     if tuple(int(part) for part in number.split(".")) > NEWEST_VERSIONS[library])
    if too_new:
        raise Failure("%s needs %s, newer than %s" % (name, too_new, NEWEST_VERSIONS))
    _, sections = run(["readelf", "-S", "-W", path], quiet=True)
    if ".dynsym" not in sections or ".debug_info" in sections or ".symtab" in sections:
        raise Failure("%s is not stripped" % name)


def step_files(ctx):
    tree = ctx.unpack()
    with open(os.path.join(HERE, "archive_files.txt")) as listing:
        expected = sorted(line.strip().format(version=ctx.version, major=ctx.version.split(".")[0])
                          for line in listing if line.strip() and not line.startswith("#"))
    found = sorted(
        os.path.relpath(os.path.join(folder, name), tree)
        for folder, _, names in os.walk(tree)
        for name in names
    )
    if found != expected:
        missing = sorted(set(expected) - set(found))
        extra = sorted(set(found) - set(expected))
        raise Failure("file list differs; missing: %s; unexpected: %s" % (missing, extra))

    lib = os.path.join(tree, "lib")
    real = "libtobrelio-sim.so.%s" % ctx.version
    for link, target in (("libtobrelio-sim.so", ctx.soname), (ctx.soname, real)):
        if not os.path.islink(os.path.join(lib, link)) or os.readlink(os.path.join(lib, link)) != target:
            raise Failure("lib/%s is not a link to %s" % (link, target))
    library = os.path.join(lib, real)
    if os.path.islink(library):
        raise Failure("lib/%s is a link, not the library" % real)

    with open(library, "rb") as handle:
        header = handle.read(20)
    # ELFCLASS64, little-endian, e_machine EM_X86_64 (62).
    if header[:4] != b"\x7fELF" or header[4] != 2 or header[5] != 1 or struct.unpack("<H", header[18:20])[0] != 62:
        raise Failure("lib/%s is not an x86-64 ELF file" % real)
    dynamic = elf_dynamic(library)
    sonames = [value for tag, value in dynamic if tag == "SONAME"]
    if sonames != ["Library soname: [%s]" % ctx.soname]:
        raise Failure("lib/%s has the SONAME %s, expected %s" % (real, sonames, ctx.soname))

    with open(os.path.join(ctx.source, "tobrelio", "simulated_dll", "exports.map")) as definitions:
        exports = sorted(re.findall(r"^\s+(Tobrel\w+);", definitions.read(), re.MULTILINE))
    _, symbols = run(["nm", "-D", "--defined-only", library], quiet=True)
    exported = sorted(line.split()[-1] for line in symbols.splitlines() if line.strip())
    if len(exports) < 15 or exported != exports:
        raise Failure("lib/%s exports %s, expected %s" % (real, exported, exports))

    for name in found:
        path = os.path.join(tree, name)
        if os.path.islink(path):
            continue
        if is_elf(path):
            check_shipped_elf(path, name)
            continue
        with open(path, "rb") as handle:
            data = handle.read()
        for machine_path in (ctx.build, ctx.source):
            if machine_path.encode() in data:
                raise Failure("%s names the build machine's path %s" % (name, machine_path))
    for program in ("bin/tobrelctl", "bin/tobrelio-server"):
        if not os.access(os.path.join(tree, program), os.X_OK) or not is_elf(os.path.join(tree, program)):
            raise Failure("%s is not an executable program" % program)

    with open(os.path.join(tree, "README.md")) as handle:
        readme = handle.read()
    listed = set()
    for row in re.findall(r"^\| ([^|]*`[^|]*) \|", readme, re.MULTILINE):
        listed.update(re.findall(r"`([^`]+)`", row))
    unlisted = [name for name in found
                if name not in listed and not any(p.endswith("/") and name.startswith(p) for p in listed)]
    if unlisted:
        raise Failure("README.md's table does not name %s" % unlisted)
    if "drives simulated boards, never a real one" not in " ".join(readme.split()):
        raise Failure("README.md does not say that the archive drives simulated boards only")
    print("%d files as expected" % len(found))


def check_runs(exe, runs):
    """Runs exe with each TOBRELIO_SIM_BOARDS of runs; its output must be the one given."""
    for boards, expected in runs:
        _, output = run([exe], env=board_env(boards), cwd=os.path.dirname(exe))
        expect_output(output, expected, "%s with TOBRELIO_SIM_BOARDS=%s" % (os.path.basename(exe), boards))


C_RUNS = [
    ("3", "boards: 3\nboard 3 outputs 0x81\n"),
    ("3:inputs=81,5", "boards: 3 5\nboard 3 outputs 0x81\n"),
    ("", "boards: none\n"),
]
CPP_RUNS = [
    ("3", "boards: 3\nboard 3 inputs 0x00\n"),
    ("3:inputs=81,5", "boards: 3 5\nboard 3 inputs 0x81\n"),
    ("", "boards: none\n"),
]


def loads_from(exe, tree):
    """The program's libtobrelio-sim is the one of the unpacked tree."""
    _, output = run(["ldd", exe], env=board_env(""))
    match = re.search(r"libtobrelio-sim\.so\.\d+ => (\S+)", output)
    if not match or os.path.realpath(match.group(1)) != os.path.realpath(os.path.join(tree, "lib", "libtobrelio-sim.so")):
        raise Failure("%s does not load lib/libtobrelio-sim.so of %s" % (exe, tree))


def step_pkg_config(ctx):
    tree = ctx.unpack()
    build = ctx.scratch_dir("pkg-config-consumer")
    env = dict(board_env(""), PKG_CONFIG_LIBDIR=os.path.join(tree, "lib", "pkgconfig"), PKG_CONFIG_PATH="")
    _, version = run(["pkg-config", "--modversion", "tobrelio-sim"], env=env)
    if version.strip() != ctx.version:
        raise Failure("pkg-config gives version %r, expected %s" % (version.strip(), ctx.version))
    _, flags = run(["pkg-config", "--cflags", "--libs", "tobrelio-sim"], env=env)
    _, libdir = run(["pkg-config", "--variable=libdir", "tobrelio-sim"], env=env)
    if os.path.realpath(libdir.strip()) != os.path.realpath(os.path.join(tree, "lib")):
        raise Failure("pkg-config's libdir %s is not the tree's lib/" % libdir.strip())
    exe = os.path.join(build, "list_boards")
    run(["cc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", os.path.join(HERE, "list_boards.c"), "-o", exe]
        + flags.split() + ["-Wl,-rpath," + libdir.strip()])
    loads_from(exe, tree)
    check_runs(exe, C_RUNS)


def configure_consumer(ctx, tree, build, extra=(), expect_success=True):
    return run(["cmake", "-S", os.path.join(HERE, "consumer"), "-B", build, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + tree] + list(extra),
               env=board_env(""), expect_success=expect_success)


def step_cmake(ctx):
    tree = ctx.unpack()
    build = ctx.scratch_dir("cmake-consumer")
    _, output = configure_consumer(ctx, tree, build)
    wanted = "tobrelio::simulated: %s/lib/libtobrelio-sim.so.%s" % (tree, ctx.version)
    if wanted not in output:
        raise Failure("the package did not hand the consumer the tree's library")
    run(["cmake", "--build", build], env=board_env(""))
    for name, runs in (("list_boards_c", C_RUNS), ("list_boards_cpp", CPP_RUNS), ("list_boards_tobrelio", C_RUNS)):
        exe = os.path.join(build, name)
        loads_from(exe, tree)
        check_runs(exe, runs)


def step_cmake_windows(ctx):
    tree = ctx.unpack()
    build = ctx.scratch_dir("cmake-consumer-windows")
    status, output = configure_consumer(
        ctx, tree, build, ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ctx.source, "cmake", "mingw-x86_64.cmake")],
        expect_success=False)
    if status == 0:
        raise Failure("a configure for Windows succeeded")
    if "this tobrelio package is the simulated library for Linux (x86-64)" not in " ".join(output.split()):
        raise Failure("the Windows configure failed without saying that the package is for Linux")


def step_tool(ctx):
    tree = ctx.unpack()
    tool = os.path.join(tree, "bin", "tobrelctl")
    cwd = ctx.scratch_dir("tool")
    _, output = run([tool, "list"], env=board_env("3"), cwd=cwd)
    expect_output(output, "3\n", "tobrelctl list with TOBRELIO_SIM_BOARDS=3")
    _, output = run([tool, "list"], env=board_env("5,3:busy,3,9:silent"), cwd=cwd)
    expect_output(output, "3\n5\n", "tobrelctl list with TOBRELIO_SIM_BOARDS=5,3:busy,3,9:silent")
    status, _ = run([tool, "list"], env=board_env(""), cwd=cwd, expect_success=False)
    if status != 1:
        raise Failure("tobrelctl list without boards exited with %d, expected 1" % status)
    _, output = run([tool, "read", "3"], env=board_env("3:inputs=81"), cwd=cwd)
    if not output.startswith("board 3 inputs 0x81"):
        raise Failure("tobrelctl read 3 printed %r" % output)


def readme_blocks(text):
    """The indented code blocks of a Markdown text, each as its lines joined."""
    blocks, current, previous_blank = [], None, True
    for line in text.split("\n"):
        if line.startswith("    ") and (current is not None or previous_blank):
            current = (current or []) + [line[4:]]
        elif not line.strip() and current is not None:
            current.append("")
        elif current is not None:
            blocks.append("\n".join(current).rstrip("\n"))
            current = None
        previous_blank = not line.strip()
    if current is not None:
        blocks.append("\n".join(current).rstrip("\n"))
    return blocks


# Every code block of the archive's README.md, by its first line: run as
# printed ("transcript": each "$ " command from the archive's folder, its
# output compared with the lines printed under it; "sdk": from a folder that
# holds the archive as SDK), or why it is not run here.
README_BLOCKS = {
    "$ TOBRELIO_SIM_BOARDS=3:inputs=81,5 bin/tobrelctl list": "transcript",
    "$ TOBRELIO_SIM_BOARDS=3,5 bin/tobrelio-server --listen 127.0.0.1:5020 --sim-control":
        "skip: a server on a fixed port that runs until stopped; the server step starts it on a free port",
    "find_package(tobrelio 5.0 REQUIRED)            # configure with -DCMAKE_PREFIX_PATH=SDK":
        "skip: CMake lines, which the cmake step builds a project with",
    "export PKG_CONFIG_PATH=SDK/lib/pkgconfig": "sdk",
    "TOBRELIO_SIM_BOARDS=3 ./app_test": "sdk",
}


def fresh_shell(block, cwd, env=None):
    """`block` as printed, in bash with nothing of this environment but PATH and HOME (or `env`)."""
    print("$ " + block.replace("\n", "\n$ "))
    result = subprocess.run(["bash", "--noprofile", "--norc", "-e", "-c", block], cwd=cwd,
                            env=env or {"PATH": os.environ["PATH"], "HOME": cwd}, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, timeout=300)
    print(result.stdout + result.stderr, end="")
    if result.returncode != 0:
        raise Failure("README.md's %r failed with exit status %d" % (block.split("\n")[0], result.returncode))
    return result.stdout


def step_readme(ctx):
    tree = ctx.unpack()
    with open(os.path.join(tree, "README.md")) as readme:
        blocks = readme_blocks(readme.read())
    folder = ctx.scratch_dir("readme")
    os.symlink(tree, os.path.join(folder, "SDK"))
    # README's program: one that lists the boards it sees.
    shutil.copy2(os.path.join(HERE, "list_boards.c"), os.path.join(folder, "app_test.c"))
    ran = 0
    for block in blocks:
        first = block.split("\n")[0]
        kind = README_BLOCKS.get(first)
        if kind is None:
            raise Failure("README.md has a code block this step does not know (run it here, or say why not): %r"
                          % first)
        if kind.startswith("skip"):
            print("not run: %s (%s)" % (first, kind))
            continue
        if kind == "sdk":
            output = fresh_shell(block, folder)
            if first.startswith("TOBRELIO_SIM_BOARDS=3 "):
                expect_output(output, "boards: 3\nboard 3 outputs 0x81\n", "README's app_test")
        else:
            commands = re.split(r"^\$ ", block, flags=re.MULTILINE)[1:]
            for command in commands:
                line, _, expected = command.partition("\n")
                expect_output(fresh_shell(line, tree), expected.rstrip("\n") + "\n", line)
        ran += 1
    if ran < 3:
        raise Failure("only %d blocks of README.md ran" % ran)


# Every code block of the project's README.md, by its first line: how the
# main-readme step runs it as printed, or why it does not. "server": a
# server's command line, run until it says it serves (the line README
# quotes), then stopped with a Ctrl-C; "remote": each line against the
# board server README describes (boards 3 and 5, its token in token.txt);
# "wheel": with a new virtual environment's python and pip, from a folder
# that holds out/ with the Linux wheel and README's blink.py; "tree": from a
# folder that holds this tree's python/ and build/native. "config": the file
# that the block's first line names, given to a server with --config, which
# must listen where its listen lines say. "modbus server": the
# transcript of the server that README's Modbus clients talk to, from the
# tree's folder, typed into and kept running for them; "mbpoll": each
# command's output ends with the lines printed under it (README leaves out
# mbpoll's banner); "pymodbus": what README's pymodbus program prints. The
# control lines that README's text names after each are typed into the
# server, and answer as it says.
MAIN_README_BLOCKS = {
    "scripts/build.sh": "skip: builds and runs every tree, this test's among them",
    "scripts/test.sh": "skip: runs every test, this one among them",
    "msiexec /i tobrelio-5.0.0-x64.msi /qn":
        "skip: Windows Installer; msi.wine installs, upgrades and removes the MSI with Wine's msiexec",
    'rmdir /s /q "%ProgramData%\\tobrelio"':
        "skip: Windows' cmd; readme.windows-lines runs it under Wine's",
    "TOBRELIO_SIGN_PKCS12=/secure/codesign.p12 TOBRELIO_SIGN_PASSWORD_FILE=/secure/codesign.pass scripts/build.sh":
        "skip: a release build, with a certificate and password that only their owner has",
    "find_package(tobrelio 5.0 REQUIRED)": "skip: CMake lines, which the archive.cmake test builds a project with",
    '#include "tobrelio.h"': "skip: C, not a command",
    '#include "tobrelio.hpp"': "skip: C++, not a command",
    "tobrelctl --server http://127.0.0.1:8080 list": "remote",
    "tobrelio-server --listen 0.0.0.0:502 --allow 192.168.1.0/24": "server listening on 0.0.0.0:502",
    "# tobrelio-server.conf": "config",
    'netsh advfirewall firewall add rule name="tobrelio-server" dir=in action=allow protocol=TCP localport=502 '
    'remoteip=192.168.1.0/24 program="C:\\tobrelio\\bin\\tobrelio-server.exe"':
        "skip: Windows Firewall, which Wine does not have",
    "tobrelio-server --http 127.0.0.1:8080": "server panel at http://127.0.0.1:8080/",
    "curl -s http://127.0.0.1:8080/api/boards/3": "remote",
    "tobrelio-server --http 127.0.0.1:8080 --http-token-file /etc/tobrelio/token \\":
        "skip: nginx with TLS in front of the server; the browser test proxy.test.js runs this recipe",
    "tobrelio-server service install --listen 0.0.0.0:502 --allow 192.168.1.0/24":
        "skip: Windows' service manager; the server's Wine tests install, start and remove the service",
    "$ TOBRELIO_SIM_BOARDS=3,5 build/native/server/tobrelio-server --listen 127.0.0.1:5020 --sim-control":
        "modbus server",
    "$ mbpoll -m tcp -0 -1 -p 5020 -t 1 -r 24 -c 8 127.0.0.1": "mbpoll",
    "[True, False, False, False, False, False, False, True]": "pymodbus",
    "pip install --no-index out/tobrelio-5.0.0-py3-none-linux_x86_64.whl": "wheel",
    "PYTHONPATH=python TOBRELIO_LIBRARY=build/native/sim-lib/libtobrelio-sim.so TOBRELIO_SIM_BOARDS=3 "
    "/usr/bin/python3 blink.py": "tree",
    "using Tobrelio;": "skip: C#, not a command",
    'using (var board = new Tobrelio.Remote.Board("http://127.0.0.1:8080/", 3, token))': "skip: C#, not a command",
    "<PropertyGroup>": "skip: MSBuild, not a command",
    "cmake --build build/native --target tobrelio_bench && build/native/tobrelio/bench/tobrelio_bench":
        "skip: the benchmarks, which run for minutes (BENCHMARKS.md)",
}

ISOLATED = "TOBRELIO_README_NETWORK_NAMESPACE"


def in_network_namespace():
    """README's servers take fixed ports (502, 8080): this step runs in a network namespace of
    its own, where only its loopback exists, so that nothing else on the machine is in the way."""
    if os.environ.get(ISOLATED) == "1":
        run(["ip", "link", "set", "lo", "up"])
        return True
    result = subprocess.run(["unshare", "--map-root-user", "--net", sys.executable] + sys.argv,
                            env=dict(os.environ, **{ISOLATED: "1"}))
    if result.returncode != 0:
        raise Failure("the step failed in its network namespace (above)")
    return False


class Started:
    """A command line that runs until stopped, in a fresh shell (which runs a single command in
    its own place, so that a Ctrl-C reaches it), its output read on a thread."""

    def __init__(self, command, cwd, env, typed_into=False):
        print("$ " + command)
        self.process = subprocess.Popen(["bash", "--noprofile", "--norc", "-e", "-c", command], cwd=cwd,
                                        env=env, stdin=subprocess.PIPE if typed_into else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)
            self.changed.notify_all()

    def wait_for(self, predicate, what, timeout=60, quiet=False):
        with self.changed:
            if not self.changed.wait_for(lambda: any(l is None or predicate(l) for l in self.lines), timeout):
                if quiet:
                    return None
                raise Failure("%s did not come within %d s: %r" % (what, timeout, self.lines))
            found = [l for l in self.lines if l is not None and predicate(l)]
            if not found:
                raise Failure("the program ended before %s: %r" % (what, self.lines))
            return found[0]

    def type_line(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self, expect_zero=True):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=30)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.reader.join()
            print("".join(l for l in self.lines if l is not None), end="")
        if expect_zero and status != 0:
            raise Failure("%r ended with %d after Ctrl-C" % (self.process.args[-1], status))


def readme_program(readme, marker):
    """The ```python block of README.md that holds `marker`."""
    found = [b for b in re.findall(r"^```python\n(.*?)^```$", readme, re.MULTILINE | re.DOTALL) if marker in b]
    if len(found) != 1:
        raise Failure("README.md has %d Python programs with %r" % (len(found), marker))
    return found[0]


def run_remote_block(block, folder, env, board_server):
    """Each line of `block` (a backslash joins lines) as printed; JSON output is parsed, and
    `watch` runs until it tells of the inputs of board 3 that the board server's control lines
    change."""
    for command in re.sub(r"\\\n", "", block).split("\n"):
        if " watch " in command:
            watch = Started(command, folder, env)
            try:
                deadline = time.monotonic() + 60
                while not any(l and l.startswith("{") for l in watch.lines) and time.monotonic() < deadline:
                    board_server.type_line("inputs 3 %02x" % random.randrange(1, 256))
                    watch.wait_for(lambda l: l.startswith("{"), "an event", timeout=0.5, quiet=True)
                line = watch.wait_for(lambda l: l.startswith("{"), "the first line of %r" % command)
                event = json.loads(line)
                if event.get("board") != 3:
                    raise Failure("%r printed %r" % (command, line))
            finally:
                watch.stop(expect_zero=False)
            continue
        output = fresh_shell(command, folder, env)
        if "--json" in command or command.startswith("curl "):
            parsed = json.loads(output) if output.strip() else None
            print("\n   parsed: %r" % parsed)
            if command.endswith("/outputs") and parsed["outputs"] & 1 != 1:
                raise Failure("%r left the outputs at %r" % (command, parsed["outputs"]))
        elif " list" in command:
            expect_output(output, "3\n5\n", command)
        elif " write 3 0x81" in command:
            written = json.loads(fresh_shell("curl -s http://127.0.0.1:8080/api/boards/3", folder, env))
            if written.get("outputs") != 0x81:
                raise Failure("after %r the server reports %r" % (command, written))


def run_modbus_transcript(block, ctx, folder, env):
    """README's server transcript: its command from a folder that holds this tree's build/native,
    the lines it prints awaited and compared in order, the others typed into it; the server,
    still running."""
    lines = block.split("\n")
    place = ctx.scratch_dir("modbus")
    os.makedirs(os.path.join(place, "build"))
    os.symlink(ctx.build, os.path.join(place, "build", "native"))
    server = Started(lines[0][len("$ "):], place, env, typed_into=True)
    shown = []
    try:
        for line in lines[1:]:
            if line.startswith(("tobrelio-server: ", "ok", "error")):
                shown.append(line + "\n")
                server.wait_for(lambda l, count=len(shown): len(server.lines) >= count
                                and l is server.lines[count - 1], repr(line))
                expect_output(server.lines[:len(shown)], shown, "the server of README's transcript")
            else:
                server.type_line(line)
    except BaseException:
        server.stop(expect_zero=False)
        raise
    return server


def expect_typed_output(line, expected, cwd, env):
    """`line` as typed at a prompt (a fresh bash without -e); the lines printed under it, blank
    ones aside, are those it ends with: the ones it writes on standard error found there, the
    others the last ones of its standard output, in order (the two streams reach a terminal
    interleaved, a pipe each on its own)."""
    print("$ " + line)
    result = subprocess.run(["bash", "--noprofile", "--norc", "-c", line], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    print(result.stdout + result.stderr, end="")
    errors = [l for l in result.stderr.split("\n") if l.strip()]
    output = [l for l in result.stdout.split("\n") if l.strip()]
    wanted = [l for l in expected if l.strip() and l not in errors]
    unshown = [l for l in errors if l not in expected]
    if unshown:
        raise Failure("%r wrote %r on standard error, which README does not show" % (line, unshown))
    expect_output(output[len(output) - len(wanted):], wanted, line)


def prose_lines(readme, pattern):
    """The control lines and their answers that README's text gives: (typed, answer) pairs."""
    found = re.findall(pattern, " ".join(readme.split()))
    if len(found) != 1:
        raise Failure("README.md's text has %d places that match %r" % (len(found), pattern))
    half = len(found[0]) // 2
    return list(zip(found[0][:half], found[0][half:]))


def type_and_expect(server, pairs):
    for typed, answer in pairs:
        before = len(server.lines)
        server.type_line(typed)
        print("typed %r" % typed)
        server.wait_for(lambda l: server.lines.index(l) >= before and l.startswith(("ok", "error")),
                        "the answer to %r" % typed)
        answers = [l for l in server.lines[before:] if l and l.startswith(("ok", "error"))]
        expect_output(answers[0], answer + "\n", "the control line %r" % typed)


def start_board_server(folder, env):
    """The board server that README's remote lines reach: boards 3 and 5, the panel on
    127.0.0.1:8080 with the token of token.txt, control lines on its standard input."""
    server = Started("tobrelio-server --http 127.0.0.1:8080 --http-token-file token.txt --listen 127.0.0.1:0 "
                     "--sim-control", folder, dict(env, TOBRELIO_SIM_BOARDS="3,5"), typed_into=True)
    try:
        server.wait_for(lambda l: l.startswith("tobrelio-server: panel at "), "the board server's panel")
    except BaseException:
        server.stop(expect_zero=False)
        raise
    return server


def step_main_readme(ctx):
    """Every shell block of the project's README.md as printed, in a fresh bash with nothing of
    this environment but PATH (the Linux archive's bin/ in front) and HOME; what cannot run here
    named with why."""
    if not in_network_namespace():
        return
    with open(os.path.join(ctx.source, "README.md")) as handle:
        readme = handle.read()
    tree = ctx.unpack()
    folder = ctx.scratch_dir("main-readme")
    env = {"PATH": os.path.join(tree, "bin") + ":" + os.environ["PATH"], "HOME": folder}
    with open(os.path.join(folder, "blink.py"), "w") as program:
        program.write(readme_program(readme, "tobrelio.Board(3)"))
    with open(os.open(os.path.join(folder, "token.txt"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as token:
        token.write(secrets.token_hex(16) + "\n")
    board_server = start_board_server(folder, env)
    ran = 0
    modbus = None
    try:
        for block in readme_blocks(readme):
            first = block.split("\n")[0]
            kind = MAIN_README_BLOCKS.get(first)
            if kind is None:
                raise Failure("README.md has a code block this step does not know (run it here, or say why not): %r"
                              % first)
            if kind.startswith("skip"):
                print("not run: %s (%s)" % (first, kind))
                continue
            if kind.startswith("server "):
                said = "tobrelio-server: " + kind[len("server "):] + "\n"
                board_server.stop()  # README's server takes the ports
                server = Started(block, folder, env)
                try:
                    server.wait_for(lambda l: l == said, repr(said))
                finally:
                    server.stop()
                board_server = start_board_server(folder, env)
            elif kind == "modbus server":
                modbus = run_modbus_transcript(block, ctx, folder, env)
            elif kind == "mbpoll":
                if modbus is None:
                    raise Failure("README.md shows mbpoll before its server")
                for command in re.split(r"^\$ ", block, flags=re.MULTILINE)[1:]:
                    line, _, expected = command.partition("\n")
                    expected = expected.rstrip("\n").split("\n")
                    expect_typed_output(line, expected, folder, env)
                type_and_expect(modbus, prose_lines(readme, r"`([^`]*)` in the server's terminal then answers `([^`]*)`"))
            elif kind == "pymodbus":
                if modbus is None:
                    raise Failure("README.md shows the pymodbus program before its server")
                with open(os.path.join(folder, "modbus_client.py"), "w") as program:
                    program.write(readme_program(readme, "from pymodbus.client import ModbusTcpClient"))
                output = fresh_shell("/usr/bin/python3 modbus_client.py", folder, env)
                expect_output(output, block + "\n", "README's pymodbus program")
                type_and_expect(modbus, prose_lines(
                    readme, r"the control lines `([^`]*)` and `([^`]*)` answer `([^`]*)` and `([^`]*)`"))
                modbus.stop()
                modbus = None
            elif kind == "config":
                place = ctx.scratch_dir("config")
                name = first[len("# "):]
                with open(os.path.join(place, name), "w") as config:
                    config.write(block + "\n")
                board_server.stop()  # the file's server takes the ports
                server = Started("tobrelio-server --config " + name, place, env)
                try:
                    for address in re.findall(r"^listen (\S+)$", block, re.MULTILINE):
                        said = "tobrelio-server: listening on %s\n" % address
                        server.wait_for(lambda l, said=said: l == said, repr(said))
                finally:
                    server.stop()
                board_server = start_board_server(folder, env)
            elif kind == "remote":
                run_remote_block(block, folder, env, board_server)
            elif kind == "wheel":
                place = ctx.scratch_dir("wheel")
                run(["/usr/bin/python3", "-m", "venv", os.path.join(place, "venv")])
                os.makedirs(os.path.join(place, "out"))
                shutil.copy2(ctx.linux_wheel(), os.path.join(place, "out"))
                shutil.copy2(os.path.join(folder, "blink.py"), place)
                venv_env = {"PATH": os.path.join(place, "venv", "bin") + ":" + os.environ["PATH"], "HOME": place,
                            "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
                for line in block.split("\n"):
                    output = fresh_shell(line, place, venv_env)
                expect_output(output.split("\n")[0], "inputs: 00000000", "blink.py")
            elif kind == "tree":
                place = ctx.scratch_dir("tree")
                os.symlink(os.path.join(ctx.source, "python"), os.path.join(place, "python"))
                os.makedirs(os.path.join(place, "build"))
                os.symlink(ctx.build, os.path.join(place, "build", "native"))
                shutil.copy2(os.path.join(folder, "blink.py"), place)
                output = fresh_shell(block, place, {"PATH": os.environ["PATH"], "HOME": place})
                expect_output(output.split("\n")[0], "inputs: 00000000", "blink.py")
            else:
                raise Failure("unknown kind %r" % kind)
            ran += 1
    finally:
        board_server.stop()
        if modbus is not None:
            modbus.stop(expect_zero=False)
    if ran < 10:
        raise Failure("only %d blocks of README.md ran" % ran)


def read_discrete_inputs(port, address, count):
    """One Modbus TCP request, function 2 at unit 1; the bytes of the answer's bit field."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall(struct.pack(">HHHBBHH", 0x1234, 0, 6, 1, 2, address, count))
        answer = b""
        while len(answer) < 9 or len(answer) < 6 + struct.unpack(">H", answer[4:6])[0]:
            chunk = connection.recv(260)
            if not chunk:
                raise Failure("the server closed the connection after %r" % answer)
            answer += chunk
    transaction, protocol, _, unit, function, size = struct.unpack(">HHHBBB", answer[:9])
    if (transaction, protocol, unit, function) != (0x1234, 0, 1, 2):
        raise Failure("the server answered %r" % answer)
    return answer[9:9 + size]


def step_server(ctx):
    tree = ctx.unpack()
    server = subprocess.Popen(
        [os.path.join(tree, "bin", "tobrelio-server"), "--listen", "127.0.0.1:0", "--verbose"],
        env=board_env("3:inputs=81,5"), cwd=ctx.scratch_dir("server"), stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    listening = threading.Event()

    def read_log():  # until the server ends, so that its log never fills the pipe
        for line in server.stdout:
            lines.append(line)
            if LISTENING.match(line):
                listening.set()
        listening.set()

    reader = threading.Thread(target=read_log)
    reader.start()
    try:
        listening.wait(timeout=120)
        ports = [int(m.group(1)) for m in map(LISTENING.match, list(lines)) if m]
        if not ports:
            raise Failure("the server never said where it listens")
        # Discrete inputs 8n to 8n+7 are the input lines of board n.
        inputs = read_discrete_inputs(ports[0], 3 * 8, 8)
        if inputs != b"\x81":
            raise Failure("the inputs of board 3 came back as %r, expected b'\\x81'" % inputs)
        server.send_signal(signal.SIGINT)
        status = server.wait(timeout=60)
        if status != 0:
            raise Failure("the server ended with %d after Ctrl-C" % status)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        reader.join()
        print("".join(lines), end="")


STEPS = {
    "pack": step_pack,
    "files": step_files,
    "pkg-config": step_pkg_config,
    "cmake": step_cmake,
    "cmake-windows": step_cmake_windows,
    "tool": step_tool,
    "readme": step_readme,
    "server": step_server,
    "main-readme": step_main_readme,
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True, help="the native build tree")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--version", required=True, help="the project's version, as in the archive's name")
    parser.add_argument("--work", required=True, help="where `pack` leaves the archive")
    parser.add_argument("step", choices=sorted(STEPS))
    args = parser.parse_args(argv)
    ctx = Context(args)
    try:
        STEPS[args.step](ctx)
    except (Failure, subprocess.TimeoutExpired, OSError) as error:
        print("FAIL %s: %s" % (args.step, error))
        return 1
    finally:
        ctx.clean()
    print("PASS %s" % args.step)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
