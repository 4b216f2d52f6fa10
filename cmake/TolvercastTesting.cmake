# The folder of this file: the fuzz replay driver lives beside it.
set(tolvercast_testing_dir "${CMAKE_CURRENT_LIST_DIR}")

# tolvercast_add_test(NAME name SOURCES ... [LIBS ...] [ENV VAR=value ...] [LABELS ...])
# One GoogleTest executable registered test by test with ctest.
function(tolvercast_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
      TOLVERCAST_TESTDATA_DIR="${TOLVERCAST_TESTDATA_DIR}"
      TOLVERCAST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS OR T_ENV)
    # Discovery flattens property lists, so labels and the environment are set afterwards
    # on the discovered tests (ctest reads this file after the discovered list).
    set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    set(label_props "")
    if(T_LABELS)
      string(APPEND label_props " LABELS \"${T_LABELS}\"")
    endif()
    if(T_ENV)
      string(APPEND label_props " ENVIRONMENT \"${T_ENV}\"")
    endif()
    file(WRITE "${label_file}"
        "if(DEFINED ${T_NAME}_TESTS)\n"
        "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES${label_props})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  endif()
endfunction()

# tolvercast_add_fuzzer(NAME name SEEDS folder SOURCES ...)
# A libFuzzer harness built from its own file and the sources it fuzzes. SEEDS is the target's committed
# seed corpus (<fuzz folder>/corpus/<name>); inputs that once crashed it are kept beside it in
# <fuzz folder>/regressions/<name>. The caller names the harness's include folders and libraries on the
# target, in every build.
# - With -DTOLVERCAST_FUZZ=ON (clang): the fuzzer itself, harness and sources instrumented for coverage,
#   AddressSanitizer and UndefinedBehaviorSanitizer. Every sanitizer report ends the run, so the fuzzer
#   keeps the input as a crash instead of printing a line and going on. Libraries it links stay
#   uninstrumented: the rest of the fuzz build links as usual. The `fuzzers` target builds them all;
#   fuzzers.txt in the build folder lists name, program and seeds, one target a line (what
#   scripts/test-sanitizers runs).
# - Otherwise: the harness with our replay driver (fuzz_replay_main.cpp) and the ctest <name>_replay,
#   which feeds it every seed and regression input (labelled asan, so the sanitizer build runs it too).
#   A harness that stops linking breaks the build; an input that crashes again fails the test.
function(tolvercast_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES" ${ARGN})
  get_filename_component(seeds "${F_SEEDS}" ABSOLUTE)
  get_filename_component(fuzz_dir "${seeds}/../.." ABSOLUTE)
  set(regressions "${fuzz_dir}/regressions/${F_NAME}")
  if(NOT TOLVERCAST_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES} ${tolvercast_testing_dir}/fuzz_replay_main.cpp)
    add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME} ${seeds} ${regressions})
    set_tests_properties(${F_NAME}_replay PROPERTIES LABELS asan TIMEOUT 300)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(${F_NAME} PRIVATE ${flags})
  target_link_options(${F_NAME} PRIVATE ${flags})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${F_NAME})
  set_property(GLOBAL APPEND PROPERTY TOLVERCAST_FUZZERS "${F_NAME}\t$<TARGET_FILE:${F_NAME}>\t${seeds}")
endfunction()

# tolvercast_room_libraries(<out-var>)
# Every STATIC library target defined by a CMakeLists.txt under shared/ or src/, outside tests/
# folders: the libraries scripts/check-link-layering reads. Call it after the last
# add_subdirectory; a new room's library is found without being named anywhere.
function(tolvercast_room_libraries out)
  set(found "")
  get_directory_property(pending DIRECTORY ${PROJECT_SOURCE_DIR} SUBDIRECTORIES)
  while(pending)
    list(POP_FRONT pending dir)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(NOT rel MATCHES "^(shared|src)(/|$)" OR rel MATCHES "(^|/)tests(/|$)")
      continue()
    endif()
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tolvercast_link_alone(<library>)
# link_alone_<library>: every object of the library linked with only what its own
# target_link_libraries name, and an empty main. The build fails when the library needs a symbol
# its CMake does not name (one it finds today only in the program's group of every room).
function(tolvercast_link_alone library)
  set(main "${PROJECT_BINARY_DIR}/link_alone_main.cpp")
  file(CONFIGURE OUTPUT "${main}" CONTENT "int main() { return 0; }\n")
  add_executable(link_alone_${library} "${main}")
  target_link_libraries(link_alone_${library} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()
