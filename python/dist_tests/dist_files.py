"""What the tests of both wheels share: the built files that ctest names,
a wheel's files, and the check that its RECORD lists every file it holds,
each with its SHA-256 and size."""

from __future__ import annotations

import base64
import csv
import hashlib
import io
import os
import zipfile
from pathlib import Path
from typing import Dict

import pytest


def built_file(variable: str) -> Path:
    """The file that the environment variable VARIABLE names."""
    value = os.environ.get(variable)
    if not value:
        raise pytest.UsageError(f"{variable} is not set (ctest sets it)")
    return Path(value)


def read_wheel(path: Path) -> Dict[str, bytes]:
    """Every file of the wheel at PATH, by name."""
    with zipfile.ZipFile(path) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def assert_record_matches(wheel: Dict[str, bytes], dist_info: str) -> None:
    rows = list(csv.reader(io.StringIO(wheel[f"{dist_info}/RECORD"].decode())))
    assert {row[0] for row in rows} == set(wheel)
    for name, digest, size in rows:
        if name.endswith("RECORD"):
            continue
        expected = base64.urlsafe_b64encode(hashlib.sha256(wheel[name]).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == (f"sha256={expected}", len(wheel[name])), name
