# Tests of the configuration, line log, digest, versions and user data folder. Other modules register theirs in
# their own <module>/sources.cmake.
set(kestov_tests_dir ${CMAKE_CURRENT_LIST_DIR})
