#!/usr/bin/env python3
"""Builds the Python package's sdist and, given a library, its wheel for one platform.

  python_dist.py SOURCE WORK OUTDIR [--dll tobrelio.dll | --sim-library libtobrelio-sim.so]

SOURCE is the package folder (python/). Its files are copied to WORK, which
is emptied first, and built there, so that the source folder stays clean and
no library ever enters the sdist: the sdist is built before the library is
copied in. OUTDIR receives tobrelio-<version>.tar.gz and, with --dll,
tobrelio-<version>-py3-none-win_amd64.whl with the real library, or with
--sim-library, tobrelio-<version>-py3-none-linux_x86_64.whl with the
simulated library for Linux, which the package loads by default there.
Nothing is fetched: the build runs without isolation, with the setuptools
and wheel of the Python that runs it.
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

PACKAGE_FILES = ["pyproject.toml", "README.md", "LICENSE"]
PACKAGE = "tobrelio"
# The library each wheel carries: its name in the package, and the platform tag.
WHEEL_LIBRARIES = {
    "dll": ("tobrelio.dll", "win_amd64"),
    "sim_library": ("libtobrelio-sim.so", "linux_x86_64"),
}


def build(kind, source, outdir, *extra):
    command = [sys.executable, "-m", "build", kind, "--no-isolation", "--outdir", str(outdir), *extra, str(source)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        raise SystemExit(f"failed ({result.returncode}): {' '.join(command)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("work", type=Path)
    parser.add_argument("outdir", type=Path)
    # One wheel per build: the staged package holds one platform's library.
    library = parser.add_mutually_exclusive_group()
    library.add_argument("--dll", type=Path, help="the 64-bit tobrelio.dll to put into the Windows wheel")
    library.add_argument("--sim-library", type=Path,
                         help="the x86-64 libtobrelio-sim.so to put into the Linux wheel")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    stage = args.work / "src"
    stage.mkdir(parents=True)
    for name in PACKAGE_FILES:
        shutil.copy2(args.source / name, stage / name)
    shutil.copytree(
        args.source / PACKAGE, stage / PACKAGE,
        ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "*.dll", "*.so", "*.so.*"),
    )

    args.outdir.mkdir(parents=True, exist_ok=True)
    for old in list(args.outdir.glob("tobrelio-*.tar.gz")) + list(args.outdir.glob("tobrelio-*.whl")):
        old.unlink()

    build("--sdist", stage, args.outdir)
    for option, (name, platform) in WHEEL_LIBRARIES.items():
        given = getattr(args, option)
        if given:
            shutil.copy2(given, stage / PACKAGE / name)
            # A pure package that carries a library for one platform: the tag names that platform.
            build("--wheel", stage, args.outdir, f"-C--build-option=--plat-name={platform}")
    for built in sorted(args.outdir.iterdir()):
        print(built)


if __name__ == "__main__":
    main()
