# cmake -DLIBRARY=libtobrelio-sim.so -DMAP=exports.map -P check_exports.cmake
# Fails unless the library's dynamic symbols are exactly the names of the map.
file(READ ${MAP} map)
string(REGEX MATCHALL "Tobrel[A-Za-z_]+" expected "${map}")
list(SORT expected)

execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

list(LENGTH expected count)
if(NOT count EQUAL 15 OR NOT exported STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  expected ${expected}\n  found    ${exported}")
endif()
message(STATUS "${count} exports, as expected")
