# NUnit tests of the binding and the C# example, under Mono against the
# simulated library. Tobrelio.Net.dll asks for the library "tobrelio"; a dllmap in
# the .config file beside each assembly points that name at libtobrelio-sim.so.
include(${CMAKE_CURRENT_LIST_DIR}/nunit.cmake)

set(TOBRELIO_NET_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/BoardTests.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/CHeader.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/DeclarationCheck.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/DeclarationTests.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/LoadedLibraryTests.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/MistakesTests.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/OneBoardAtATimeTests.cs
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/SimulationTests.cs
)
tobrelio_nunit_assembly("NUnit tests Tobrelio.Tests.dll" ${TOBRELIO_NET_TEST_SOURCES})
set(TOBRELIO_NET_EXAMPLE ${PROJECT_SOURCE_DIR}/examples/csharp/drive_board.cs)
add_custom_command(
  OUTPUT ${TOBRELIO_NET_BIN}/drive_board.exe
  COMMAND ${TOBRELIO_MCS} ${TOBRELIO_MCS_FLAGS} -target:exe -r:${TOBRELIO_NET_BIN}/Tobrelio.Net.dll
          -out:${TOBRELIO_NET_BIN}/drive_board.exe ${TOBRELIO_NET_EXAMPLE}
  DEPENDS ${TOBRELIO_NET_EXAMPLE} ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll
  COMMENT "C# example drive_board.exe"
)
add_custom_target(tobrelio_net_example ALL DEPENDS ${TOBRELIO_NET_BIN}/drive_board.exe tobrelio_simlib)
add_custom_target(tobrelio_net_tests ALL DEPENDS ${TOBRELIO_NET_BIN}/Tobrelio.Tests.dll tobrelio_simlib)

foreach(assembly Tobrelio.Net.dll Tobrelio.Tests.dll)
  file(GENERATE OUTPUT ${TOBRELIO_NET_BIN}/${assembly}.config CONTENT
"<?xml version=\"1.0\" encoding=\"utf-8\"?>
<configuration>
  <dllmap dll=\"tobrelio\" target=\"$<TARGET_FILE:tobrelio_simlib>\"/>
</configuration>
")
endforeach()

# nunit-console exits with the number of failed tests.
add_test(NAME dotnet.nunit
  COMMAND ${TOBRELIO_NUNIT_CONSOLE} -nologo -noshadow -xml=${CMAKE_CURRENT_BINARY_DIR}/nunit-result.xml
          ${TOBRELIO_NET_BIN}/Tobrelio.Tests.dll)
set_tests_properties(dotnet.nunit PROPERTIES
  ENVIRONMENT "TOBRELIO_INCLUDE_DIR=${PROJECT_SOURCE_DIR}/tobrelio/include;TOBRELIO_SIM_LIBRARY=$<TARGET_FILE:tobrelio_simlib>;TOBRELIO_MISTAKES_TABLE=${PROJECT_SOURCE_DIR}/docs/mistakes.json;TOBRELIO_MCS=${TOBRELIO_MCS}"
  TIMEOUT 300)

# The example against a simulated board 3, and without one: its output and,
# in the last line, its exit status.
set(run_example "${TOBRELIO_MONO} ${TOBRELIO_NET_BIN}/drive_board.exe 3 && echo 'exit 0' || echo \"exit $?\"")
add_test(NAME dotnet.example.drive_board COMMAND sh -c "${run_example}")
set_tests_properties(dotnet.example.drive_board PROPERTIES
  ENVIRONMENT "TOBRELIO_SIM_BOARDS=5,3"
  PASS_REGULAR_EXPRESSION "^board 3\nopen\nwrite 0x01: output 0 on +ok\nread the inputs +ok\n  inputs 0x00 \\(bit n is input line n\\)\nedge detection on lines 0 to 3 \\(0x0F, 0x01\\) +ok\nread the edge detection state +ok\n  edge state 0x00\nwrite 0x00: every output off +ok\nclosed\nexit 0\n$"
  TIMEOUT 60)
add_test(NAME dotnet.example.drive_board_no_board COMMAND sh -c "${run_example}")
set_tests_properties(dotnet.example.drive_board_no_board PROPERTIES
  ENVIRONMENT "TOBRELIO_SIM_BOARDS=5"
  PASS_REGULAR_EXPRESSION "^board 3\ndrive_board: cannot open board 3: no attached board reports this number \\(NotFound\\)\nexit 1\n$"
  TIMEOUT 60)

# LoadedLibrary.IsSimulated of the simulated library and of one with only the
# functions of tobrelio.h (the Python tests' echo library), each reached
# through a dllmap of its own beside a copy of the binding.
set(TOBRELIO_NET_WHICH ${CMAKE_CURRENT_SOURCE_DIR}/tests/WhichLibrary.cs)
foreach(kind simulated plain)
  set(dir ${TOBRELIO_NET_BIN}/which-${kind})
  if(kind STREQUAL "simulated")
    set(library $<TARGET_FILE:tobrelio_simlib>)
    set(said "simulated True ${library}")
  else()
    set(library $<TARGET_FILE:tobrelio_python_echo>)
    set(said "simulated False ${library}")
  endif()
  add_custom_command(
    OUTPUT ${dir}/which_library.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll ${dir}/
    COMMAND ${TOBRELIO_MCS} ${TOBRELIO_MCS_FLAGS} -target:exe -r:System.dll -r:${dir}/Tobrelio.Net.dll
            -out:${dir}/which_library.exe ${TOBRELIO_NET_WHICH}
    DEPENDS ${TOBRELIO_NET_WHICH} ${TOBRELIO_NET_BIN}/Tobrelio.Net.dll
    COMMENT "which_library.exe over the ${kind} library"
  )
  file(GENERATE OUTPUT ${dir}/Tobrelio.Net.dll.config CONTENT
"<?xml version=\"1.0\" encoding=\"utf-8\"?>
<configuration>
  <dllmap dll=\"tobrelio\" target=\"${library}\"/>
</configuration>
")
  add_custom_target(tobrelio_net_which_${kind} ALL DEPENDS ${dir}/which_library.exe tobrelio_simlib tobrelio_python_echo)
  add_test(NAME dotnet.is_simulated.${kind} COMMAND ${TOBRELIO_MONO} ${dir}/which_library.exe)
  set_tests_properties(dotnet.is_simulated.${kind} PROPERTIES PASS_REGULAR_EXPRESSION "^${said}\n$" TIMEOUT 60)
endforeach()
