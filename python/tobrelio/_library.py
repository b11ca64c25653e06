"""Finding and loading the tobrelio library, on first use.

Which file is loaded:

- the file named by the environment variable TOBRELIO_LIBRARY, when it is set
  and not empty (a path; a relative one is taken from the current directory);
- otherwise, on Windows, tobrelio.dll in this package's folder (the wheel
  ships it there), then tobrelio.dll as Windows' DLL search finds it (the
  program's folder, the system folders and folders added with
  os.add_dll_directory), then tobrelio.dll in the first folder on PATH that
  holds one;
- otherwise, on Linux, libtobrelio-sim.so in this package's folder: the
  simulated library, which the Linux wheel ships there;
- otherwise nothing: the real library exists for Windows only, so elsewhere
  only the simulated library can be used, and TOBRELIO_LIBRARY has to name it.

The environment is read at the first call that needs the library, not at
import, so that importing the package works without any library.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple

from ._status import LibraryError

ENV_VAR = "TOBRELIO_LIBRARY"
DLL_NAME = "tobrelio.dll"
SIM_LIBRARY_NAME = "libtobrelio-sim.so"

_BYTE_P = ctypes.POINTER(ctypes.c_uint8)
_Prototype = Tuple[Any, Sequence[Any]]

# The functions of tobrelio.h: result type and argument types, exact widths.
_EXPORTS: Dict[str, _Prototype] = {
    "Tobrel_Device_Open": (ctypes.c_uint16, [ctypes.c_int16]),
    "Tobrel_Device_Close": (None, [ctypes.c_int16]),
    "Tobrel_Write": (ctypes.c_uint16, [ctypes.c_int16, ctypes.c_uint8]),
    "Tobrel_Read": (ctypes.c_uint16, [ctypes.c_int16, _BYTE_P]),
    "Tobrel_EdgeSet": (ctypes.c_uint16, [ctypes.c_int16, ctypes.c_uint8, ctypes.c_uint8]),
    "Tobrel_EdgeRead": (ctypes.c_uint16, [ctypes.c_int16, _BYTE_P]),
    "Tobrel_Device_List": (ctypes.c_uint16, [ctypes.POINTER(ctypes.c_uint16)]),
}

# The control functions of tobrelio_sim.h, in the simulated library only.
_SIM_EXPORTS: Dict[str, _Prototype] = {
    "TobrelSim_Reset": (ctypes.c_int32, []),
    "TobrelSim_AddBoard": (ctypes.c_int32, [ctypes.c_int32, ctypes.c_uint32]),
    "TobrelSim_SetInputs": (ctypes.c_int32, [ctypes.c_int32, ctypes.c_uint8]),
    "TobrelSim_GetOutputs": (ctypes.c_int32, [ctypes.c_int32, _BYTE_P]),
    "TobrelSim_GetEdgeDetection": (ctypes.c_int32, [ctypes.c_int32, _BYTE_P, _BYTE_P]),
    "TobrelSim_SetEdgeState": (ctypes.c_int32, [ctypes.c_int32, ctypes.c_uint8]),
    "TobrelSim_Unplug": (ctypes.c_int32, [ctypes.c_int32]),
    "TobrelSim_Replug": (ctypes.c_int32, [ctypes.c_int32]),
}

# Loading happens once, under this lock; the calls into the library are
# ordered by the locks of _calls.
_LOAD_LOCK = threading.Lock()


class Library:
    """A loaded tobrelio library with typed functions."""

    def __init__(self, path: str, dll: ctypes.CDLL) -> None:
        missing = [name for name in _EXPORTS if not hasattr(dll, name)]
        if missing:
            raise LibraryError(f"{path} is not a tobrelio library: it lacks {', '.join(missing)}")
        self.path = path
        self.functions = _bind(dll, _EXPORTS)
        self._sim: Optional[Dict[str, Callable[..., Any]]] = None
        if all(hasattr(dll, name) for name in _SIM_EXPORTS):
            self._sim = _bind(dll, _SIM_EXPORTS)

    def sim_functions(self) -> Dict[str, Callable[..., Any]]:
        """The control functions; LibraryError when this is not the simulated library."""
        if self._sim is None:
            raise LibraryError(
                f"tobrelio.sim needs the simulated tobrelio library, but {self.path} is not it "
                "(it has no TobrelSim_ functions); set TOBRELIO_LIBRARY to the simulated library "
                "(libtobrelio-sim.so, or tobrelio.dll from the release's sim folder)"
            )
        return self._sim


def _bind(dll: ctypes.CDLL, prototypes: Mapping[str, _Prototype]) -> Dict[str, Callable[..., Any]]:
    bound = {}
    for name, (restype, argtypes) in prototypes.items():
        function = getattr(dll, name)
        function.restype = restype
        function.argtypes = list(argtypes)
        bound[name] = function
    return bound


def candidates(environ: Mapping[str, str], platform: str, package_dir: Path) -> List[str]:
    """The files to try loading, in order; LibraryError when there are none."""
    named = environ.get(ENV_VAR, "")
    if named:
        path = os.path.abspath(named)
        if not os.path.isfile(path):
            raise LibraryError(f"{ENV_VAR} names {path}, which is not a file")
        return [path]
    if platform == "win32":
        found = []
        bundled = package_dir / DLL_NAME
        if bundled.is_file():
            found.append(str(bundled))
        found.append(DLL_NAME)
        on_path = _first_on_path(environ.get("PATH", ""))
        if on_path:
            found.append(on_path)
        return found
    if platform == "linux":
        bundled = package_dir / SIM_LIBRARY_NAME
        if bundled.is_file():
            return [str(bundled)]
    raise LibraryError(
        f"no tobrelio library to load: the real library exists for Windows only, and on this "
        f"system ({platform}) only the simulated library can be used; set {ENV_VAR} to its "
        "path (libtobrelio-sim.so)"
    )


def _first_on_path(path: str) -> Optional[str]:
    """tobrelio.dll in the first folder of a Windows PATH that holds it."""
    for folder in path.split(";"):
        if folder:
            dll = os.path.join(folder, DLL_NAME)
            if os.path.isfile(dll):
                return dll
    return None


def _load(environ: Mapping[str, str], platform: str, package_dir: Path) -> Library:
    failures = []
    for candidate in candidates(environ, platform, package_dir):
        try:
            dll = ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
            continue
        return Library(candidate, dll)
    hint = ""
    if platform == "win32" and sys.maxsize <= 2**32:
        hint = "; tobrelio.dll is a 64-bit library and this Python is a 32-bit one"
    raise LibraryError("cannot load the tobrelio library: " + "; ".join(failures) + hint)


_loaded: Optional[Library] = None


def library() -> Library:
    """The library, loaded at the first call. A failed load is tried again next time."""
    global _loaded
    if _loaded is not None:
        return _loaded
    with _LOAD_LOCK:
        if _loaded is None:
            _loaded = _load(os.environ, sys.platform, Path(__file__).resolve().parent)
        return _loaded
