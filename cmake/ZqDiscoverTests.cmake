# Run after each build of a test program (see zq_tests_from_listing): lists
# the program's tests with the files that hold them, then writes CTEST_FILE
# with GoogleTest's own discovery of each file's tests, named
# "<TEST_PREFIX><file name>.<suite>.<test>" (TEST_NAMING FILE) or as in
# GoogleTest (CASE), or with TEST_NAMING GROUP one test per file. The tests
# named in TEST_WAITING (files or "<suite>.<test>") go without the TEST_BUSY
# properties that all others get.
cmake_minimum_required(VERSION 3.20)

# zq_long_tests_first(<script var>): the tests of the script named in
# TEST_LONG get a COST above all others', so that CTest starts them first.
macro(zq_long_tests_first var)
  foreach(_long ${TEST_LONG})
    string(REPLACE "." "\\." _pattern "${_long}")
    if(${var} MATCHES "add_test\\((\\[=*\\[)${_pattern}\\]=*\\]")
      string(REPLACE "[" "]" _close "${CMAKE_MATCH_1}")
      string(APPEND ${var} "set_tests_properties(${CMAKE_MATCH_1}${_long}${_close} PROPERTIES COST 1000)\n")
    endif()
  endforeach()
endmacro()

set(_json "${CTEST_FILE}.json")
file(REMOVE "${_json}")
execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${_json}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0 OR NOT EXISTS "${_json}")
  message(FATAL_ERROR "Error listing the tests of ${TEST_EXECUTABLE} (${_result}):\n${_output}")
endif()
file(READ "${_json}" _list)
file(REMOVE "${_json}")

set(_files)
string(JSON _suites LENGTH "${_list}" testsuites)
if(_suites GREATER 0)
  math(EXPR _last_suite "${_suites} - 1")
  foreach(_i RANGE ${_last_suite})
    string(JSON _suite GET "${_list}" testsuites ${_i} name)
    string(JSON _count LENGTH "${_list}" testsuites ${_i} testsuite)
    math(EXPR _last "${_count} - 1")
    foreach(_j RANGE ${_last})
      string(JSON _test GET "${_list}" testsuites ${_i} testsuite ${_j} name)
      string(JSON _file GET "${_list}" testsuites ${_i} testsuite ${_j} file)
      if("${_suite}.${_test}" IN_LIST TEST_EXCLUDE)
        continue()
      endif()
      get_filename_component(_file "${_file}" NAME_WE)
      if(NOT _file IN_LIST _files)
        list(APPEND _files ${_file})
        set(_filter_${_file})
        set(_waiting_${_file})
        set(_busy_${_file})
      endif()
      list(APPEND _filter_${_file} "${_suite}.${_test}")
      if(_file IN_LIST TEST_WAITING OR "${_suite}.${_test}" IN_LIST TEST_WAITING)
        list(APPEND _waiting_${_file} "${_suite}.${_test}")
      else()
        list(APPEND _busy_${_file} "${_suite}.${_test}")
      endif()
    endforeach()
  endforeach()
endif()

# TEST_NAMING GROUP: one CTest test per file, "<TEST_GROUP_NAME>.<file name>", that
# runs the file's tests in one process of the program.
if(TEST_NAMING STREQUAL "GROUP")
  set(_script "")
  set(_exec)
  foreach(_arg ${TEST_EXECUTOR} "${TEST_EXECUTABLE}")
    string(APPEND _exec " [==[${_arg}]==]")
  endforeach()
  foreach(_file ${_files})
    list(JOIN _filter_${_file} ":" _filter)
    set(_name "${TEST_GROUP_NAME}.${_file}")
    set(_busy)
    if(_busy_${_file})
      list(JOIN TEST_BUSY " " _busy)
    endif()
    string(APPEND _script
      "add_test([==[${_name}]==]${_exec} [==[--gtest_filter=${_filter}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " TIMEOUT ${TEST_GROUP_TIMEOUT} ENVIRONMENT [==[${TEST_ENV}]==] ${_busy})\n")
  endforeach()
  zq_long_tests_first(_script)
  file(WRITE "${CTEST_FILE}" "${_script}")
  return()
endif()

# GoogleTest's discovery, without its own run as a script: one call for the
# busy and one for the waiting tests of each file.
set(_env)
if(TEST_ENV)
  set(_env ENVIRONMENT "${TEST_ENV}")
endif()
unset(CMAKE_SCRIPT_MODE_FILE)
include(${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake)
set(_script "")
foreach(_file ${_files})
  set(_prefix "${TEST_PREFIX}")
  if(TEST_NAMING STREQUAL "FILE")
    string(APPEND _prefix "${_file}.")
  endif()
  foreach(_kind busy waiting)
    if(NOT _${_kind}_${_file})
      continue()
    endif()
    list(JOIN _${_kind}_${_file} ":" _filter)
    set(_properties ${_env})
    if(_kind STREQUAL "busy")
      list(APPEND _properties ${TEST_BUSY})
    endif()
    set(flush_tests_MODE WRITE)
    gtest_discover_tests_impl(
      TEST_EXECUTABLE "${TEST_EXECUTABLE}"
      TEST_EXECUTOR "${TEST_EXECUTOR}"
      TEST_WORKING_DIR "${TEST_WORKING_DIR}"
      TEST_PREFIX "${_prefix}"
      TEST_FILTER "${_filter}"
      TEST_LIST "${TEST_LIST}"
      CTEST_FILE "${CTEST_FILE}.part"
      TEST_DISCOVERY_TIMEOUT "${TEST_DISCOVERY_TIMEOUT}"
      TEST_PROPERTIES "${_properties}")
    file(READ "${CTEST_FILE}.part" _part)
    string(APPEND _script "${_part}")
  endforeach()
endforeach()
file(REMOVE "${CTEST_FILE}.part")
zq_long_tests_first(_script)
file(WRITE "${CTEST_FILE}" "${_script}")
