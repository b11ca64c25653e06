# tobrelio.dll: freestanding, so that it imports from KERNEL32, SETUPAPI and
# WINUSB only and needs no C or C++ runtime DLL beside it.
set(TOBRELIO_BIN_DIR ${CMAKE_BINARY_DIR}/wine-bin)

add_library(tobrelio SHARED
  ${TOBRELIO_CORE_SOURCES}
  win/win_platform.cpp
  win/exports.cpp
  win/dll_runtime.cpp
  tobrelio.def
  tobrelio.rc
)
set_target_properties(tobrelio PROPERTIES
  PREFIX ""
  OUTPUT_NAME tobrelio
  RUNTIME_OUTPUT_DIRECTORY ${TOBRELIO_BIN_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${TOBRELIO_BIN_DIR}
  IMPORT_PREFIX "lib"
  IMPORT_SUFFIX ".dll.a"
)
target_include_directories(tobrelio PRIVATE core win PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
# The name consumers use, here as in the installed CMake package.
add_library(tobrelio::tobrelio ALIAS tobrelio)
target_compile_definitions(tobrelio PRIVATE TOBRELIO_BUILDING_DLL WIN32_LEAN_AND_MEAN)
target_compile_options(tobrelio PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-tree-loop-distribute-patterns -O2>
)
target_link_options(tobrelio PRIVATE
  -nostdlib
  -Wl,--entry,DllMain
  -Wl,--subsystem,windows
  -Wl,--major-os-version,5,--minor-os-version,2
  -Wl,--major-subsystem-version,5,--minor-subsystem-version,2
  -Wl,--dynamicbase,--nxcompat,--high-entropy-va
)
target_link_libraries(tobrelio PRIVATE kernel32 setupapi winusb)
tobrelio_sign(tobrelio)

# The import library for MSVC users, from the same list of exports.
find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
add_custom_command(
  OUTPUT ${TOBRELIO_BIN_DIR}/tobrelio.lib
  COMMAND ${LLVM_DLLTOOL} -m i386:x86-64 -d ${CMAKE_CURRENT_SOURCE_DIR}/tobrelio.def -l ${TOBRELIO_BIN_DIR}/tobrelio.lib
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tobrelio.def
  COMMENT "Import library tobrelio.lib"
)
add_custom_target(tobrelio_implib ALL DEPENDS ${TOBRELIO_BIN_DIR}/tobrelio.lib)

install(TARGETS tobrelio RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES ${TOBRELIO_BIN_DIR}/tobrelio.lib tobrelio.def DESTINATION lib)
install(FILES include/tobrelio.h include/tobrelio_version.h include/tobrelio.hpp DESTINATION include)
