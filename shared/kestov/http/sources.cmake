# HTTP/1.x server and request reading.
target_sources(kestov PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acceptor.cpp)

tolvercast_add_test(NAME kestov_http_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/http_request_test.cpp
  LIBS kestov
  LABELS asan tsan)

tolvercast_add_test(NAME kestov_http_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/http_server_test.cpp
  LIBS kestov
  LABELS asan tsan)

# Built from the reader's own sources, instrumented, so that it needs nothing else of the library.
tolvercast_add_fuzzer(NAME kestov_http_fuzz SEEDS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/corpus/kestov_http_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../fuzz/http_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reader.cpp)
target_include_directories(kestov_http_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
