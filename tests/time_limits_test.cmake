# Every test of the build directory has a time limit (TIMEOUT), so that none
# can hold the run: a test added without one fails this, named.
#
#   cmake -DCTEST=CTEST -DBUILD_DIR=DIR -DTMP_DIR=DIR -P time_limits_test.cmake
#
# ctest --show-only rewrites Testing/Temporary/LastTest.log, which the ctest
# running this test is writing: it reads a copy of the test files instead,
# whose includes name the discovered tests' files in the build directory.
file(REMOVE_RECURSE ${TMP_DIR})
file(GLOB_RECURSE testfiles RELATIVE ${BUILD_DIR} ${BUILD_DIR}/CTestTestfile.cmake)
foreach(f IN LISTS testfiles)
  configure_file(${BUILD_DIR}/${f} ${TMP_DIR}/${f} COPYONLY)
endforeach()
execute_process(COMMAND ${CTEST} --test-dir ${TMP_DIR} --show-only=json-v1
                OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed: ${status}")
endif()

string(JSON count LENGTH "${json}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "no test found in ${BUILD_DIR}")
endif()
set(unlimited "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" tests ${i} name)
  set(limit "")
  string(JSON properties ERROR_VARIABLE none GET "${json}" tests ${i} properties)
  if(NOT none)
    string(JSON n LENGTH "${properties}")
    math(EXPR lastp "${n} - 1")
    foreach(p RANGE ${lastp})
      string(JSON key GET "${properties}" ${p} name)
      if(key STREQUAL "TIMEOUT")
        string(JSON limit GET "${properties}" ${p} value)
      endif()
    endforeach()
  endif()
  if(limit STREQUAL "" OR limit LESS_EQUAL 0)
    string(APPEND unlimited "\n  ${name}")
  endif()
endforeach()
if(NOT unlimited STREQUAL "")
  message(FATAL_ERROR "tests without a time limit (TIMEOUT):${unlimited}")
endif()
message("all ${count} tests have a time limit")
