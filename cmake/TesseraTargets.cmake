# Helpers that keep every subsystem folder, test and benchmark one shape.

# tessera_subsystem_library(<folder> [UI])
# One library per source folder under src/, built from every .cpp in it
# (sub-folders included); static, or shared with TESSERA_SHARED_LIBS. main.cpp
# files are left to executables.
function(tessera_subsystem_library folder)
  cmake_parse_arguments(ARG "UI" "" "" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  string(REPLACE "/" "_" name ${folder})
  if(NOT srcs)
    return()
  endif()
  if(TESSERA_SHARED_LIBS)
    add_library(tessera_${name} SHARED ${srcs})
  else()
    add_library(tessera_${name} STATIC ${srcs})
  endif()
  target_include_directories(tessera_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/gen)
  set_property(GLOBAL APPEND PROPERTY TESSERA_LIBS tessera_${name})
  if(ARG_UI)
    set_property(GLOBAL APPEND PROPERTY TESSERA_UI_LIBS tessera_${name})
  endif()
endfunction()

# tessera_add_fixture(<name> <source.s> [CONFIG <ld65.cfg>] [DEFINES <sym=value>...])
# Assembles a 65816/SPC700 test program with ca65/ld65 at build time into
# ${TESSERA_FIXTURE_DIR}/<name>.bin. Tests find the folder through the
# TESSERA_FIXTURE_DIR compile definition. DEFINES become ca65 -D symbols, so
# one source can give several cartridges.
function(tessera_add_fixture name src)
  cmake_parse_arguments(ARG "" "CONFIG;CPU" "DEFINES" ${ARGN})
  set(defines)
  foreach(d ${ARG_DEFINES})
    list(APPEND defines -D ${d})
  endforeach()
  find_program(CA65 ca65 REQUIRED)
  find_program(LD65 ld65 REQUIRED)
  if(NOT ARG_CPU)
    set(ARG_CPU 65816)
  endif()
  if(NOT ARG_CONFIG)
    set(ARG_CONFIG ${PROJECT_SOURCE_DIR}/tests/fixtures/lorom.cfg)
  endif()
  set(obj ${TESSERA_FIXTURE_DIR}/${name}.o)
  set(bin ${TESSERA_FIXTURE_DIR}/${name}.bin)
  file(GLOB includes CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fixtures/*.inc)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSERA_FIXTURE_DIR}
    COMMAND ${CA65} --cpu ${ARG_CPU} -I ${PROJECT_SOURCE_DIR}/tests/fixtures ${defines} -o ${obj} ${src}
    COMMAND ${LD65} -C ${ARG_CONFIG} -o ${bin} ${obj}
    DEPENDS ${src} ${ARG_CONFIG} ${includes}
    COMMENT "Assembling fixture ${name}"
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS ${bin})
  add_dependencies(tessera_fixtures fixture_${name})
endfunction()

# tessera_check_rom_digest(<name> <value> <digits>)
# A ROM digest given as a build setting: empty, or exactly <digits> lower-case
# hex digits; anything else stops configuring.
function(tessera_check_rom_digest name value digits)
  if(value STREQUAL "")
    return()
  endif()
  string(LENGTH "${value}" len)
  if(NOT len EQUAL digits OR NOT value MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "${name} must be ${digits} lower-case hex digits, not '${value}'")
  endif()
endfunction()
