#!/usr/bin/env python3
"""Installs the Python package from its sdist into a fresh virtual environment
and runs the package's tests against the installed copy.

  python_installed_test.py SDIST TESTS WORK [pytest arguments...]

The environment is made in a new folder under WORK with the Python running
this script (--system-site-packages, for pytest), the sdist is installed with
pip from the file alone (--no-index --no-build-isolation), and pytest runs
TESTS with the environment's Python from outside the source tree, with
TOBRELIO_TEST_INSTALLED_IN telling the tests to check that they import the
installed copy. The exit status is pytest's (5, no tests ran, is a failure
too), or 1 when the set-up fails.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        sys.stderr.write(result.stderr)
        raise SystemExit(f"failed ({result.returncode}): {' '.join(map(str, command))}")
    return result.stdout


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    sdist, tests, work = (Path(arg).resolve() for arg in sys.argv[1:4])
    work.mkdir(parents=True, exist_ok=True)
    place = Path(tempfile.mkdtemp(prefix="venv-", dir=work))
    try:
        venv = place / "venv"
        run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
        python = venv / "bin" / "python"
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
        env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
        run([str(python), "-m", "pip", "install", "--no-index", "--no-build-isolation", str(sdist)], env=env, cwd=place)
        installed = run([str(python), "-c", "import tobrelio; print(tobrelio.__file__)"], env=env, cwd=place).strip()
        print(f"installed {sdist.name}: {installed}")
        env["TOBRELIO_TEST_INSTALLED_IN"] = str(venv)
        command = [str(python), "-m", "pytest", "-p", "no:cacheprovider", str(tests), *sys.argv[4:]]
        return subprocess.run(command, env=env, cwd=place).returncode
    finally:
        shutil.rmtree(place, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
