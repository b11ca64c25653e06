# Writes a C++ file that holds the files of a folder as byte arrays, with a
# function that gives them as an AssetTable (assets.h). Run as a build step:
#   cmake -DDIRECTORY=assets -DOUTPUT=out.cpp -DFUNCTION=PanelAssets -P embed_assets.cmake
# The table is sorted by file name; the content type comes from the
# extension. Hidden files (".name") and files whose names a path could not
# carry as they are are left out. Each array ends in one byte more than the
# file (a zero), so that an empty file still makes a valid array.
cmake_minimum_required(VERSION 3.25)

foreach(variable DIRECTORY OUTPUT FUNCTION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "embed_assets.cmake needs -D${variable}=...")
  endif()
endforeach()

# The content type of a served file, by its extension.
function(content_type name out)
  string(TOLOWER "${name}" name)
  set(text "; charset=utf-8")
  if(name MATCHES "\\.html$")
    set(type "text/html${text}")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript${text}")
  elseif(name MATCHES "\\.css$")
    set(type "text/css${text}")
  elseif(name MATCHES "\\.json$")
    set(type "application/json")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  elseif(name MATCHES "\\.ico$")
    set(type "image/x-icon")
  elseif(name MATCHES "\\.txt$")
    set(type "text/plain${text}")
  else()
    set(type "application/octet-stream")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

# CMake's expressions have no counted repetition: sixteen bytes spelt out.
string(REPEAT "0x..," 16 line_of_bytes)

file(GLOB files LIST_DIRECTORIES false "${DIRECTORY}/*")
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "^\\.")
    continue()
  endif()
  if(NOT name MATCHES "^[A-Za-z0-9._-]+$")
    message(WARNING "embed_assets.cmake: '${name}' is left out: a served file's name may hold only letters, digits, '.', '_' and '-'")
    continue()
  endif()
  content_type("${name}" type)
  file(SIZE "${file}" size)
  file(READ "${file}" hex HEX)
  # Sixteen bytes a line: "0x3c,0x21,..."
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n  " bytes "${bytes}")
  string(APPEND arrays "// ${name}\nconst unsigned char data${index}[] = {\n  ${bytes}0x00};\n\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", data${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

if(index EQUAL 0)
  set(table "  return AssetTable{};\n")
else()
  set(table "  static const Asset assets[] = {\n${entries}  };\n  return AssetTable{assets, ${index}};\n")
endif()

set(text "// Made by embed_assets.cmake at build time; edit the files it was made from.
#include \"assets.h\"

namespace tobrelio_server {

namespace {

${arrays}}  // namespace

AssetTable ${FUNCTION}() {
${table}}

}  // namespace tobrelio_server
")

# Rewritten only when it changes, so that nothing is compiled again for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
