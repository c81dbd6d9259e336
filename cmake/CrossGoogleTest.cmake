# GoogleTest for the cross build: there is no cross-built package, so it is
# built here from Debian's sources (package googletest), only as far as the
# tests link it. Provides GTest::gtest and GTest::gtest_main, as find_package
# does natively.
set(VELUND_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${VELUND_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${VELUND_GOOGLETEST_SOURCE} (scripts/deps-windows.sh installs them)")
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${VELUND_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The test programs list their tests only when run, and here they run under
# wine: list them when CTest starts, not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Not our code: its warnings (GCC 12's false -Wrestrict in gtest.cc) would only bury ours.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
