# orvanel_embed_pages(NAME DIR dir [ORIGIN origin] FILES rel-or-glob... [SCRIPTS rel...])
#
# Makes the static library ov_<NAME>: the files of DIR that match FILES (paths or globs relative
# to DIR), Brotli-compressed, and the content-security policy with the SHA-256 of each SCRIPTS
# file. Include "<NAME>/<NAME>.h" and call ov::pages::<NAME>() for the ov::pages::PageSet.
#
# Files that do not exist are left out. The list is taken again at every build (a file added
# or removed reconfigures) and a changed file is packed again.
function(orvanel_embed_pages name)
  cmake_parse_arguments(E "" "DIR;ORIGIN" "FILES;SCRIPTS" ${ARGN})
  if(NOT E_ORIGIN)
    set(E_ORIGIN "orvanel://localhost")
  endif()
  set(found)
  foreach(pattern IN LISTS E_FILES)
    file(GLOB matches LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE ${E_DIR} ${E_DIR}/${pattern})
    list(APPEND found ${matches})
  endforeach()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(script_args)
  foreach(script IN LISTS E_SCRIPTS)
    list(APPEND script_args --script ${script})
  endforeach()
  set(inputs)
  foreach(rel IN LISTS found)
    list(APPEND inputs ${E_DIR}/${rel})
  endforeach()

  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}_gen)
  file(MAKE_DIRECTORY ${gen}/${name})
  file(CONFIGURE OUTPUT ${gen}/${name}/${name}.h CONTENT
"// Generated: the page files packed from ${E_DIR}.
#pragma once

#include \"page_files/page_set.h\"

namespace ov::pages {
const PageSet& ${name}();
}  // namespace ov::pages
")
  add_custom_command(
    OUTPUT ${gen}/${name}.cpp
    COMMAND ov-embed-pages ${gen}/${name}.cpp ${name} ${E_DIR} ${E_ORIGIN} ${script_args} -- ${found}
    DEPENDS ov-embed-pages ${inputs}
    COMMENT "Packing page files into ${name}"
    VERBATIM)
  add_library(ov_${name} STATIC ${gen}/${name}.cpp)
  target_include_directories(ov_${name} PUBLIC ${gen})
  target_link_libraries(ov_${name} PUBLIC ov_page_files)
endfunction()
