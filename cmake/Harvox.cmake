# harvox_component(<target> [SHARED] [DEPS <libs>...] [TEST_DEPS <libs>...])
#
# One library target per folder: every *.cpp/*.c of the folder that is not a
# test (*_test.cpp) or a benchmark (*_bench.cpp) goes into <target>; a SHARED
# one is installed into lib/harvox3/ (cmake/Install.cmake). The
# project root is the include root ("foundation/base/exception.h").
# Tests: all *_test.cpp of the folder form <target>_test, run under ctest.
# Benchmarks: all *_bench.cpp form <target>_bench (HARVOX_BENCHMARKS only).
function(harvox_component target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources)
  set(test_sources)
  set(bench_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_bench\\.cpp$")
      list(APPEND bench_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    if(ARG_SHARED)
      add_library(${target} SHARED ${lib_sources})
      harvox_install_library(${target})
    else()
      add_library(${target} STATIC ${lib_sources})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(HARVOX_TESTS AND test_sources)
    add_executable(${target}_test ${test_sources})
    target_link_libraries(${target}_test PRIVATE ${target} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Every test file includes it; parsed once for all test programs.
    target_precompile_headers(${target}_test REUSE_FROM harvox_gtest_pch)
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${HARVOX_TEST_LIST_TIMEOUT}
                         TEST_PREFIX "${target}."
                         WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                         PROPERTIES TIMEOUT 300)
  endif()

  if(HARVOX_BENCHMARKS AND bench_sources)
    add_executable(${target}_bench ${bench_sources})
    target_link_libraries(${target}_bench PRIVATE ${target} ${ARG_TEST_DEPS}
                          benchmark::benchmark benchmark::benchmark_main)
  endif()
endfunction()
