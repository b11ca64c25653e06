# The Modbus layer's sources, for its library and the fuzzer.
set(TOBRELIO_SERVER_MODBUS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_identification.cpp
)
