# zq_add_tests(LIBS <libs...> [ENV <VAR=value>...] [DEPENDS <targets...>] [NATIVE_ONLY <names...>])
# Every tests/*_test.cpp beside the calling CMakeLists becomes its own
# GoogleTest program, so one broken test file does not stop the others.
# DEPENDS names the programs and libraries the tests run or load, built first.
# The 32-bit tree leaves out the sandbox tests and the NATIVE_ONLY ones (file
# names without .cpp): they need the 64-bit sandbox or stand-ins.
# A tests/*_sandbox_test.cpp is listed and run inside zqsandbox
# (platform/sandbox), with tests/data/sandbox/ laid on / when it exists and
# the shutdown stand-in writing to the test's binary folder.
function(zq_add_tests)
  if(NOT ZQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ZT "" "" "LIBS;ENV;DEPENDS;NATIVE_ONLY" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  string(TOLOWER "${_prefix}" _prefix)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    if(ZQ_I386 AND (_name MATCHES "_sandbox_test$" OR _name IN_LIST ZT_NATIVE_ONLY))
      continue()
    endif()
    set(_target ${_prefix}_${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${ZT_LIBS} zq_testsupport GTest::gtest GTest::gtest_main pthread)
    foreach(_dep ${ZT_DEPENDS})
      set_property(GLOBAL APPEND PROPERTY ZQ_TEST_DEPENDS "${_target}>${_dep}")
    endforeach()
    target_compile_definitions(${_target} PRIVATE
      ZQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      ZQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ZQ_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(_name MATCHES "_sandbox_test$")
      set(_sandbox "$<TARGET_FILE:zqsandbox>" --out "${CMAKE_CURRENT_BINARY_DIR}")
      if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/sandbox")
        list(APPEND _sandbox --fixture "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/sandbox")
      endif()
      list(APPEND _sandbox --)
      set_target_properties(${_target} PROPERTIES CROSSCOMPILING_EMULATOR "${_sandbox}")
      add_dependencies(${_target} zqsandbox)
    endif()
    gtest_discover_tests(${_target}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "${ZT_ENV}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# zq_tests_depends_resolve()
# Called once after all folders are added: the DEPENDS of zq_add_tests that
# exist in this tree become build dependencies (a tree that builds only some
# folders, such as the 32-bit one, has no stand-in modules).
function(zq_tests_depends_resolve)
  get_property(_pairs GLOBAL PROPERTY ZQ_TEST_DEPENDS)
  foreach(_pair ${_pairs})
    string(REPLACE ">" ";" _pair "${_pair}")
    list(GET _pair 0 _target)
    list(GET _pair 1 _dep)
    if(TARGET ${_dep})
      add_dependencies(${_target} ${_dep})
    endif()
  endforeach()
endfunction()

# zq_add_library(<name> [LIBS <libs...>] [EXCLUDE <file names...>])
# A static library of every *.cpp beside the calling CMakeLists (less the
# excluded ones), with the folder as public include path.
function(zq_add_library name)
  cmake_parse_arguments(ZL "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(_ex ${ZL_EXCLUDE})
    list(REMOVE_ITEM _srcs ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ZL_LIBS})
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ZL_LIBS})
  endif()
endfunction()
