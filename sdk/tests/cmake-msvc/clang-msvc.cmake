# clang for the MSVC target with lld-link, without a Windows SDK or C runtime:
# enough to show which import library the tobrelio package gives an MSVC-style
# toolchain, and to link a freestanding client with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_C_COMPILER_WORKS ON)  # the usual check links against a C runtime that is not here
set(CMAKE_C_FLAGS_INIT "-ffreestanding")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,-nodefaultlib")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
