"""The check that a wheel's RECORD lists every file it holds, each with its
SHA-256 and size, shared by the tests of both wheels."""

from __future__ import annotations

import base64
import csv
import hashlib
import io
from typing import Dict


def assert_record_matches(wheel: Dict[str, bytes], dist_info: str) -> None:
    rows = list(csv.reader(io.StringIO(wheel[f"{dist_info}/RECORD"].decode())))
    assert {row[0] for row in rows} == set(wheel)
    for name, digest, size in rows:
        if name.endswith("RECORD"):
            continue
        expected = base64.urlsafe_b64encode(hashlib.sha256(wheel[name]).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == (f"sha256={expected}", len(wheel[name])), name
