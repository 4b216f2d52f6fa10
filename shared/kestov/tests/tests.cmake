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
tolvercast_add_test(NAME kestov_content_test
  SOURCES ${kestov_tests_dir}/content_test.cpp
  LIBS kestov
  LABELS asan)
tolvercast_add_test(NAME kestov_version_test
  SOURCES ${kestov_tests_dir}/version_test.cpp
  LIBS kestov
  LABELS asan)
tolvercast_add_test(NAME kestov_platform_test
  SOURCES ${kestov_tests_dir}/platform_test.cpp
  LIBS kestov
  LABELS asan)
