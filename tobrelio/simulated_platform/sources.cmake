# The simulated platform's sources but its lock, which each platform has its
# own of (sim_lock_std.cpp, sim_lock_win32.cpp): for its library and the fuzzer.
set(TOBRELIO_SIM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/simulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_setupapi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_winusb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_firmware.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_ids.cpp
)
set(TOBRELIO_SIM_DIR ${CMAKE_CURRENT_LIST_DIR})
