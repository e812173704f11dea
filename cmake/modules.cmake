# A missing source file stops the configure step: a target left out quietly would let the build
# pass without it.
function(zv_require_sources)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "missing source file ${src}")
    endif()
  endforeach()
endfunction()

# zv_module(NAME SOURCES ... DEPS ...): one static library per module, named zv_NAME (header only
# when it has no sources). Its headers are included by their path under src/ ("wire/rpc/server.h"),
# but only through an include root of the module's own that holds links to its headers alone, so a
# file can include a header only of its own module or of a module it links: an undeclared
# dependency fails to compile. scripts/check-layers checks the finer rules (declared directly, no
# layer above).
function(zv_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zv_require_sources(${ARG_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/module_include/${name})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${rel})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    get_filename_component(header_name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${rel}/${header_name} SYMBOLIC)
  endforeach()
  if(ARG_SOURCES)
    add_library(zv_${name} STATIC ${ARG_SOURCES})
    target_include_directories(zv_${name} PUBLIC ${root})
    target_link_libraries(zv_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zv_${name} INTERFACE)
    target_include_directories(zv_${name} INTERFACE ${root})
    target_link_libraries(zv_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zv_test(NAME SOURCES ... DEPS ...): one GoogleTest program, its cases registered with ctest.
# Tests see tests/ as an include root too, for the shared fakes in tests/support.
function(zv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  zv_require_sources(${ARG_SOURCES})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
