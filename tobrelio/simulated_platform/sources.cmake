# The simulated platform's sources, for its library and the fuzzer.
set(TOBRELIO_SIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_setupapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_winusb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_ids.cpp
)
set(TOBRELIO_SIM_DIR ${CMAKE_CURRENT_LIST_DIR})
