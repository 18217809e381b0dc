# Writes a C++ source holding the string tables of ui/i18n byte for byte, so that the program and
# the pages share one copy of every table. Run as:
#   cmake -DTABLE_DIR=<ui/i18n> -DOUTPUT=<file.cpp> -DCODES=en,es,... -P embed_tables.cmake
# A table file that does not exist yet is embedded as empty text; its language then reads as
# English at run time.

set(body "// Generated from ui/i18n by embed_tables.cmake. Do not edit.\n")
string(APPEND body "#include \"i18n/embedded_tables.h\"\n\nnamespace ov::i18n {\nnamespace {\n\n")
set(rows "")
string(REPLACE "," ";" CODES "${CODES}")
foreach(code IN LISTS CODES)
  set(file ${TABLE_DIR}/${code}.json)
  set(size 0)
  set(bytes "0")
  if(EXISTS ${file})
    file(SIZE ${file} size)
    if(size GREATER 0)
      file(READ ${file} hex HEX)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
      # Keep lines short enough for editors and compilers' diagnostics.
      string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
    endif()
  endif()
  string(APPEND body "const unsigned char k_${code}[] = {\n${bytes}};\n\n")
  string(APPEND rows "    {\"${code}\", {reinterpret_cast<const char*>(k_${code}), ${size}}},\n")
endforeach()
string(APPEND body "}  // namespace\n\nstd::span<const EmbeddedTable> embedded_tables() {\n")
string(APPEND body "  static const EmbeddedTable tables[] = {\n${rows}  };\n  return tables;\n}\n\n")
string(APPEND body "}  // namespace ov::i18n\n")

# Rewrite only on change, so an unchanged table does not rebuild the library.
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL body)
  file(WRITE ${OUTPUT} "${body}")
endif()
