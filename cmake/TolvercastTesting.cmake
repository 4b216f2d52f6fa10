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
