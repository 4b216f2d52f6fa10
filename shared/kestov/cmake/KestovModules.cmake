# kestov_relocatable_module(<name> <object library>...): links the object
# libraries' own object files with `ld -r` into ${PROJECT_BINARY_DIR}/modules/<name>.o
# and sets kestov_module_<name> to that path in the caller's scope.
include_guard(GLOBAL)

set(kestov_module_out ${PROJECT_BINARY_DIR}/modules)

function(kestov_relocatable_module name)
  set(out ${kestov_module_out}/${name}.o)
  set(objects "")
  set(depends "")
  foreach(library IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
    list(APPEND depends ${library} $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kestov_module_out}
    COMMAND ${CMAKE_LINKER} -r -o ${out} ${objects}
    DEPENDS ${depends}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking relocatable module ${name}.o"
    VERBATIM)
  add_custom_target(kestov_module_${name} ALL DEPENDS ${out})
  set(kestov_module_${name} ${out} PARENT_SCOPE)
endfunction()
