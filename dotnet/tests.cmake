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
  ENVIRONMENT "TOBRELIO_INCLUDE_DIR=${PROJECT_SOURCE_DIR}/tobrelio/include;TOBRELIO_SIM_LIBRARY=$<TARGET_FILE:tobrelio_simlib>"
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
