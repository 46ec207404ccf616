# Registers a GoogleTest binary with CTest as SHARDS processes, each running
# its share of the cases (GoogleTest's own sharding) in one process.
#
# One process per case cost about 0.1-0.15 s of start-up each (the dynamic
# loader resolving Qt, curl and OpenSSL), which was most of the suite's time;
# a few shards per binary keep `ctest -j` busy on every core. Running the
# cases of a binary side by side in one process also shows tests that leave
# state behind for the next one.
#
# To run one case: build/bin/<binary> --gtest_filter='Suite.Case'.
function(orvane_add_gtest target)
  cmake_parse_arguments(ARG "" "PREFIX;SHARDS" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    if(ARG_SHARDS EQUAL 1)
      set(name "${ARG_PREFIX}${target}")
    else()
      set(name "${ARG_PREFIX}${target}/${i}")
    endif()
    add_test(NAME ${name} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(env ${ARG_ENVIRONMENT} GTEST_TOTAL_SHARDS=${ARG_SHARDS} GTEST_SHARD_INDEX=${i})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endforeach()
endfunction()
