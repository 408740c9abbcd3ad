# Writes a C++ header that holds the text of INPUT as a string_view constant,
# so a program carries a source file (an OpenCL kernel) built in and never
# reads it at run time. Run as a script:
#   cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<constant> -DNAMESPACE=<ns> -P embed_text.cmake
foreach(variable INPUT OUTPUT NAME NAMESPACE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "embed_text.cmake needs -D${variable}=...")
  endif()
endforeach()

set(delimiter "KORVANE_EMBEDDED")
file(READ "${INPUT}" content)
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
get_filename_component(input_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${input_name}; edit that file instead.\n"
  "#pragma once\n\n#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${content})${delimiter}\";\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
