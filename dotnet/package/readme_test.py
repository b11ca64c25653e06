#!/usr/bin/env python3
"""The NuGet package's README.md as a user on Linux meets it: its program and
project written from its own code blocks into a fresh folder beside the
package, then each shell command run as printed in a fresh bash with nothing
of this environment but PATH and HOME (the harness of the archives' README
tests); the comment after a command is what it must print, ", then "
between its lines.

    readme_test.py PACKAGE README
"""

import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sdk", "linux", "tests"))
from linux_archive_test import Failure, expect_output, fresh_shell, readme_blocks  # noqa: E402

# The fenced blocks the commands need, by the file README names for them.
SOURCES = {"App.cs": r"^```csharp\n(internal static class App\n.*?)^```$",
           "App.csproj": r"^```xml\n(<Project .*?)^```$"}


def main(package, readme_path):
    with open(readme_path) as handle:
        readme = handle.read()
    shell = readme_blocks(readme)
    if len(shell) != 1 or not shell[0].startswith("nuget install "):
        raise Failure("README.md's shell blocks are not the one this test knows: %r" % shell)
    folder = tempfile.mkdtemp(prefix="tobrelio-nuget-readme-")
    try:
        shutil.copy2(package, folder)
        for name, pattern in SOURCES.items():
            found = re.findall(pattern, readme, re.MULTILINE | re.DOTALL)
            if len(found) != 1:
                raise Failure("README.md has %d blocks for %s" % (len(found), name))
            with open(os.path.join(folder, name), "w") as source:
                source.write(found[0])
        for line in shell[0].split("\n"):
            command, _, printed = line.partition("   # ")
            output = fresh_shell(command if printed else line, folder)
            if printed:
                expect_output(output, printed.replace(", then ", "\n") + "\n", command)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except Failure as error:
        print("FAIL: %s" % error)
        sys.exit(1)
    print("PASS")
