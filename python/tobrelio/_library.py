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
tobrelio.library() tells which file was loaded, its version and whether it
is the simulated library.
"""

from __future__ import annotations

import ctypes
import dataclasses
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


@dataclasses.dataclass(frozen=True)
class Library:
    """The tobrelio library that the package has loaded (see tobrelio.library).

    ``path``: the file loaded, as an absolute path. ``version``: the file
    version from the library's version resource ("5.0.0.0") on Windows;
    None on other systems, whose libraries carry no version, and for a DLL
    without one. ``simulated``: whether it is the simulated library (it
    exports TobrelSim_AddBoard), which tobrelio.sim drives.
    """

    path: str
    version: Optional[str]
    simulated: bool


class Loaded:
    """A loaded tobrelio library with typed functions."""

    def __init__(self, path: str, dll: ctypes.CDLL) -> None:
        missing = [name for name in _EXPORTS if not hasattr(dll, name)]
        if missing:
            raise LibraryError(f"{path} is not a tobrelio library: it lacks {', '.join(missing)}")
        self.path = path
        self.functions = _bind(dll, _EXPORTS)
        self.about = Library(_loaded_path(path, dll), _file_version(path, dll), hasattr(dll, "TobrelSim_AddBoard"))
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


class _FixedFileInfo(ctypes.Structure):
    """VS_FIXEDFILEINFO, the language-neutral part of a version resource."""

    _fields_ = [(name, ctypes.c_uint32) for name in (
        "signature", "struc_version", "file_version_ms", "file_version_ls",
        "product_version_ms", "product_version_ls", "file_flags_mask", "file_flags",
        "file_os", "file_type", "file_subtype", "file_date_ms", "file_date_ls",
    )]


_FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def version_of(fixed: bytes) -> Optional[str]:
    """The file version that a VS_FIXEDFILEINFO holds, "major.minor.patch.build";
    None when the bytes are no such record."""
    if len(fixed) < ctypes.sizeof(_FixedFileInfo):
        return None
    info = _FixedFileInfo.from_buffer_copy(fixed)
    if info.signature != _FIXED_FILE_INFO_SIGNATURE:
        return None
    high, low = info.file_version_ms, info.file_version_ls
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def _loaded_path(path: str, dll: ctypes.CDLL) -> str:
    """The file the system loaded: on Windows the module's own file name, as a
    bare tobrelio.dll is found by the DLL search; elsewhere path, which is
    absolute (only TOBRELIO_LIBRARY names a library there)."""
    if sys.platform != "win32":
        return path
    from ctypes import wintypes

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    get_name = kernel32.GetModuleFileNameW
    get_name.restype = wintypes.DWORD
    get_name.argtypes = [wintypes.HMODULE, wintypes.LPWSTR, wintypes.DWORD]
    buffer = ctypes.create_unicode_buffer(32768)
    length = get_name(dll._handle, buffer, len(buffer))
    return buffer.value if 0 < length < len(buffer) else os.path.abspath(path)


def _file_version(path: str, dll: ctypes.CDLL) -> Optional[str]:
    """The file version in the version resource of the loaded DLL; None elsewhere."""
    if sys.platform != "win32":
        return None
    from ctypes import wintypes

    file_name = _loaded_path(path, dll)
    version = ctypes.WinDLL("version")
    size_function = version.GetFileVersionInfoSizeW
    size_function.restype = wintypes.DWORD
    size_function.argtypes = [wintypes.LPCWSTR, ctypes.POINTER(wintypes.DWORD)]
    info_function = version.GetFileVersionInfoW
    info_function.restype = wintypes.BOOL
    info_function.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, ctypes.c_void_p]
    query = version.VerQueryValueW
    query.restype = wintypes.BOOL
    query.argtypes = [ctypes.c_void_p, wintypes.LPCWSTR, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(wintypes.UINT)]

    size = size_function(file_name, None)
    if not size:
        return None
    data = ctypes.create_string_buffer(size)
    if not info_function(file_name, 0, size, data):
        return None
    fixed, length = ctypes.c_void_p(), wintypes.UINT()
    # "\\" is the root block, which holds the VS_FIXEDFILEINFO; it points into data.
    if not query(data, "\\", ctypes.byref(fixed), ctypes.byref(length)) or not fixed.value:
        return None
    return version_of(ctypes.string_at(fixed.value, length.value))


def _load(environ: Mapping[str, str], platform: str, package_dir: Path) -> Loaded:
    failures = []
    for candidate in candidates(environ, platform, package_dir):
        try:
            dll = ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
            continue
        return Loaded(candidate, dll)
    hint = ""
    if platform == "win32" and sys.maxsize <= 2**32:
        hint = "; tobrelio.dll is a 64-bit library and this Python is a 32-bit one"
    raise LibraryError("cannot load the tobrelio library: " + "; ".join(failures) + hint)


_loaded: Optional[Loaded] = None


def library() -> Library:
    """The tobrelio library in use: its path, its version and whether it is the simulated one.

    Loads it when no call has yet (see this module's docstring for which
    file); LibraryError when none can be loaded.
    """
    return loaded().about


def loaded() -> Loaded:
    """The library, loaded at the first call. A failed load is tried again next time."""
    global _loaded
    if _loaded is not None:
        return _loaded
    with _LOAD_LOCK:
        if _loaded is None:
            _loaded = _load(os.environ, sys.platform, Path(__file__).resolve().parent)
        return _loaded
