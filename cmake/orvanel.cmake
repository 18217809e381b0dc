# Helpers shared by every module's CMakeLists.txt.
#
# A module is one folder with its own CMakeLists.txt that calls orvanel_module() for its
# library and orvanel_test() for the tests beside it.

# -Wno-mismatched-new-delete: GCC 12 reports Asio's coroutine frame allocator as mismatched at -O2
# (a known false positive of that compiler).
set(ORVANEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers
    -Wno-mismatched-new-delete)

# Places in the program (fault reports, assertion texts, debug information) name files from the
# top of the source tree: neither the source nor the build folder of the machine that built it
# reaches a report or a binary. The build folder's map comes last so that it wins for generated
# files when the build folder lies inside the source tree. ccache (with CCACHE_BASEDIR) hands
# the compiler source paths relative to the build folder, hence the third map.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
file(RELATIVE_PATH orvanel_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" orvanel_source_from_build "${orvanel_source_from_build}")
if(orvanel_source_from_build)
  add_compile_options(-ffile-prefix-map=${orvanel_source_from_build}/=)
endif()

if(ORVANEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Fuzzing: every library carries libFuzzer's coverage hooks and the sanitizers; only the targets
# in fuzz/ link libFuzzer's main (-fsanitize=fuzzer there).
if(ORVANEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANEL_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # -fno-sanitize=function: clang 14 cannot emit that check's data for coroutine frames.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/fuzz/compat/source_location.h>")
  # Asio looks for coroutines in libc++'s place under clang; they are in libstdc++'s <coroutine>.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every direct sub-folder of DIR that has a CMakeLists.txt, in name order.
function(orvanel_add_subdirectories dir)
  set(top ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(EXISTS ${top}/CMakeLists.txt)
    add_subdirectory(${top})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${top}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# orvanel_module(NAME SOURCES a.cpp b.cpp [DEPS x y] [INCLUDE dir])
# Makes the static library ov_<NAME>. Headers are included as "<folder>/<file>.h" from the
# parent of the module folder (core/src, app/src, platform).
function(orvanel_module name)
  cmake_parse_arguments(M "" "INCLUDE" "SOURCES;DEPS" ${ARGN})
  if(M_SOURCES)
    add_library(ov_${name} STATIC ${M_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(ov_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(M_INCLUDE)
    target_include_directories(ov_${name} ${scope} ${M_INCLUDE})
  else()
    get_filename_component(parent ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    target_include_directories(ov_${name} ${scope} ${parent})
  endif()
  if(M_SOURCES)
    target_compile_options(ov_${name} PRIVATE ${ORVANEL_WARNINGS})
  endif()
  if(M_DEPS)
    target_link_libraries(ov_${name} ${scope} ${M_DEPS})
  endif()
endfunction()

# orvanel_test(NAME [SERIAL] SOURCES a_test.cpp [DEPS x y])
# SERIAL: the tests run alone, with no other test beside them (load and timing runs).
# One GoogleTest program per module; every TEST becomes its own CTest case.
function(orvanel_test name)
  if(NOT ORVANEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SERIAL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${T_SOURCES})
  target_compile_options(${name}_test PRIVATE ${ORVANEL_WARNINGS})
  target_link_libraries(${name}_test PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ORVANEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANEL_BINARY_DIR=${CMAKE_BINARY_DIR}"
               ${serial})
endfunction()
