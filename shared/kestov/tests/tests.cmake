# Tests of the configuration, line log, digest, versions and user data folder. Other modules register theirs in
# their own <module>/sources.cmake.
set(kestov_tests_dir ${CMAKE_CURRENT_LIST_DIR})

foreach(module config log content version platform)
  tolvercast_add_test(NAME kestov_${module}_test
    SOURCES ${kestov_tests_dir}/${module}_test.cpp
    LIBS kestov
    LABELS asan)
endforeach()

# Configuration and log from many threads: the ThreadSanitizer build's check.
tolvercast_add_test(NAME kestov_threads_test
  SOURCES ${kestov_tests_dir}/threads_test.cpp
  LIBS kestov
  LABELS tsan asan)
