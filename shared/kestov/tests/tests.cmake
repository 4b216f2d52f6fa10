# Tests of the configuration, line log, digest, versions and user data folder. Other modules register theirs in
# their own <module>/sources.cmake.
set(kestov_tests_dir ${CMAKE_CURRENT_LIST_DIR})

foreach(module config log content version platform)
  tolvercast_add_test(NAME kestov_${module}_test
    SOURCES ${kestov_tests_dir}/${module}_test.cpp
    LIBS kestov
    LABELS asan)
endforeach()

# Player files: their writes wait for locks on threads of their own, so the ThreadSanitizer build runs them too.
tolvercast_add_test(NAME kestov_player_file_test
  SOURCES ${kestov_tests_dir}/player_file_test.cpp
  LIBS kestov
  LABELS asan tsan)

# The in-place dump against a target swapped between its check and its open: the program's open() is a seam.
tolvercast_add_test(NAME kestov_player_file_swap_test
  SOURCES ${kestov_tests_dir}/player_file_swap_test.cpp ${kestov_tests_dir}/open_seam.c
  LIBS kestov
  LABELS asan tsan)

# Configuration and log from many threads: the ThreadSanitizer build's check.
tolvercast_add_test(NAME kestov_threads_test
  SOURCES ${kestov_tests_dir}/threads_test.cpp
  LIBS kestov
  LABELS tsan asan)

# ctest runs each test above in a process of its own; these run each program whole, as a person starting it
# would, so that state kept once per process cannot make the result depend on how the tests are run.
foreach(module config log threads)
  add_test(NAME kestov_${module}_test.one_process COMMAND kestov_${module}_test)
  set_tests_properties(kestov_${module}_test.one_process PROPERTIES TIMEOUT 600 LABELS "asan")
endforeach()
set_tests_properties(kestov_threads_test.one_process PROPERTIES LABELS "tsan;asan")
