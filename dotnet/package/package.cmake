# Tobrelio.<version>.nupkg: the binding under lib/net462/ (with the dllmap
# that sends Mono's "tobrelio" to libtobrelio.so on Linux), the real
# tobrelio.dll of this tree under runtimes/win-x64/native/, the simulated one
# under simulated/win-x64/, the simulated library for Linux under
# runtimes/linux-x64/native/libtobrelio.so (the name modern .NET looks for),
# and build/ and buildTransitive/Tobrelio.targets, which copy one of the DLLs
# beside a .NET Framework program (the simulated one when the project sets
# TobrelioSimulated), and on Linux the Linux library and the dllmap too. Debian's NuGet (2.8) cannot write a licence expression, so the
# package is made as the zip it is, by make_nupkg.py.
set(TOBRELIO_NUGET_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(TOBRELIO_NUPKG ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Tobrelio.nuspec.in ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec @ONLY)

# The simulated library for Linux, which this tree's compiler cannot build: a
# native tree of its own inside this one, for that library alone, without
# debug information.
include(ExternalProject)
set(TOBRELIO_LINUX_SIMLIB_DIR ${CMAKE_BINARY_DIR}/linux-simlib)
set(TOBRELIO_LINUX_SIMLIB ${TOBRELIO_LINUX_SIMLIB_DIR}/sim-lib/libtobrelio-sim.so)
set(linux_simlib_launchers)
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(linux_simlib_launchers -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
                             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
ExternalProject_Add(tobrelio_linux_simlib
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${TOBRELIO_LINUX_SIMLIB_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTOBRELIO_SIMLIB_ONLY=ON ${linux_simlib_launchers}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target tobrelio_simlib
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS ${TOBRELIO_LINUX_SIMLIB}
)

# make_nupkg(OUTPUT NATIVE_TARGET SIMULATED_TARGET ASSEMBLY_NAME TARGETS COMMENT):
# the binding, as lib/net462/ASSEMBLY_NAME, with NATIVE_TARGET's DLL as the real
# library, SIMULATED_TARGET's as the simulated one and TARGETS as
# build/Tobrelio.targets. The targets files' sources are in msbuild/ (a folder
# called build/ would be taken for a build tree and ignored).
function(make_nupkg output native simulated assembly_name targets comment)
  set(transitive ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/msbuild/Tobrelio.transitive.targets)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_nupkg.py
            ${output} ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec
            lib/net462/${assembly_name}=${TOBRELIO_NET_BIN}/Tobrelio.Net.dll
            lib/net462/Tobrelio.Net.xml=${TOBRELIO_NET_BIN}/Tobrelio.Net.xml
            lib/net462/Tobrelio.Net.dll.config=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Tobrelio.Net.dll.config
            runtimes/win-x64/native/tobrelio.dll=$<TARGET_FILE:${native}>
            runtimes/linux-x64/native/libtobrelio.so=${TOBRELIO_LINUX_SIMLIB}
            simulated/win-x64/tobrelio.dll=$<TARGET_FILE:${simulated}>
            README.md=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/README.md
            build/Tobrelio.targets=${targets}
            buildTransitive/Tobrelio.targets=${transitive}
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_nupkg.py ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec
            ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll ${native} ${simulated} ${targets} ${transitive}
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Tobrelio.Net.dll.config ${TOBRELIO_LINUX_SIMLIB} tobrelio_linux_simlib
            ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/README.md
    COMMENT "${comment}"
  )
endfunction()

make_nupkg(${TOBRELIO_NUPKG} tobrelio tobrelio_simlib Tobrelio.Net.dll ${CMAKE_CURRENT_LIST_DIR}/msbuild/Tobrelio.targets
  "NuGet package Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg")
add_custom_target(tobrelio_nupkg ALL DEPENDS ${TOBRELIO_NUPKG})
# Beside the release archive in out/, not inside it.
install(FILES ${TOBRELIO_NUPKG} DESTINATION . COMPONENT dotnet)

# Debian's own interpreter, for its python3-pefile.
set(CHECK_NUPKG ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_nupkg.py)
add_test(NAME dotnet.nupkg
  COMMAND ${CHECK_NUPKG} ${TOBRELIO_NUPKG} --version ${TOBRELIO_NUGET_VERSION}
          --native-dll $<TARGET_FILE:tobrelio> --simulated-dll $<TARGET_FILE:tobrelio_simlib>
          --linux-library ${TOBRELIO_LINUX_SIMLIB}
          --assembly ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll)

# The check must refuse a package with faults it looks for: the simulated
# tobrelio.dll in place of the real one and the real one in place of the
# simulated one, an assembly whose name differs from tobrelio.dll only in case,
# and a targets file that copies a DLL the package lacks, under another name,
# for every kind of project, only when it is newer than the one in the output
# folder, and lets a 32-bit program build.
set(TOBRELIO_NUPKG_REFUSED ${CMAKE_CURRENT_BINARY_DIR}/refused/Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg)
make_nupkg(${TOBRELIO_NUPKG_REFUSED} tobrelio_simlib tobrelio Tobrelio.dll ${CMAKE_CURRENT_LIST_DIR}/refused/Tobrelio.targets
  "A wrong package, which the check must refuse")
add_custom_target(tobrelio_nupkg_refused ALL DEPENDS ${TOBRELIO_NUPKG_REFUSED})
add_test(NAME dotnet.nupkg_refuses_a_wrong_package
  COMMAND ${CHECK_NUPKG} ${TOBRELIO_NUPKG_REFUSED} --version ${TOBRELIO_NUGET_VERSION})
set_tests_properties(dotnet.nupkg_refuses_a_wrong_package PROPERTIES
  PASS_REGULAR_EXPRESSION
  "FAIL file list: .*FAIL output file names: .*FAIL native exports: .*FAIL native imports: .*FAIL simulated exports: .*FAIL targets copies the native DLL: .*FAIL targets copies it beside the program: .*FAIL targets for .NET Framework only: .*FAIL targets copies the simulated DLL for TobrelioSimulated: .*FAIL targets copies on every build: .*FAIL targets copies the Linux library and its dllmap on Linux: .*FAIL targets refuse a 32-bit program: .*\n[0-9]+ passed, 12 failed\n")

# Debian's NuGet reads the package as a project's restore would, and Mono's
# xbuild builds a .NET Framework program with the installed package.
find_program(TOBRELIO_NUGET nuget REQUIRED)
find_program(TOBRELIO_XBUILD xbuild REQUIRED)
find_program(TOBRELIO_MONO mono REQUIRED)
add_test(NAME dotnet.nupkg_installs
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/nuget_install_test.sh ${TOBRELIO_NUPKG} $<TARGET_FILE:tobrelio>
          $<TARGET_FILE:tobrelio_simlib> ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll ${TOBRELIO_LINUX_SIMLIB})
set_tests_properties(dotnet.nupkg_installs PROPERTIES
  ENVIRONMENT "NUGET=${TOBRELIO_NUGET};XBUILD=${TOBRELIO_XBUILD};MONO=${TOBRELIO_MONO}" TIMEOUT 240)

# The version that LoadedLibrary reads from a version resource, for both DLLs
# of this tree, under Mono (which reads PE resources on Linux too). Which
# library is loaded, and whether it is the simulated one, asks the loader, so
# that is tested in the native tree against libtobrelio-sim.so.
include(${CMAKE_CURRENT_LIST_DIR}/../nunit.cmake)
set(TOBRELIO_NET_FILE_TESTS ${CMAKE_CURRENT_LIST_DIR}/../tests/CHeader.cs ${CMAKE_CURRENT_LIST_DIR}/../tests/LibraryFileTests.cs)
tobrelio_nunit_assembly("NUnit tests Tobrelio.Tests.dll of the DLLs' version resources" ${TOBRELIO_NET_FILE_TESTS})
add_custom_target(tobrelio_net_file_tests ALL DEPENDS ${TOBRELIO_NET_BIN}/Tobrelio.Tests.dll)
add_test(NAME dotnet.library_files
  COMMAND ${TOBRELIO_NUNIT_CONSOLE} -nologo -noshadow -xml=${CMAKE_CURRENT_BINARY_DIR}/nunit-result.xml
          ${TOBRELIO_NET_BIN}/Tobrelio.Tests.dll)
set_tests_properties(dotnet.library_files PROPERTIES
  ENVIRONMENT "TOBRELIO_INCLUDE_DIR=${PROJECT_SOURCE_DIR}/tobrelio/include;TOBRELIO_DLL=$<TARGET_FILE:tobrelio>;TOBRELIO_SIM_DLL=$<TARGET_FILE:tobrelio_simlib>"
  TIMEOUT 120)

# The package's README.md: its program built and run on Linux as it says.
add_test(NAME dotnet.nupkg_readme
  COMMAND ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/readme_test.py ${TOBRELIO_NUPKG}
          ${CMAKE_CURRENT_LIST_DIR}/README.md)
set_tests_properties(dotnet.nupkg_readme PROPERTIES TIMEOUT 240)
