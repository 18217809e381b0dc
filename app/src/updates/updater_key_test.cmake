# The configure-time check of ORVANEL_UPDATER_KEY (cmake/updater_key.cmake): it accepts what
# the program reads as an updater key and stops the configuration for anything else.
# Run as: cmake -DSOURCE_DIR=<top of the tree> -P updater_key_test.cmake
include(${SOURCE_DIR}/cmake/updater_key.cmake)

function(base64_of text out)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" digits)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(encoded "")
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 6 group)
    string(LENGTH "${group}" group_digits)
    math(EXPR bytes "${group_digits} / 2")
    math(EXPR bits "0x${group} << ((3 - ${bytes}) * 8)")
    foreach(k RANGE 0 3)
      if(k LESS_EQUAL bytes)
        math(EXPR index "(${bits} >> (18 - 6 * ${k})) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND encoded "${c}")
      else()
        string(APPEND encoded "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${encoded}" PARENT_SCOPE)
endfunction()

# Made by the signature tool itself (minisign 0.11, "-G -W").
set(comment "untrusted comment: minisign public key F4668E8AD84A6ED6")
set(key_line "RWTWbkrYio5m9DBrwt56oiUC/LEV/SNLwilMvvJY4pKtNux2DkPYp0/G")
base64_of("${comment}\n${key_line}\n" good)
string(LENGTH "${good}" good_length)
if(NOT good_length EQUAL 152)
  message(FATAL_ERROR "the test's own key is ${good_length} characters long")
endif()
base64_of("${comment}\r\n${key_line}" crlf_no_last_break)
base64_of("${comment}\n" one_line)
base64_of("comment: x\n${key_line}\n" no_marker)
base64_of("${comment}\nRWQ=\n" short_key)
# "Ed" spelled "Ef": the right length, another algorithm.
base64_of("${comment}\nRWbWbkrYio5m9DBrwt56oiUC/LEV/SNLwilMvvJY4pKtNux2DkPYp0/G\n" other_algorithm)
base64_of("${comment}\n${key_line}\nthird\n" three_lines)

set(failures "")
foreach(accepted "" "   " "${good}" "  ${good}\n" "${crlf_no_last_break}")
  orvanel_updater_key_problem("${accepted}" problem)
  if(NOT problem STREQUAL "")
    string(APPEND failures "refused '${accepted}': ${problem}\n")
  endif()
endforeach()
foreach(refused "${key_line}" "not base64!" "${good}=" "Zm9vYh==" "${one_line}" "${no_marker}"
                "${short_key}" "${other_algorithm}" "${three_lines}")
  orvanel_updater_key_problem("${refused}" problem)
  if(problem STREQUAL "")
    string(APPEND failures "accepted '${refused}'\n")
  endif()
endforeach()

# Configuring with a bad key stops with a message that says what to give.
execute_process(
  COMMAND ${CMAKE_COMMAND} "-DORVANEL_UPDATER_KEY=${key_line}" -P ${SOURCE_DIR}/cmake/updater_key.cmake
  RESULT_VARIABLE result ERROR_VARIABLE output)
if(result EQUAL 0 OR NOT output MATCHES "ORVANEL_UPDATER_KEY is not the Base64 text of a minisign public-key file")
  string(APPEND failures "a bad key did not stop the configuration: ${output}\n")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} "-DORVANEL_UPDATER_KEY=${good}" -P ${SOURCE_DIR}/cmake/updater_key.cmake
  RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  string(APPEND failures "a good key stopped the configuration: ${output}\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
