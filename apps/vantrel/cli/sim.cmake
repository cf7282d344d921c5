# The simulator subcommand's own sources. The templates file is compiled in, so
# vantrel-cli carries the same table the UI imports and needs nothing beside it.
set(VANTREL_SIM_TEMPLATES_FILE ${CMAKE_CURRENT_SOURCE_DIR}/../templates/templates.json)
file(READ ${VANTREL_SIM_TEMPLATES_FILE} VANTREL_SIM_TEMPLATES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTREL_SIM_TEMPLATES_FILE})
configure_file(sim_templates_data.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/sim_templates_data.cpp @ONLY)

add_library(vantrel_sim STATIC sim_generator.cpp sim_points.cpp ${CMAKE_CURRENT_BINARY_DIR}/sim_templates_data.cpp)
target_include_directories(vantrel_sim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vantrel_sim PUBLIC vantrel_lib)
target_link_libraries(vantrel-cli PRIVATE vantrel_sim)

add_executable(vantrel_sim_tests tests/sim_generator_test.cpp)
target_link_libraries(vantrel_sim_tests PRIVATE vantrel_sim GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(vantrel_sim_tests DISCOVERY_TIMEOUT 60)
