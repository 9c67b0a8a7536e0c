# wuv_component(<library> [DEPS <targets>...] [EXTRA_SOURCES <files>...]
#               [EXCLUDE_REGEX <regex>] [TEST_DEPS <targets>...])
#
# One component: every .cpp under the folder except *_test.cpp and main.cpp
# (and not matching EXCLUDE_REGEX) forms the static library <library>; every *_test.cpp forms the test
# executable <library>_test, registered with CTest test by test.
function(wuv_component library)
  cmake_parse_arguments(ARG "" "EXCLUDE_REGEX" "DEPS;EXTRA_SOURCES;TEST_DEPS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(ARG_EXCLUDE_REGEX AND src MATCHES "${ARG_EXCLUDE_REGEX}")
      continue()
    endif()
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${src}")
    elseif(NOT src MATCHES "/main\\.cpp$")
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(NOT lib_sources AND NOT ARG_EXTRA_SOURCES)
    message(STATUS "${library}: no sources yet")
    return()
  endif()
  add_library(${library} STATIC ${lib_sources} ${ARG_EXTRA_SOURCES})
  target_include_directories(${library} PUBLIC "${dir}")
  target_link_libraries(${library} PUBLIC ${ARG_DEPS})

  if(WUV_BUILD_TESTS AND test_sources)
    add_executable(${library}_test ${test_sources})
    target_link_libraries(${library}_test PRIVATE ${library} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${library}_test DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "NO_COLOR=1")
  endif()
endfunction()
