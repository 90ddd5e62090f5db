# Turns files into a C++ table of program resources keyed by resource id.
# Run in script mode:
#   cmake -DOUT=<file.cpp> -DRESOURCES="<id>=<path>|<id>=<path>..." -P EmbedResources.cmake
# The generated file defines tilvard::web::findResource (service/WebResources.h).

if(NOT OUT OR NOT RESOURCES)
  message(FATAL_ERROR "EmbedResources: OUT and RESOURCES are required")
endif()

string(REPLACE "|" ";" RESOURCES "${RESOURCES}")
set(body "")
set(entries "")
foreach(pair IN LISTS RESOURCES)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} id)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${pair}" ${start} -1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "EmbedResources: missing ${path}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  # Sixteen bytes per line keeps the generated file readable and diffable.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "// ${path}\nconst unsigned char kRes${id}[] = {\n    ${bytes}0x00};\n\n")
  string(APPEND entries "    {${id}, kRes${id}, ${size}u},\n")
endforeach()

file(WRITE "${OUT}.tmp" "// Generated at build time; do not edit.\n#include \"service/WebResources.h\"\n\n#include <cstddef>\n\nnamespace tilvard::web {\nnamespace {\n\n${body}struct Entry {\n    int id;\n    const unsigned char* data;\n    std::size_t size;\n};\n\nconst Entry kEntries[] = {\n${entries}};\n\n}  // namespace\n\nstd::optional<std::string_view> findResource(int id)\n{\n    for (const Entry& e : kEntries)\n        if (e.id == id)\n            return std::string_view(reinterpret_cast<const char*>(e.data), e.size);\n    return std::nullopt;\n}\n\n}  // namespace tilvard::web\n")
# Only a changed table touches the output, so unchanged resources rebuild nothing.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
