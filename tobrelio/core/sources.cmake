# The portable core's sources, for every target that compiles it: the DLL,
# the native core library, the simulated library and the fuzzer.
set(TOBRELIO_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/board_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_ops.cpp
)
set(TOBRELIO_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
