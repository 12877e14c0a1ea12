# cmake -DOUT=file.cpp -DSCRIPT=x.rc -DINCLUDES="a.h;b.h" -P embed_resources.cmake
# Writes a source that registers the resource script and the headers it
# includes with the hosted resource compiler.
set(delim "vm_rc")
function(literal path var)
  file(READ "${path}" text)
  string(FIND "${text}" ")${delim}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the literal's delimiter")
  endif()
  set(${var} "R\"${delim}(${text})${delim}\"" PARENT_SCOPE)
endfunction()

get_filename_component(script_name "${SCRIPT}" NAME)
literal("${SCRIPT}" script_text)
set(defs "")
set(entries "")
set(n 0)
foreach(inc IN LISTS INCLUDES)
  get_filename_component(inc_name "${inc}" NAME)
  literal("${inc}" inc_text)
  string(APPEND defs "const char kInclude${n}[] = ${inc_text};\n")
  string(APPEND entries "    {\"${inc_name}\", kInclude${n}},\n")
  math(EXPR n "${n} + 1")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated from ${script_name}: do not edit.
#include <platform/ui_resources.h>

namespace {

const char kScript[] = ${script_text};
${defs}
const platform::ui::ResourceFile kIncludes[] = {
${entries}    {nullptr, nullptr},
};

const bool kRegistered = platform::ui::registerResourceScript({\"${script_name}\", kScript}, kIncludes, ${n});

}  // namespace
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
