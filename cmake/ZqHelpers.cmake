# Where the helpers' scripts are (the functions run in other folders).
set(ZQ_HELPERS_DIR ${CMAKE_CURRENT_LIST_DIR})
# The time limit of a CTest test that runs one file's tests in one process.
set(ZQ_TEST_GROUP_TIMEOUT 900 CACHE STRING "seconds a test file's tests may take together")
# Test cases ("Suite.Name") that this tree does not run.
set(ZQ_TEST_EXCLUDE "" CACHE STRING "test cases left out of this tree's CTest tests")
# A test that keeps a processor busy asks CTest for one slot of the resource
# "cpu"; one that mostly waits (WAITING of zq_add_tests) asks for none. Run
# with a resource file of one slot per processor and a -j above the count of
# processors (build.sh), CTest runs as many busy tests as there are
# processors and the waiting ones beside them; without one, -j alone counts.
set(ZQ_TEST_BUSY RESOURCE_GROUPS "cpu:1")
# The tests that took longest in a run on 2 processors (30 s to 60 s each, in
# either tree): CTest starts them first (a COST above all others'), so that
# none of them is still running alone at the end of a fresh tree's run, which
# has no cost data of its own yet. After a run CTest's own measured costs
# order the tests.
set(ZQ_TEST_LONG
    zqkrnl2_tests.updatejobs_test
    modules_ovk0010_tests.ovk0010_host_test
    modules_ovk1000_biosupdate_test.biosupdate_test
    IdleEnd.FrontEndInTheLastMomentsIsServedOrRefusedAtOnce
    fuzz.services_kybdata_index_fuzz
    flob_flash_ns_test.FlobFlash.TestModes
    modules_ovk0020_tests.host_test
    modules_ovk0010_tests.ovk0010_transfer_test
    bios_image_tests.analyze_ovmf_test
    fuzz.drivers_bapi_control_fuzz
    fuzz.drivers_tyxo_execute_fuzz)

# zq_test_busy(<test names...>)
# Marks tests added by hand as busy (see ZQ_TEST_BUSY).
function(zq_test_busy)
  set_tests_properties(${ARGN} PROPERTIES ${ZQ_TEST_BUSY})
endfunction()

# zq_add_tests([LIBS <libs...>] [ENV <VAR=value>...] [DEPENDS <targets...>]
#              [DEFINES <NAME=value>...] [NATIVE_ONLY <names...>]
#              [SOURCES <globs...>] [RUNNER <stages...>] [TEST_PREFIX <text>]
#              [SEPARATE <names...>] [WAITING <names...>])
# The tests/*_test.cpp beside the calling CMakeLists (or the files of the
# SOURCES globs, relative to it) become GoogleTest programs: one program for
# the files of each runner chain (below), named <folder>[_<runner>]_tests,
# and a program of its own, named <folder>_<file name> as a file's program
# always was, for a file that defines its own main or the program's trace
# object g_trc, a file whose trace profile the sandbox fixture names after
# that program (tests/data/sandbox/opt/tallvine/trace/<program>.ini), and
# the SEPARATE files (file names without .cpp). The programs link LIBS and the test
# helpers (platform/testsupport), see the calling folder's headers, get
# DEFINES and ZQ_TEST_DATA_DIR, ZQ_SOURCE_DIR and ZQ_BINARY_DIR, and run with
# ENV. A program without RUNNER has one CTest test per test file, named
# "<program>.<file name>", that runs the file's cases in one process; in a
# program with RUNNER each test case is a CTest test of its own (a fresh
# sandbox each), named as in GoogleTest.
# DEPENDS names the programs and libraries the tests run or load, built first
# where this tree has them. TEST_PREFIX puts "<text><file name>." before the
# per-case CTest names, the file being the one that holds the test.
# WAITING names the tests that spend most of their time waiting on timers or
# peers (file names without .cpp, or "<suite>.<test>" in programs with a test
# per case): they do not count against the processors (ZQ_TEST_BUSY).
# zq_test_programs and zq_test_program tell the calling folder which programs
# it has.
#
# RUNNER is the chain of wrappers each program of the call runs in:
#   sandbox  zqsandbox (platform/sandbox): a private mount namespace, with
#            tests/data/sandbox/ laid on / when it exists and the shutdown
#            stand-in writing to the test's binary folder
#   esp      the same with an EFI system partition and the firmware's variables
#   jtxns    jtxns (platform/jtx_sim) inside the sandbox: private /var/log,
#            /run, /dev and /sys/module for each test case
# Without RUNNER, a tests/*_sandbox_test.cpp runs in "sandbox" and a
# tests/*_ns_test.cpp in "sandbox jtxns". The 32-bit tree leaves out the
# files with a runner and the NATIVE_ONLY ones: they need the 64-bit sandbox
# or stand-ins.
#
# The files of one program share its namespace and compile in unity batches of
# eight files, one translation unit each: what a test file defines for itself
# alone (helpers, fixtures, constants) stays in an anonymous namespace or is
# static and has a name no other file of the program uses for something else
# (the same helper in several files belongs in a header beside the tests), a
# using-declaration or using-directive must not meet another file's name, a
# file's macros are #undef'd at its end, and a test's suite and name are
# unique in the folder.
#
# The programs share one precompiled header (platform/testsupport/ZqTestPch.h).
# They keep both sanitizers: inline functions of product headers are compiled
# in the test files too, and the linker may keep the test file's copy.
function(zq_add_tests)
  if(NOT ZQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ZT "" "TEST_PREFIX" "LIBS;ENV;DEPENDS;DEFINES;NATIVE_ONLY;SOURCES;RUNNER;SEPARATE;WAITING" ${ARGN})
  if(NOT ZT_SOURCES)
    set(ZT_SOURCES tests/*_test.cpp)
  endif()
  set(_globs)
  foreach(_glob ${ZT_SOURCES})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_glob})
  endforeach()
  file(GLOB _tests CONFIGURE_DEPENDS ${_globs})
  set(_names)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    list(APPEND _names ${_name})
  endforeach()
  foreach(_wait ${ZT_WAITING})
    if(NOT _wait MATCHES "\\." AND NOT _wait IN_LIST _names)
      message(FATAL_ERROR "zq_add_tests: WAITING names '${_wait}', which is no test file of this call")
    endif()
  endforeach()
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  string(TOLOWER "${_prefix}" _prefix)
  set(_trace_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/data/sandbox/opt/tallvine/trace)

  # Programs by key: "own_<file name>" or "run_<runner chain>".
  set(_keys)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_runner ${ZT_RUNNER})
    if(NOT _runner)
      if(_name MATCHES "_sandbox_test$")
        set(_runner sandbox)
      elseif(_name MATCHES "_ns_test$")
        set(_runner sandbox jtxns)
      endif()
    endif()
    if(ZQ_I386 AND (_runner OR _name IN_LIST ZT_NATIVE_ONLY))
      continue()
    endif()
    file(STRINGS ${_src} _main REGEX "^[ \t]*(int[ \t]+main[ \t]*\\(|CZoltTrace[ \t]+g_trc[ \t(;_])")
    if(_main OR _name IN_LIST ZT_SEPARATE OR EXISTS ${_trace_dir}/${_prefix}_${_name}.ini)
      set(_key own_${_name})
      set(_target_${_key} ${_prefix}_${_name})
    else()
      string(JOIN "_" _chain ${_runner})
      set(_key run_${_chain})
      if(_chain)
        set(_target_${_key} ${_prefix}_${_chain}_tests)
      else()
        set(_target_${_key} ${_prefix}_tests)
      endif()
    endif()
    if(NOT _key IN_LIST _keys)
      list(APPEND _keys ${_key})
      set(_srcs_${_key})
      set(_runner_${_key} ${_runner})
    endif()
    list(APPEND _srcs_${_key} ${_src})
  endforeach()

  foreach(_key ${_keys})
    set(_target ${_target_${_key}})
    # A second call of the folder with the same runner gets a program of its own.
    set(_n 1)
    while(TARGET ${_target})
      math(EXPR _n "${_n} + 1")
      set(_target ${_target_${_key}}_${_n})
    endwhile()
    add_executable(${_target} ${_srcs_${_key}})
    set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC takes the files of a batch for headers and warns of every fixture
      # in an anonymous namespace.
      target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
    endif()
    target_link_libraries(${_target} PRIVATE ${ZT_LIBS} zq_testsupport GTest::gtest GTest::gtest_main pthread)
    target_include_directories(${_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${_target} PRIVATE
      ZQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      ZQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ZQ_BINARY_DIR="${CMAKE_BINARY_DIR}"
      ${ZT_DEFINES})
    zq_test_compile_setup(${_target})
    foreach(_dep ${ZT_DEPENDS})
      set_property(GLOBAL APPEND PROPERTY ZQ_TEST_DEPENDS "${_target}>${_dep}")
    endforeach()
    if(_runner_${_key})
      zq_test_runner_chain(_chain ${_target} ${_runner_${_key}})
      set_target_properties(${_target} PROPERTIES CROSSCOMPILING_EMULATOR "${_chain}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY ZQ_TEST_PROGRAMS ${_target})
    foreach(_src ${_srcs_${_key}})
      get_filename_component(_name ${_src} NAME_WE)
      set_property(DIRECTORY PROPERTY ZQ_TEST_PROGRAM_OF_${_name} ${_target})
    endforeach()
    if(NOT _runner_${_key})
      zq_tests_from_listing(${_target} "${ZT_ENV}" "" GROUP "${ZT_WAITING}")
    elseif(DEFINED ZT_TEST_PREFIX)
      zq_tests_from_listing(${_target} "${ZT_ENV}" "${ZT_TEST_PREFIX}" FILE "${ZT_WAITING}")
    else()
      zq_tests_from_listing(${_target} "${ZT_ENV}" "" CASE "${ZT_WAITING}")
    endif()
  endforeach()
endfunction()

# zq_test_programs(<out var>)
# The test programs that zq_add_tests made in the calling folder.
function(zq_test_programs out)
  get_property(_programs DIRECTORY PROPERTY ZQ_TEST_PROGRAMS)
  set(${out} "${_programs}" PARENT_SCOPE)
endfunction()

# zq_test_program(<out var> <file name>)
# The test program of the calling folder that holds tests/<file name>.cpp;
# empty where this tree does not build it.
function(zq_test_program out name)
  get_property(_program DIRECTORY PROPERTY ZQ_TEST_PROGRAM_OF_${name})
  set(${out} "${_program}" PARENT_SCOPE)
endfunction()

# zq_tests_from_listing(<test program> <environment> <prefix> <naming> <waiting>)
# After each build the program lists its tests with their files and
# cmake/ZqDiscoverTests.cmake writes the program's CTest file from that
# listing, which the folder reads. Naming GROUP: one CTest test per file,
# "<program>.<file name>", that runs the file's tests in one process, one
# after the other, as GoogleTest runs a program (a test case of its own
# process costs more than most unit tests: the sanitizers' start and exit
# with the program's globals). FILE: a test per case, named
# "<prefix><file name>.<suite>.<test>"; CASE: a test per case, named as in
# GoogleTest. <waiting> is the WAITING of zq_add_tests.
function(zq_tests_from_listing target env prefix naming waiting)
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  get_property(_emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${_base}_tests.cmake"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_EXECUTOR=${_emulator}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "TEST_ENV=${env}"
            -D "TEST_PREFIX=${prefix}"
            -D "TEST_LIST=${target}_TESTS"
            -D "TEST_NAMING=${naming}"
            -D "TEST_GROUP_NAME=${target}"
            -D "TEST_GROUP_TIMEOUT=${ZQ_TEST_GROUP_TIMEOUT}"
            -D "TEST_EXCLUDE=${ZQ_TEST_EXCLUDE}"
            -D "TEST_WAITING=${waiting}"
            -D "TEST_BUSY=${ZQ_TEST_BUSY}"
            -D "TEST_LONG=${ZQ_TEST_LONG}"
            -D "CTEST_FILE=${_base}_tests.cmake"
            -D "TEST_DISCOVERY_TIMEOUT=60"
            -P "${ZQ_HELPERS_DIR}/ZqDiscoverTests.cmake"
    VERBATIM)
  zq_test_include(${target})
endfunction()

# zq_test_include(<test program>)
# Reads the program's CTest file written after its build.
function(zq_test_include target)
  set(_base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(WRITE "${_base}_include.cmake"
    "if(EXISTS \"${_base}_tests.cmake\")\n"
    "  include(\"${_base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_base}_include.cmake")
endfunction()

# zq_test_runner_chain(<out var> <test program> <stages...>)
# The command that runs a test program of the calling folder inside the
# wrappers of RUNNER (see zq_add_tests); the wrappers are built first.
function(zq_test_runner_chain out target)
  set(_chain)
  if("sandbox" IN_LIST ARGN OR "esp" IN_LIST ARGN OR "jtxns" IN_LIST ARGN)
    list(APPEND _chain "$<TARGET_FILE:zqsandbox>")
    if("esp" IN_LIST ARGN)
      list(APPEND _chain --esp)
    endif()
    list(APPEND _chain --out "${CMAKE_CURRENT_BINARY_DIR}")
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/sandbox")
      list(APPEND _chain --fixture "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/sandbox")
    endif()
    list(APPEND _chain --)
    add_dependencies(${target} zqsandbox)
  endif()
  if("jtxns" IN_LIST ARGN)
    list(APPEND _chain "$<TARGET_FILE:jtxns>" --)
    add_dependencies(${target} jtxns)
  endif()
  foreach(_stage ${ARGN})
    if(NOT _stage MATCHES "^(sandbox|esp|jtxns)$")
      message(FATAL_ERROR "zq_add_tests: unknown RUNNER stage '${_stage}'")
    endif()
  endforeach()
  set(${out} "${_chain}" PARENT_SCOPE)
endfunction()

# zq_test_compile_setup(<test program>)
# The shared precompiled header, made once by zq_test_pch (a program of its
# own, so that no test waits for another's libraries) and reused by every
# test program.
function(zq_test_compile_setup target)
  if(NOT TARGET zq_test_pch)
    add_executable(zq_test_pch ${CMAKE_SOURCE_DIR}/platform/testsupport/ZqTestPch.cpp)
    target_link_libraries(zq_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(zq_test_pch PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/platform/testsupport/ZqTestPch.h>")
    zq_test_flags(zq_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM zq_test_pch)
  zq_test_flags(${target})
endfunction()

# zq_test_flags(<target>)
# Under ccache, the sloppiness without which it caches no compilation that
# uses a precompiled header.
function(zq_test_flags target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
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

# zq_add_library(<name> [LIBS <libs...>] [EXCLUDE <file names...>] [PRIVATE_INCLUDE])
# A static library of every *.cpp and *.c beside the calling CMakeLists (less
# the excluded ones), with the folder as public include path. PRIVATE_INCLUDE
# keeps the folder's headers to the library itself and the tests beside it
# (zq_add_tests): for module folders, whose header names need not be unique
# across modules.
function(zq_add_library name)
  cmake_parse_arguments(ZL "PRIVATE_INCLUDE" "" "LIBS;EXCLUDE" ${ARGN})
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
    if(NOT ZL_PRIVATE_INCLUDE)
      target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    target_link_libraries(${name} INTERFACE ${ZL_LIBS})
  else()
    if(ZL_PRIVATE_INCLUDE)
      target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    else()
      target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    target_link_libraries(${name} PUBLIC ${ZL_LIBS})
    zq_library_pch(${name})
  endif()
endfunction()

# zq_library_pch(<library>)
# In the clang sanitizer trees, a C++ library of more than one file reuses
# one precompiled header of system headers (cmake/ZqLibPch.h), made by
# zq_lib_pch; those whose code carries fuzz coverage (zq_fuzzers_coverage)
# reuse zq_lib_pch_cov, made with the same flag, as clang wants.
function(zq_library_pch name)
  if(NOT ZQ_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_target_property(_srcs ${name} SOURCES)
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH _srcs _count)
  if(_count LESS 2)
    return()
  endif()
  if(NOT TARGET zq_lib_pch)
    foreach(_pch zq_lib_pch zq_lib_pch_cov)
      add_library(${_pch} STATIC ${CMAKE_SOURCE_DIR}/cmake/ZqLibPch.cpp)
      target_precompile_headers(${_pch} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/ZqLibPch.h>")
      zq_test_flags(${_pch})
    endforeach()
    target_compile_options(zq_lib_pch_cov PRIVATE -fsanitize=fuzzer-no-link)
    set_target_properties(zq_lib_pch_cov PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_precompile_headers(${name} REUSE_FROM zq_lib_pch)
  zq_test_flags(${name})
endfunction()

# zq_add_fuzzers([LIBS <libs...>] [SOURCES <globs...>] [CORPUS <folder>]
#                [RUNS <n>] [SECONDS <s>] [ARGS <flags...>])
# Every tests/*_fuzz.cpp beside the calling CMakeLists (or every file of the
# SOURCES globs) becomes a libFuzzer program of the fuzz tree (ZQ_FUZZ,
# clang) or of the clang sanitizer tree (ZQ_TEST_FUZZERS, where the program
# and the libraries under it carry coverage instrumentation, see
# zq_fuzzers_coverage), with its seed corpus in <CORPUS>/<name>/ (default tests/fuzz) and,
# when there, the dictionary <CORPUS>/<name>.dict; a program without seeds
# starts from nothing. CTest runs each over its corpus and RUNS generated
# inputs (default ZQ_FUZZ_RUNS), for at most SECONDS when given; ARGS go to
# every run. New inputs go to the build tree, never into the committed
# corpus. The programs are listed in fuzzers.txt for ./build.sh fuzz:
# "program work-folder corpus|- dictionary|- flags...".
function(zq_add_fuzzers)
  if(NOT ZQ_FUZZ AND NOT ZQ_TEST_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ZF "" "CORPUS;RUNS;SECONDS" "LIBS;SOURCES;ARGS" ${ARGN})
  if(NOT ZF_SOURCES)
    set(ZF_SOURCES tests/*_fuzz.cpp)
  endif()
  if(NOT ZF_CORPUS)
    set(ZF_CORPUS tests/fuzz)
  endif()
  if(NOT ZF_RUNS)
    set(ZF_RUNS ${ZQ_FUZZ_RUNS})
  endif()
  set(_globs)
  foreach(_glob ${ZF_SOURCES})
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_glob})
  endforeach()
  file(GLOB _fuzzers CONFIGURE_DEPENDS ${_globs})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix "${_rel}")
  string(TOLOWER "${_prefix}" _prefix)
  foreach(_src ${_fuzzers})
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ${_prefix}_${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${ZF_LIBS})
    target_link_options(${_target} PRIVATE -fsanitize=fuzzer)
    if(NOT ZQ_FUZZ)
      target_compile_options(${_target} PRIVATE -fsanitize=fuzzer-no-link)
      set_property(GLOBAL APPEND PROPERTY ZQ_TEST_FUZZ_PROGRAMS ${_target})
      get_property(_deferred GLOBAL PROPERTY ZQ_TEST_FUZZ_COVERAGE_DEFERRED)
      if(NOT _deferred)
        set_property(GLOBAL PROPERTY ZQ_TEST_FUZZ_COVERAGE_DEFERRED ON)
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zq_fuzzers_coverage)
      endif()
    endif()
    target_compile_definitions(${_target} PRIVATE ZQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    add_dependencies(fuzzers ${_target})
    set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ZF_CORPUS}/${_name})
    set(_dict ${CMAKE_CURRENT_SOURCE_DIR}/${ZF_CORPUS}/${_name}.dict)
    set(_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${_name})
    file(MAKE_DIRECTORY ${_work})
    set(_args -seed=1 -timeout=10 -rss_limit_mb=2048 ${ZF_ARGS})
    if(EXISTS ${_dict})
      list(APPEND _args -dict=${_dict})
    else()
      set(_dict "-")
    endif()
    set(_dirs ${_work})
    if(IS_DIRECTORY ${_corpus})
      list(APPEND _dirs ${_corpus})
    else()
      set(_corpus "-")
    endif()
    set(_limit)
    if(ZF_SECONDS)
      set(_limit -max_total_time=${ZF_SECONDS})
    endif()
    add_test(NAME fuzz.${_target} COMMAND ${_target} -runs=${ZF_RUNS} ${_limit} ${_args} ${_dirs}
             WORKING_DIRECTORY ${_work})
    zq_test_busy(fuzz.${_target})
    if(fuzz.${_target} IN_LIST ZQ_TEST_LONG)
      set_tests_properties(fuzz.${_target} PROPERTIES COST 1000)
    endif()
    string(JOIN " " _flags ${ZF_ARGS})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt
         "${CMAKE_CURRENT_BINARY_DIR}/${_target} ${_work} ${_corpus} ${_dict} ${_flags}\n")
  endforeach()
endfunction()

# zq_fuzzers_coverage()
# Called once at the end of the top folder of a sanitizer tree with
# ZQ_TEST_FUZZERS: the libraries of this project that the fuzz programs link,
# directly or through other libraries, are compiled with coverage
# instrumentation too (-fsanitize=fuzzer-no-link), so that the generated
# inputs of a run are guided by what the code under the harness does, not
# only by the harness. The other programs that link these libraries (tests,
# servers, modules) carry the counters as well; the AddressSanitizer runtime
# gives the coverage callbacks their default, empty bodies there.
function(zq_fuzzers_coverage)
  get_property(_todo GLOBAL PROPERTY ZQ_TEST_FUZZ_PROGRAMS)
  set(_seen)
  while(_todo)
    list(POP_FRONT _todo _target)
    if(NOT TARGET ${_target} OR _target IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_target})
    get_target_property(_alias ${_target} ALIASED_TARGET)
    get_target_property(_imported ${_target} IMPORTED)
    if(_alias OR _imported)
      continue()
    endif()
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_libs ${_target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(_libs ${_target} LINK_LIBRARIES)
      if(_type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
        target_compile_options(${_target} PRIVATE -fsanitize=fuzzer-no-link)
        get_target_property(_pch ${_target} PRECOMPILE_HEADERS_REUSE_FROM)
        if(_pch STREQUAL "zq_lib_pch")
          set_property(TARGET ${_target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM zq_lib_pch_cov)
          add_dependencies(${_target} zq_lib_pch_cov)
        endif()
      endif()
    endif()
    foreach(_lib ${_libs})
      if(TARGET ${_lib})
        list(APPEND _todo ${_lib})
      endif()
    endforeach()
  endwhile()
endfunction()
