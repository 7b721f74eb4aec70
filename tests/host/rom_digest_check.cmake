cmake_minimum_required(VERSION 3.25)
# Run with cmake -P: the ROM digest settings' check accepts empty and exact
# lower-case values and stops on anything else (a child cmake per case).
include(${SOURCE_DIR}/cmake/TesseraTargets.cmake)
set(cases
  "TESSERA_ROM_CRC32|1a2b3c4d|8|ok"
  "TESSERA_ROM_CRC32||8|ok"
  "TESSERA_ROM_CRC32|1A2B3C4D|8|bad"
  "TESSERA_ROM_CRC32|1a2b3c4|8|bad"
  "TESSERA_ROM_CRC32|1a2b3c4d0|8|bad"
  "TESSERA_ROM_SHA256|0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef|64|ok"
  "TESSERA_ROM_SHA256|0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg|64|bad"
  "TESSERA_ROM_SHA256|0123456789abcdef|64|bad")
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  list(GET parts 2 digits)
  list(GET parts 3 want)
  if(value STREQUAL "")
    set(value "")
  endif()
  file(WRITE ${WORK_DIR}/one.cmake
       "cmake_minimum_required(VERSION 3.25)\ninclude(${SOURCE_DIR}/cmake/TesseraTargets.cmake)\ntessera_check_rom_digest(${name} \"${value}\" ${digits})\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/one.cmake RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(want STREQUAL "ok" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}='${value}' refused: ${err}")
  elseif(want STREQUAL "bad" AND rc EQUAL 0)
    message(FATAL_ERROR "${name}='${value}' accepted")
  elseif(want STREQUAL "bad" AND NOT err MATCHES "must be ${digits} lower-case hex digits")
    message(FATAL_ERROR "${name}='${value}': unexpected message ${err}")
  endif()
endforeach()
message(STATUS "rom digest settings: all cases as expected")
