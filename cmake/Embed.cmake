# embed_folder(TARGET FUNCTION ROOT)
# Compiles every file below ROOT into TARGET with the assembler's .incbin and
# generates `std::span<const EmbeddedFile> FUNCTION()` listing them by their
# "/"-separated path relative to ROOT, in byte order of the paths.
function(embed_folder target function root)
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE "${root}" "${root}/*")
  list(SORT files)
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/embed_${function}")
  if(WIN32)
    # PE/COFF: read-only data sections, and no executable-stack note.
    set(section_prefix ".rdata$")
    set(section_flags "\"dr\"")
    set(stack_note "")
  else()
    set(section_prefix ".rodata.")
    set(section_flags "\"a\",@progbits")
    set(stack_note ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  set(asm "")
  set(decls "")
  set(rows "")
  set(index 0)
  foreach(rel IN LISTS files)
    set(sym "sendarbor_embed_${function}_${index}")
    string(APPEND asm ".section ${section_prefix}${sym},${section_flags}\n.balign 16\n.global ${sym}\n${sym}:\n.incbin \"${root}/${rel}\"\n.global ${sym}_end\n${sym}_end:\n.byte 0\n")
    string(APPEND decls "extern \"C\" const char ${sym}[];\nextern \"C\" const char ${sym}_end[];\n")
    string(APPEND rows "    {\"${rel}\", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))},\n")
    list(APPEND depends "${root}/${rel}")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND asm "${stack_note}")
  file(CONFIGURE OUTPUT "${gen}.S" CONTENT "${asm}")
  file(CONFIGURE OUTPUT "${gen}.cpp" CONTENT "// Generated: the files compiled into the program.
#include \"common/embedded.hpp\"

${decls}
namespace sendarbor::embedded {
namespace {
const EmbeddedFile kFiles[] = {
${rows}    {\"\", std::string_view()},
};
}  // namespace

std::span<const EmbeddedFile> ${function}() {
  return std::span<const EmbeddedFile>(kFiles, sizeof(kFiles) / sizeof(kFiles[0]) - 1);
}

}  // namespace sendarbor::embedded
")
  set_source_files_properties("${gen}.S" PROPERTIES OBJECT_DEPENDS "${depends}")
  target_sources(${target} PRIVATE "${gen}.S" "${gen}.cpp")
endfunction()
