# cmake [-DRUNNER=wine-run.sh] -DPROGRAM=simlib_tests -DGROUP=environment -DEXPECTED=file -P expect_stderr.cmake
# Runs the program with the group; fails unless it exits with 0 and the lines
# the simulated library wrote to standard error are exactly those of the file,
# in order, each once.
execute_process(COMMAND ${RUNNER} ${PROGRAM} ${GROUP} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message("${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${GROUP} exited with ${result}; standard error:\n${errors}")
endif()
string(REPLACE "\r" "" errors "${errors}")
string(REGEX MATCHALL "tobrelio \\(simulated\\)[^\n]*" reported "${errors}")
file(STRINGS ${EXPECTED} expected)
if(NOT reported STREQUAL expected)
  string(REPLACE ";" "\n" reported "${reported}")
  string(REPLACE ";" "\n" expected "${expected}")
  message(FATAL_ERROR "standard error of the simulated library:\n${reported}\nexpected:\n${expected}")
endif()
message("standard error as expected")
