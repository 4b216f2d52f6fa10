# HTTP server and request reading of the support library; included by this
# folder's CMakeLists.txt after the kestov library target exists.
target_sources(kestov PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/src/http_request.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/http_reader.cpp)
target_link_libraries(kestov PUBLIC Threads::Threads)

tolvercast_add_test(NAME kestov_http_request_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/http_request_test.cpp
    LIBS kestov
    LABELS asan)
