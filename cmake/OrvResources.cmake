# Resources compiled into a library and registered with the platform layer
# when the library loads, so that FindResourceA / LoadStringA /
# GetProcAddress by ordinal on its module handle find them.
#
#   orv_add_resource(<target> TYPE <type> NAME <name> FILE <file>)
#       embeds a binary file as a named resource ("BIN", "TABLE1"; a type
#       or name of digits only is an integer, as MAKEINTRESOURCE gives).
#   orv_add_string_table(<target> FILE <file> [LANGUAGE <ja|en>])
#       a string table: lines "<id> <text>" or "<id> \"<text>\"" in UTF-8;
#       tables of several languages may hold the same ids (LoadStringA takes
#       the user's language).
#   orv_add_dialogs(<target> FILE <file>)
#       dialog templates in the text form of platform/ui: every block
#       "DIALOG <name> [LANGUAGE <ja|en>]" ... "END" is an RT_DIALOG
#       resource of that name (digits only: an integer name).
#   orv_add_def_file(<target> FILE <file.def>)
#       the ordinal table of a library imported by ordinal, and a test
#       (orv_def_check) that every name in the file is exported.
#
# The target is the library itself or an object library whose objects it
# links (a static archive would drop the unreferenced registration). The
# file may be the output of an add_custom_command of the same folder.

function(_orv_resource_literal out value)
  if(value MATCHES "^[0-9]+$")
    set(${out} "MAKEINTRESOURCEA(${value})" PARENT_SCOPE)
  else()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
  endif()
endfunction()

# Writes a source that embeds <file> and registers it with <register>
# (a statement using BEGIN, SIZE and ANCHOR), and adds it to <target>.
function(_orv_embed target file register unregister)
  get_filename_component(file "${file}" ABSOLUTE)
  get_property(count TARGET ${target} PROPERTY ORV_EMBED_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY ORV_EMBED_COUNT ${count})
  string(MAKE_C_IDENTIFIER "orv_embed_${target}_${count}" id)
  set(src "${CMAKE_CURRENT_BINARY_DIR}/orv_embed/${id}.cpp")
  string(REPLACE "BEGIN" "${id}_begin" register "${register}")
  string(REPLACE "SIZE" "DWORD(${id}_end - ${id}_begin)" register "${register}")
  string(REPLACE "ANCHOR" "&${id}_begin" register "${register}")
  string(REPLACE "ANCHOR" "&${id}_begin" unregister "${unregister}")
  file(CONFIGURE OUTPUT "${src}" @ONLY CONTENT
"// Generated from @file@; do not edit.
#include \"win32/modules.h\"

extern \"C\" const unsigned char @id@_begin[];
extern \"C\" const unsigned char @id@_end[];
__asm__(\".pushsection .rodata.@id@,\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".hidden @id@_begin\\n.globl @id@_begin\\n@id@_begin:\\n\"
        \".incbin \\\"@file@\\\"\\n\"
        \".hidden @id@_end\\n.globl @id@_end\\n@id@_end:\\n\"
        \".byte 0\\n\"
        \".popsection\\n\");

namespace {
struct Registration {
  Registration() { @register@; }
  ~Registration() { @unregister@; }
} registration;
}  // namespace
")
  set_source_files_properties("${src}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${src}")
endfunction()

# Embeds a text file that <register> (a statement using TEXT and SIZE)
# registers; it goes with the module's other resources.
function(_orv_embed_text target file register)
  string(REPLACE "TEXT" "reinterpret_cast<const char*>(BEGIN)" register "${register}")
  _orv_embed(${target} "${file}" "${register}" "OrvUnregisterResources(ANCHOR)")
endfunction()

function(orv_add_resource target)
  cmake_parse_arguments(A "" "TYPE;NAME;FILE" "" ${ARGN})
  if(NOT A_TYPE OR NOT A_NAME OR NOT A_FILE)
    message(FATAL_ERROR "orv_add_resource(${target}): TYPE, NAME and FILE are required")
  endif()
  _orv_resource_literal(type "${A_TYPE}")
  _orv_resource_literal(name "${A_NAME}")
  _orv_embed(${target} "${A_FILE}"
    "OrvRegisterResource(ANCHOR, ${type}, ${name}, BEGIN, SIZE)"
    "OrvUnregisterResources(ANCHOR)")
endfunction()

function(orv_add_string_table target)
  cmake_parse_arguments(A "" "FILE;LANGUAGE" "" ${ARGN})
  if(NOT A_FILE)
    message(FATAL_ERROR "orv_add_string_table(${target}): FILE is required")
  endif()
  if(NOT A_LANGUAGE)
    set(A_LANGUAGE neutral)
  elseif(NOT A_LANGUAGE MATCHES "^(ja|en|neutral)$")
    message(FATAL_ERROR "orv_add_string_table(${target}): LANGUAGE is ja, en or neutral")
  endif()
  _orv_embed_text(${target} "${A_FILE}"
    "LANGID l = 0; OrvLanguageFromName(\"${A_LANGUAGE}\", &l); OrvRegisterStringTableTextIn(ANCHOR, l, TEXT, SIZE)")
endfunction()

function(orv_add_dialogs target)
  cmake_parse_arguments(A "" "FILE" "" ${ARGN})
  if(NOT A_FILE)
    message(FATAL_ERROR "orv_add_dialogs(${target}): FILE is required")
  endif()
  _orv_embed_text(${target} "${A_FILE}" "OrvRegisterDialogTemplates(ANCHOR, TEXT, SIZE)")
endfunction()

function(orv_add_def_file target)
  cmake_parse_arguments(A "" "FILE" "" ${ARGN})
  if(NOT A_FILE)
    message(FATAL_ERROR "orv_add_def_file(${target}): FILE is required")
  endif()
  _orv_embed(${target} "${A_FILE}"
    "OrvRegisterOrdinalsFromDef(ANCHOR, reinterpret_cast<const char*>(BEGIN), SIZE)"
    "OrvUnregisterOrdinals(ANCHOR)")
  # Every name of the .def file must be exported by the library.
  get_filename_component(def "${A_FILE}" ABSOLUTE)
  get_filename_component(def_name "${A_FILE}" NAME)
  add_test(NAME ${target}.${def_name}.exports
           COMMAND orv_def_check $<TARGET_FILE:${target}> ${def})
endfunction()
