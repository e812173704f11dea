# A module or test whose sources are not all there yet is skipped with a warning, so that one
# folder being written never stops the rest of the tree from configuring.
function(zv_sources_present out)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(WARNING "skipping target: missing ${src}")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# zv_module(NAME SOURCES ... DEPS ...): one static library per module, named zv_NAME, with
# src/ as its include root so headers are included as "module/header.h".
function(zv_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zv_sources_present(present ${ARG_SOURCES})
  if(NOT present)
    return()
  endif()
  add_library(zv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# zv_test(NAME SOURCES ... DEPS ...): one GoogleTest program, its cases registered with ctest.
# Tests see tests/ as an include root too, for the shared fakes in tests/support.
function(zv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zv_sources_present(present ${ARG_SOURCES})
  if(NOT present)
    return()
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
