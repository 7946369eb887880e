# Sources of a folder for this platform: foo_windows.cpp (and
# foo_windows_test.cpp) only on Windows, foo_posix.cpp (foo_posix_test.cpp)
# everywhere else.
function(tavrin_platform_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# tavrin_module(name DEPS module... LIBS target...): DEPS are exactly the
# folders the sources include (cmake/check_deps.cmake, test module_deps).
function(tavrin_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  tavrin_platform_sources(srcs ${CMAKE_SOURCE_DIR}/src/${name})
  if(NOT srcs)
    # An empty folder still gets a target so that the layers above link.
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(tavrin_${name} STATIC ${srcs})
  target_include_directories(tavrin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(tavrin_${name} PUBLIC tavrin_${dep})
  endforeach()
  if(M_LIBS)
    target_link_libraries(tavrin_${name} PUBLIC ${M_LIBS})
  endif()
endfunction()

# Test helpers shared by every suite: the fake gateway, temporary homes, fake tools.
function(tavrin_test_support)
  tavrin_platform_sources(srcs ${CMAKE_SOURCE_DIR}/tests/support)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(tavrin_testsupport STATIC ${srcs})
  if(WIN32)
    # The program behind the fake tools, built beside the test executables.
    add_executable(tavrin_fake_tool ${CMAKE_SOURCE_DIR}/tests/support/tool/fake_tool_main.cpp)
    target_link_options(tavrin_fake_tool PRIVATE -municode)
    add_dependencies(tavrin_testsupport tavrin_fake_tool)
  endif()
  target_include_directories(tavrin_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tavrin_testsupport PUBLIC tavrin_base GTest::gmock Threads::Threads)
  target_compile_definitions(tavrin_testsupport PUBLIC
    TAVRIN_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TAVRIN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# One test binary per source folder: tests/<name>/*.cpp -> <name>_tests.
function(tavrin_module_tests)
  foreach(name IN LISTS ARGN)
    # foo_posix_test.cpp holds what only POSIX has (pseudo-terminals,
    # signals, FIFOs, mode bits), foo_windows_test.cpp what only Windows has.
    tavrin_platform_sources(srcs ${CMAKE_SOURCE_DIR}/tests/${name})
    if(NOT srcs)
      continue()
    endif()
    add_executable(${name}_tests ${srcs})
    target_link_libraries(${name}_tests PRIVATE tavrin_${name} tavrin_testsupport GTest::gmock_main)
    # Listing the tests may wait for a Wine server to come up.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS ${name})
  endforeach()
endfunction()

# Tests that run the built executables as a user would (label e2e), and,
# once per machine in the build without sanitizers, the same against the
# real agent tools from npm (label realtools) and the device sign-in page in
# a real browser (label browser). Their npm packages live in one cache shared
# by every build folder, installed by a setup test before the first of them.
function(tavrin_e2e_tests)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB harness CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/harness/*.cpp)
  add_executable(e2e_tests ${srcs} ${harness})
  target_link_libraries(e2e_tests PRIVATE tavrin_app tavrin_testsupport GTest::gmock_main)
  target_compile_definitions(e2e_tests PRIVATE TAVRIN_EXE="$<TARGET_FILE:tavrin>")
  if(TARGET tavrin-devgateway)
    target_compile_definitions(e2e_tests PRIVATE TAVRIN_DEVGATEWAY_EXE="$<TARGET_FILE:tavrin-devgateway>")
    add_dependencies(e2e_tests tavrin-devgateway)
  endif()
  add_dependencies(e2e_tests tavrin)
  gtest_discover_tests(e2e_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 180 LABELS e2e)

  if(TAVRIN_SANITIZE OR NOT TARGET tavrin-devgateway)
    return()
  endif()
  set(TAVRIN_TOOLS_CACHE "${CMAKE_SOURCE_DIR}/build/tools-cache" CACHE PATH
      "Folder the real agent tools and playwright-core are installed into from npm")
  set(realtools_script ${CMAKE_SOURCE_DIR}/scripts/realtools.sh)
  foreach(kind realtools browser)
    file(GLOB kind_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/${kind}/*.cpp)
    if(NOT kind_srcs)
      continue()
    endif()
    add_executable(${kind}_tests ${kind_srcs} ${harness})
    target_link_libraries(${kind}_tests PRIVATE tavrin_testsupport GTest::gmock_main)
    # The fixed reply comes from the gateway's own header, so the tests
    # expect exactly what it sends.
    target_include_directories(${kind}_tests PRIVATE ${CMAKE_SOURCE_DIR}/devgateway)
    target_compile_definitions(${kind}_tests PRIVATE
      TAVRIN_EXE="$<TARGET_FILE:tavrin>"
      TAVRIN_DEVGATEWAY_EXE="$<TARGET_FILE:tavrin-devgateway>"
      TAVRIN_TOOLS_CACHE="${TAVRIN_TOOLS_CACHE}"
      TAVRIN_REALTOOLS_SCRIPT="${realtools_script}")
    add_dependencies(${kind}_tests tavrin tavrin-devgateway)
    # The setup test installs (or finds installed) what the label needs;
    # when it fails, ctest reports the tests that need it as not run.
    add_test(NAME ${kind}_setup COMMAND ${realtools_script} ${kind} ${TAVRIN_TOOLS_CACHE})
    set_tests_properties(${kind}_setup PROPERTIES
      FIXTURES_SETUP ${kind}_installed LABELS ${kind} TIMEOUT 1200)
    gtest_discover_tests(${kind}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES TIMEOUT 300 LABELS ${kind} FIXTURES_REQUIRED ${kind}_installed)
  endforeach()
endfunction()
