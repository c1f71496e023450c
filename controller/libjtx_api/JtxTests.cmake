# jtx_add_tests(LIBS <libs...> [DEPENDS <targets...>] [ENV <VAR=value>...])
# Every tests/*_test.cpp beside the calling CMakeLists becomes its own
# GoogleTest program. A tests/*_ns_test.cpp runs each test case inside
# zqsandbox and jtxns (platform/jtx_sim): /var/log, /run, /dev and /sys/module
# are private there, so lock and log files of parallel tests never meet.
function(jtx_add_tests)
  if(NOT ZQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(JT "" "" "LIBS;DEPENDS;ENV" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ${_prefix}_${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${JT_LIBS} GTest::gtest GTest::gtest_main pthread dl)
    target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/testsupport
                                                   ${CMAKE_SOURCE_DIR}/controller/libjtx_api/api)
    target_compile_definitions(${_target} PRIVATE
      ZQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      ZQ_BINARY_DIR="${CMAKE_BINARY_DIR}"
      JTX_LIBRARY="$<TARGET_FILE:jtx_api>"
      JTX_SIMD="$<TARGET_FILE:jtx_simd>"
      JTX_PUMP="$<TARGET_FILE:jtx_pump>")
    add_dependencies(${_target} jtx_api)
    if(JT_DEPENDS)
      add_dependencies(${_target} ${JT_DEPENDS})
    endif()
    if(_name MATCHES "_ns_test$")
      set_target_properties(${_target} PROPERTIES CROSSCOMPILING_EMULATOR
        "$<TARGET_FILE:zqsandbox>;--out;${CMAKE_CURRENT_BINARY_DIR};--;$<TARGET_FILE:jtxns>;--")
      add_dependencies(${_target} zqsandbox jtxns)
    endif()
    gtest_discover_tests(${_target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_PREFIX "jtx_${_name}."
      PROPERTIES ENVIRONMENT "${JT_ENV}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
