# Run by ctest before the tests (a test include file of sonvero_add_suites):
# lists the tests of one GoogleTest executable and adds one ctest test per
# test suite, which runs that suite's tests in one process. The list is kept
# in SV_CTEST_FILE and made again only when the executable or this script is
# newer.
#
# In: SV_EXE, SV_CTEST_FILE, SV_WORKDIR, SV_SERIAL (a gtest filter of the
# tests that run while no other test runs; may be empty), SV_TIME_LIMIT (the
# seconds one test may take), SV_LABELS, SV_ENVIRONMENT (VAR=value items).

function(sv_list_tests filter out_suites)
  set(args --gtest_list_tests)
  if(filter)
    list(APPEND args "--gtest_filter=${filter}")
  endif()
  execute_process(COMMAND "${SV_EXE}" ${args} WORKING_DIRECTORY "${SV_WORKDIR}" TIMEOUT 60
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot list the tests of ${SV_EXE} (${rc}):\n${output}${errors}")
  endif()
  # Names never hold these; the comments after them (type and value
  # parameters) may, and they would split or join CMake's list items.
  string(REGEX REPLACE "[][;\\\\]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)")
      if(suite)
        list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
        set(tests_${suite} "${tests_${suite}}" PARENT_SCOPE)
      endif()
    elseif(line MATCHES "^([^ ]+)\\.")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(tests_${suite} "")
    endif()
  endforeach()
  set(${out_suites} "${suites}" PARENT_SCOPE)
endfunction()

# One test: suite, gtest filter, number of tests, then extra properties. The
# executable's name comes first: suites of one name live in several. A clean
# build has no timings yet, so larger suites start first (COST).
macro(sv_emit_suite suite_name filter count)
  set(name "${exe_name}:${suite_name}")
  math(EXPR timeout "${SV_TIME_LIMIT} * ${count} + 60")
  set(environment ${SV_ENVIRONMENT} SONVERO_TEST_TIME_LIMIT=${SV_TIME_LIMIT})
  string(APPEND script "add_test([==[${name}]==] [==[${SV_EXE}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${SV_WORKDIR}]==] "
    "TIMEOUT ${timeout} COST ${count} LABELS [==[${SV_LABELS}]==] "
    "ENVIRONMENT [==[${environment}]==] ${ARGN})\n")
endmacro()

get_filename_component(exe_name "${SV_EXE}" NAME)
if(NOT EXISTS "${SV_EXE}")
  add_test([==[${SV_EXE}_NOT_BUILT]==] [==[${SV_EXE}_NOT_BUILT]==])
  return()
endif()

if(NOT EXISTS "${SV_CTEST_FILE}" OR "${SV_EXE}" IS_NEWER_THAN "${SV_CTEST_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${SV_CTEST_FILE}")
  set(script "")
  if(SV_SERIAL)
    sv_list_tests("-${SV_SERIAL}" suites)
  else()
    sv_list_tests("" suites)
  endif()
  foreach(suite IN LISTS suites)
    list(LENGTH tests_${suite} count)
    if(count GREATER 0)
      if(SV_SERIAL)
        sv_emit_suite("${suite}" "${suite}.*-${SV_SERIAL}" ${count})
      else()
        sv_emit_suite("${suite}" "${suite}.*" ${count})
      endif()
    endif()
  endforeach()
  if(SV_SERIAL)
    foreach(suite IN LISTS suites)
      unset(tests_${suite})
    endforeach()
    sv_list_tests("${SV_SERIAL}" suites)
    foreach(suite IN LISTS suites)
      list(LENGTH tests_${suite} count)
      if(count GREATER 0)
        list(TRANSFORM tests_${suite} PREPEND "${suite}.")
        list(JOIN tests_${suite} ":" exact)
        sv_emit_suite("${suite} (alone)" "${exact}" ${count} RUN_SERIAL TRUE)
      endif()
    endforeach()
  endif()
  file(WRITE "${SV_CTEST_FILE}" "${script}")
endif()
include("${SV_CTEST_FILE}")
