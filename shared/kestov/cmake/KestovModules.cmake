# kestov_relocatable_module(<name> <object library>): links the object
# library's own object files with `ld -r` into ${PROJECT_BINARY_DIR}/modules/<name>.o
# and sets kestov_module_<name> to that path in the caller's scope.
include_guard(GLOBAL)

set(kestov_module_out ${PROJECT_BINARY_DIR}/modules)

function(kestov_relocatable_module name objects)
  set(out ${kestov_module_out}/${name}.o)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kestov_module_out}
    COMMAND ${CMAKE_LINKER} -r -o ${out} $<TARGET_OBJECTS:${objects}>
    DEPENDS ${objects} $<TARGET_OBJECTS:${objects}>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking relocatable module ${name}.o"
    VERBATIM)
  add_custom_target(kestov_module_${name} ALL DEPENDS ${out})
  set(kestov_module_${name} ${out} PARENT_SCOPE)
endfunction()
