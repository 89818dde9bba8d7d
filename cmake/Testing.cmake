# Registers the tests of one layer. Every CTest name starts with the layer
# and a dot ("inference.Chain.SinglePosition", "gateway.dispatch"), so that
# `ctest -R <layer>` runs the tests of that layer; scripts/check_test_layers.sh
# checks it.

find_package(GTest REQUIRED)
include(GoogleTest)
find_package(Threads REQUIRED)

# add_unit_test(<layer> <target> SOURCES <files...> [LIBS <libs...>] [INCLUDES <dirs...>])
# A GoogleTest executable; its tests are named <layer>.<Suite>.<Test>.
# The folder of the calling CMakeLists.txt is on the include path.
function(add_unit_test layer target)
  cmake_parse_arguments(UT "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${target} ${UT_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${UT_INCLUDES})
  target_link_libraries(${target} PRIVATE ${UT_LIBS} GTest::gtest_main)
  gtest_discover_tests(${target} TEST_PREFIX "${layer}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
endfunction()

# add_host_test(<layer> <test_what.m>)
# An Octave script run against the built MEX files, named <layer>.<what>.
function(add_host_test layer script)
  get_filename_component(stem ${script} NAME_WE)
  string(REGEX REPLACE "^test_" "" what ${stem})
  add_octave_test(${layer}.${what} ${CMAKE_CURRENT_SOURCE_DIR}/${script})
endfunction()
