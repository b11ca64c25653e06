# cmake -DREADME=README.md -DEXAMPLE=examples/sim_test.c -P readme_has_example.cmake
# The README shows the example test as it is built and run by the tests.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "```c\n${example}```\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not hold ${EXAMPLE} as a ```c block, word for word")
endif()
