# echolark_module(NAME DIR DEPS ... [PRIVATE_DEPS ...]): a static library
# echolark_NAME over every .cc file below DIR, with src/ on the include path.
# DEPS are passed on to whoever links the module, as its headers include
# theirs; PRIVATE_DEPS serve its sources alone: their include paths and
# compile flags stay with the module, and only the link carries them on.
function(echolark_module name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cc)
  add_library(echolark_${name} STATIC ${srcs})
  target_include_directories(echolark_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(echolark_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  echolark_warnings(echolark_${name})
endfunction()

# echolark_test(NAME DIR DEPS ...): one gtest binary over DIR/*_test.cc.
function(echolark_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} echolark_test_support GTest::gtest_main GTest::gmock)
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name}_test PRIVATE
    ECHOLARK_TESTDATA="${PROJECT_SOURCE_DIR}/tests/testdata"
    ECHOLARK_BUILD_DIR="${PROJECT_BINARY_DIR}")
  echolark_warnings(${name}_test)
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name})
endfunction()
