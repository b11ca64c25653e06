# Tobrelio.<version>.nupkg: the binding under lib/net462/, the real
# tobrelio.dll of this tree under runtimes/win-x64/native/, and build/ and
# buildTransitive/Tobrelio.targets, which copy that DLL beside a .NET Framework
# program. Debian's NuGet (2.8) cannot write a licence expression, so the
# package is made as the zip it is, by make_nupkg.py.
set(TOBRELIO_NUGET_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(TOBRELIO_NUPKG ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Tobrelio.nuspec.in ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec @ONLY)

# make_nupkg(OUTPUT NATIVE_TARGET ASSEMBLY_NAME TARGETS COMMENT): the binding,
# as lib/net462/ASSEMBLY_NAME, with NATIVE_TARGET's DLL and TARGETS as
# build/Tobrelio.targets. The targets files' sources are in msbuild/ (a folder
# called build/ would be taken for a build tree and ignored).
function(make_nupkg output native assembly_name targets comment)
  set(transitive ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/msbuild/Tobrelio.transitive.targets)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_nupkg.py
            ${output} ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec
            lib/net462/${assembly_name}=${TOBRELIO_NET_BIN}/Tobrelio.Net.dll
            lib/net462/Tobrelio.Net.xml=${TOBRELIO_NET_BIN}/Tobrelio.Net.xml
            runtimes/win-x64/native/tobrelio.dll=$<TARGET_FILE:${native}>
            build/Tobrelio.targets=${targets}
            buildTransitive/Tobrelio.targets=${transitive}
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_nupkg.py ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec
            ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll ${native} ${targets} ${transitive}
    COMMENT "${comment}"
  )
endfunction()

make_nupkg(${TOBRELIO_NUPKG} tobrelio Tobrelio.Net.dll ${CMAKE_CURRENT_LIST_DIR}/msbuild/Tobrelio.targets
  "NuGet package Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg")
add_custom_target(tobrelio_nupkg ALL DEPENDS ${TOBRELIO_NUPKG})
# Beside the release archive in out/, not inside it.
install(FILES ${TOBRELIO_NUPKG} DESTINATION . COMPONENT dotnet)

# Debian's own interpreter, for its python3-pefile.
set(CHECK_NUPKG ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_nupkg.py)
add_test(NAME dotnet.nupkg
  COMMAND ${CHECK_NUPKG} ${TOBRELIO_NUPKG} --version ${TOBRELIO_NUGET_VERSION}
          --native-dll $<TARGET_FILE:tobrelio> --assembly ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll)

# The check must refuse a package with faults it looks for: the simulated
# tobrelio.dll in place of the real one, an assembly whose name differs from
# tobrelio.dll only in case, and a targets file that copies a DLL the package
# lacks, under another name, for every kind of project.
set(TOBRELIO_NUPKG_REFUSED ${CMAKE_CURRENT_BINARY_DIR}/refused/Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg)
make_nupkg(${TOBRELIO_NUPKG_REFUSED} tobrelio_simlib Tobrelio.dll ${CMAKE_CURRENT_LIST_DIR}/refused/Tobrelio.targets
  "A wrong package, which the check must refuse")
add_custom_target(tobrelio_nupkg_refused ALL DEPENDS ${TOBRELIO_NUPKG_REFUSED})
add_test(NAME dotnet.nupkg_refuses_a_wrong_package
  COMMAND ${CHECK_NUPKG} ${TOBRELIO_NUPKG_REFUSED} --version ${TOBRELIO_NUGET_VERSION})
set_tests_properties(dotnet.nupkg_refuses_a_wrong_package PROPERTIES
  PASS_REGULAR_EXPRESSION
  "FAIL file list: .*FAIL output file names: .*FAIL native exports: .*FAIL native imports: .*FAIL targets copies the native DLL: .*FAIL targets copies it beside the program: .*FAIL targets for .NET Framework only: .*\n[0-9]+ passed, 7 failed\n")

# Debian's NuGet reads the package as a project's restore would, and Mono's
# xbuild builds a .NET Framework program with the installed package.
find_program(TOBRELIO_NUGET nuget REQUIRED)
find_program(TOBRELIO_XBUILD xbuild REQUIRED)
add_test(NAME dotnet.nupkg_installs
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/nuget_install_test.sh ${TOBRELIO_NUPKG} $<TARGET_FILE:tobrelio>
          ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll)
set_tests_properties(dotnet.nupkg_installs PROPERTIES
  ENVIRONMENT "NUGET=${TOBRELIO_NUGET};XBUILD=${TOBRELIO_XBUILD}" TIMEOUT 180)
