# Bounded ZIP reader, extraction and install operations.
#
# The reader's three parts are object libraries: the `kestov` library links
# their object files, and `ld -r` joins the very same object files into the
# relocatable modules archive_source.o, archive_catalog.o and archive_unpack.o.
set(kestov_zip_dir ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/KestovModules.cmake)

add_library(kestov_archive_source OBJECT ${kestov_zip_dir}/source.cpp)
add_library(kestov_archive_catalog OBJECT ${kestov_zip_dir}/catalog.cpp)
add_library(kestov_archive_unpack OBJECT ${kestov_zip_dir}/unpack.cpp)
foreach(part source catalog unpack)
  target_include_directories(kestov_archive_${part} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
endforeach()
target_link_libraries(kestov_archive_unpack PUBLIC ZLIB::ZLIB)

target_sources(kestov PRIVATE
  $<TARGET_OBJECTS:kestov_archive_source>
  $<TARGET_OBJECTS:kestov_archive_catalog>
  $<TARGET_OBJECTS:kestov_archive_unpack>
  ${kestov_zip_dir}/extract.cpp
  ${kestov_zip_dir}/install.cpp)
target_link_libraries(kestov PUBLIC ZLIB::ZLIB)

kestov_relocatable_module(archive_source kestov_archive_source)
kestov_relocatable_module(archive_catalog kestov_archive_catalog)
kestov_relocatable_module(archive_unpack kestov_archive_unpack)

foreach(part reader extract corpus install)
  tolvercast_add_test(NAME kestov_zip_${part}_test
    SOURCES ${kestov_zip_dir}/../tests/zip_${part}_test.cpp
    LIBS kestov
    LABELS asan)
endforeach()

# The modules in use: a C++ program built from the three archive modules and
# zlib alone, and a C program linking knob with its own configuration
# functions; check_modules.py runs both and inspects the modules with nm.
set(kestov_archive_modules ${kestov_module_archive_source} ${kestov_module_archive_catalog}
    ${kestov_module_archive_unpack})
set_source_files_properties(${kestov_archive_modules} ${kestov_module_knob}
  PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_executable(kestov_unpack_with_modules ${kestov_zip_dir}/../tests/modules/unpack_with_modules.cpp
  ${kestov_archive_modules})
target_include_directories(kestov_unpack_with_modules PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kestov_unpack_with_modules PRIVATE ZLIB::ZLIB)
add_dependencies(kestov_unpack_with_modules kestov_module_archive_source kestov_module_archive_catalog
  kestov_module_archive_unpack)

add_executable(kestov_knob_sample ${kestov_zip_dir}/../tests/modules/knob_sample.c
  ${kestov_zip_dir}/../tests/modules/knob_sample_glue.cpp ${kestov_module_knob})
target_include_directories(kestov_knob_sample PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
add_dependencies(kestov_knob_sample kestov_module_knob)

add_test(NAME kestov_object_modules
  COMMAND python3 ${kestov_zip_dir}/../tests/modules/check_modules.py ${kestov_module_out}
    $<TARGET_FILE:kestov> $<TARGET_FILE:kestov_unpack_with_modules> $<TARGET_FILE:kestov_knob_sample>)
# The symbol surface is a property of the normal build: sanitizer instrumentation
# adds references (typeinfo for UBSan's vptr check) that the shipped modules never have.
set_tests_properties(kestov_object_modules PROPERTIES TIMEOUT 120)

# Built from the reader's own sources (instrumented in the fuzz build); the object libraries (and so the library
# and the modules) stay as the other builds have them.
tolvercast_add_fuzzer(NAME kestov_zip_fuzz SEEDS ${kestov_zip_dir}/../fuzz/corpus/kestov_zip_fuzz
  SOURCES
    ${kestov_zip_dir}/../fuzz/zip_fuzz.cpp
    ${kestov_zip_dir}/source.cpp
    ${kestov_zip_dir}/catalog.cpp
    ${kestov_zip_dir}/unpack.cpp)
target_include_directories(kestov_zip_fuzz PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(kestov_zip_fuzz PRIVATE ZLIB::ZLIB)
