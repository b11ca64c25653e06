# Tobrelio.<version>.nupkg: the binding under lib/net462/ and the real
# tobrelio.dll of this tree under runtimes/win-x64/native/. Debian's NuGet
# (2.8) cannot write a licence expression, so the package is made as the zip
# it is, by make_nupkg.py.
set(TOBRELIO_NUGET_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(TOBRELIO_NUPKG ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Tobrelio.nuspec.in ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec @ONLY)

# make_nupkg(OUTPUT NATIVE_TARGET COMMENT): the binding with NATIVE_TARGET's DLL.
function(make_nupkg output native comment)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_nupkg.py
            ${output} ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec
            lib/net462/Tobrelio.dll=${TOBRELIO_NET_BIN}/Tobrelio.dll
            lib/net462/Tobrelio.xml=${TOBRELIO_NET_BIN}/Tobrelio.xml
            runtimes/win-x64/native/tobrelio.dll=$<TARGET_FILE:${native}>
    DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_nupkg.py ${CMAKE_CURRENT_BINARY_DIR}/Tobrelio.nuspec
            ${TOBRELIO_NET_BIN}/Tobrelio.dll ${native}
    COMMENT "${comment}"
  )
endfunction()

make_nupkg(${TOBRELIO_NUPKG} tobrelio "NuGet package Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg")
add_custom_target(tobrelio_nupkg ALL DEPENDS ${TOBRELIO_NUPKG})
# Beside the release archive in out/, not inside it.
install(FILES ${TOBRELIO_NUPKG} DESTINATION . COMPONENT dotnet)

# Debian's own interpreter, for its python3-pefile.
set(CHECK_NUPKG ${TOBRELIO_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_nupkg.py)
add_test(NAME dotnet.nupkg
  COMMAND ${CHECK_NUPKG} ${TOBRELIO_NUPKG} --version ${TOBRELIO_NUGET_VERSION}
          --native-dll $<TARGET_FILE:tobrelio> --assembly ${TOBRELIO_NET_BIN}/Tobrelio.dll)

# The check must tell the simulated tobrelio.dll from the real one.
set(TOBRELIO_NUPKG_WITH_SIM ${CMAKE_CURRENT_BINARY_DIR}/with-sim/Tobrelio.${TOBRELIO_NUGET_VERSION}.nupkg)
make_nupkg(${TOBRELIO_NUPKG_WITH_SIM} tobrelio_simlib
  "A package with the simulated tobrelio.dll, which the check must refuse")
add_custom_target(tobrelio_nupkg_with_sim ALL DEPENDS ${TOBRELIO_NUPKG_WITH_SIM})
add_test(NAME dotnet.nupkg_refuses_simulated_dll
  COMMAND ${CHECK_NUPKG} ${TOBRELIO_NUPKG_WITH_SIM} --version ${TOBRELIO_NUGET_VERSION})
set_tests_properties(dotnet.nupkg_refuses_simulated_dll PROPERTIES
  PASS_REGULAR_EXPRESSION "FAIL native exports: .*FAIL native imports: .*[0-9]+ passed, 2 failed\n")

# Debian's NuGet reads the package as a project's restore would.
find_program(TOBRELIO_NUGET nuget REQUIRED)
add_test(NAME dotnet.nupkg_installs
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/nuget_install_test.sh ${TOBRELIO_NUPKG} $<TARGET_FILE:tobrelio> ${TOBRELIO_NET_BIN}/Tobrelio.dll)
set_tests_properties(dotnet.nupkg_installs PROPERTIES ENVIRONMENT "NUGET=${TOBRELIO_NUGET}" TIMEOUT 120)
