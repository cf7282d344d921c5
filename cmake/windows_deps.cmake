# Dependencies of the Windows build. Debian ships no mingw builds of them, so:
# header-only packages are reached through a folder that links to each package's
# own include folder (the rest of the host's /usr/include stays out), spdlog and fmt
# are used header-only, and GoogleTest is compiled from Debian's sources here.
set(_host_headers ${CMAKE_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_entry asio asio.hpp nlohmann CLI spdlog fmt boost)
  if(NOT EXISTS /usr/include/${_entry})
    message(FATAL_ERROR "/usr/include/${_entry} is missing: run scripts/setup.sh windows")
  endif()
  file(CREATE_LINK /usr/include/${_entry} ${_host_headers}/${_entry} SYMBOLIC)
endforeach()

function(_header_only_target name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${_host_headers})
endfunction()
_header_only_target(host_headers)
_header_only_target(nlohmann_json::nlohmann_json)
_header_only_target(CLI11::CLI11)
_header_only_target(spdlog::spdlog)
_header_only_target(Boost::headers)
# Debian's spdlog takes fmt from outside; both are compiled into whoever includes them.
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)

# Windows 10 is the oldest system the executables are for.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its own build names the targets GTest::gtest, GTest::gtest_main and GTest::gmock, as find_package does.

include(${CMAKE_CURRENT_LIST_DIR}/sqlite3_win.cmake)

# The test executables are run under Wine by scripts/test.d/windows.sh, not listed at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
