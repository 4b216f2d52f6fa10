# Tests of the configuration, line log, digest, versions and user data folder. Other modules register theirs in
# their own <module>/sources.cmake.
set(kestov_tests_dir ${CMAKE_CURRENT_LIST_DIR})

tolvercast_add_test(NAME kestov_config_test
  SOURCES ${kestov_tests_dir}/config_test.cpp
  LIBS kestov
  LABELS asan)
tolvercast_add_test(NAME kestov_log_test
  SOURCES ${kestov_tests_dir}/log_test.cpp
  LIBS kestov
  LABELS asan)
tolvercast_add_test(NAME kestov_threads_test
  SOURCES ${kestov_tests_dir}/threads_test.cpp
  LIBS kestov
  LABELS tsan asan)
