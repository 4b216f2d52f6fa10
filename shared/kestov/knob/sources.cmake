# Runtime-variable registry: its own relocatable module knob.o, with the player
# file objects its file is read and written through. The `kestov` library (and
# so the program) does not carry the registry; it expects kestov::config::text
# and kestov::config::present from whoever links it.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/KestovModules.cmake)

add_library(kestov_knob OBJECT ${CMAKE_CURRENT_LIST_DIR}/knob.cpp)
target_include_directories(kestov_knob PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)

kestov_relocatable_module(knob kestov_knob kestov_player_file)

tolvercast_add_test(NAME kestov_knob_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/knob_test.cpp
  LIBS kestov kestov_knob
  LABELS asan)
