# One static library per folder under src/, its *_test.cpp files one test
# executable registered with CTest. Sources are globbed so adding a module
# needs no edit here. SLV_ROOT is the checkout.
function(slv_library name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  if(srcs)
    add_library(slv_${name} STATIC ${srcs})
    target_include_directories(slv_${name} PUBLIC ${SLV_ROOT}/src)
    target_link_libraries(slv_${name} PUBLIC ${A_DEPS})
  else()
    # A folder with headers only (or none yet).
    add_library(slv_${name} INTERFACE)
    target_include_directories(slv_${name} INTERFACE ${SLV_ROOT}/src)
    target_link_libraries(slv_${name} INTERFACE ${A_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(slv_${name}_test ${tests})
    target_link_libraries(slv_${name}_test PRIVATE slv_${name} slv_testsupport ${A_TEST_DEPS}
                          GTest::gtest_main GTest::gmock)
    add_test(NAME slv_${name}_test COMMAND slv_${name}_test)
    # SLV_TEST_ENV_<module>: more environment for one module's tests.
    set_tests_properties(slv_${name}_test PROPERTIES
      ENVIRONMENT "SLV_SOURCE_DIR=${SLV_ROOT};SLV_SHARED_DIR=${SLV_SHARED_DIR};SLV_BINARY_DIR=${PROJECT_BINARY_DIR};${SLV_TEST_ENV_${name}}")
  endif()
endfunction()
