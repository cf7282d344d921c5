# The simulated PLC: memory image, pure request handler and the socket server.
target_sources(ostra_s7 PRIVATE src/plc_state.cpp src/server_user_data.cpp src/server_szl.cpp src/server_memory.cpp src/server_handler.cpp src/server.cpp
  src/server_blocks.cpp src/server_control.cpp src/held_ranges.cpp)

file(GLOB OSTRA_S7_SERVER_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/server/*.cpp)
if(OSTRA_S7_SERVER_TEST_SOURCES)
  add_executable(ostra_s7_server_tests ${OSTRA_S7_SERVER_TEST_SOURCES})
  target_include_directories(ostra_s7_server_tests PRIVATE src ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(ostra_s7_server_tests PRIVATE ostra_s7 GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(ostra_s7_server_tests DISCOVERY_TIMEOUT 60)
endif()
