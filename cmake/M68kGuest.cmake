# Guest programs for tests and benchmarks are written in 68000 assembly (or
# freestanding C) in the repo and built here with Debian's m68k cross tools.
find_program(M68K_AS m68k-linux-gnu-as)
find_program(M68K_LD m68k-linux-gnu-ld)
find_program(M68K_GCC m68k-linux-gnu-gcc)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy)
if(NOT M68K_AS OR NOT M68K_LD OR NOT M68K_OBJCOPY)
  message(FATAL_ERROR "m68k cross binutils not found: run scripts/install-deps")
endif()

# m68k_guest_binary(<out-var> <source.s> [ORIGIN <address>])
# Assembles <source.s> for the plain 68000, links it at ORIGIN (default 0) and
# writes a flat binary. <out-var> receives the binary's full path; add it to a
# target's sources (or depend on it) so it is built first.
function(m68k_guest_binary out_var source)
  cmake_parse_arguments(G "" "ORIGIN" "" ${ARGN})
  if(NOT G_ORIGIN)
    set(G_ORIGIN 0)
  endif()
  get_filename_component(name "${source}" NAME_WE)
  get_filename_component(src "${source}" ABSOLUTE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/guest")
  set(obj "${dir}/${name}.o")
  set(elf "${dir}/${name}.elf")
  set(bin "${dir}/${name}.bin")
  add_custom_command(
    OUTPUT "${bin}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${M68K_AS} -m68000 -o "${obj}" "${src}"
    # -N makes one writable text segment: a flat guest image, so the RWX note is expected.
    COMMAND ${M68K_LD} -N --no-warn-rwx-segments -Ttext=${G_ORIGIN} -e 0 -o "${elf}" "${obj}"
    COMMAND ${M68K_OBJCOPY} -O binary "${elf}" "${bin}"
    DEPENDS "${src}"
    COMMENT "Assembling guest program ${name}"
    VERBATIM)
  set(${out_var} "${bin}" PARENT_SCOPE)
endfunction()
