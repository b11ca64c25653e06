# Cross-building a Windows program from Linux (or another Unix) with
# MinGW-w64 against this folder:
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=SDK/lib/cmake/tobrelio/mingw-w64-x86_64.cmake
#
# The compilers are MinGW-w64's for x86-64 (x86_64-w64-mingw32-gcc and -g++
# on PATH; give CMAKE_C_COMPILER or CMAKE_CXX_COMPILER to choose others). The
# search for packages, libraries and headers stays inside the MinGW-w64
# sysroot and this folder (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY, as for any
# cross-build), so find_package(tobrelio) finds this package and nothing of
# the build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
endif()
if(NOT CMAKE_RC_COMPILER)
  set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
endif()

# This folder, from the file's own place in it (lib/cmake/tobrelio/), so
# that it can go anywhere.
get_filename_component(_tobrelio_sdk "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${_tobrelio_sdk}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
unset(_tobrelio_sdk)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
