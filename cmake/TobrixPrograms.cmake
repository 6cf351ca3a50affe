# Helpers shared by the test suite and the benchmarks.

# tobrix_program(name sources... LIBS libs... [TESTS] [LABELS labels...]):
# one executable linked with LIBS. With TESTS its GoogleTest cases are
# registered with CTest, each run in its own process so that the library's
# once-per-process state starts fresh, with LABELS on every case.
function(tobrix_program name)
  cmake_parse_arguments(P "TESTS" "" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(P_TESTS)
    set(properties TIMEOUT 600)
    if(P_LABELS)
      list(APPEND properties LABELS "${P_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()
