# The whole-program image: the generated-routine image's sources (gen_rom.s
# and what it includes) with a main loop, an NMI handler and callers around
# them, in the same layout.
if(NOT TARGET fixture_whole_rom)
  set(_gen_fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
  tessera_add_fixture(whole_rom ${_gen_fixtures}/whole_rom.s CONFIG ${_gen_fixtures}/gen_rom.cfg)
  add_custom_command(OUTPUT ${TESSERA_FIXTURE_DIR}/whole_rom.bin APPEND
    DEPENDS ${_gen_fixtures}/gen_rom.s ${_gen_fixtures}/gen_bank00.s ${_gen_fixtures}/gen_bank80.s
            ${_gen_fixtures}/gen_bank81.s ${_gen_fixtures}/gen_bank82.s ${_gen_fixtures}/gen_bank83.s
            ${_gen_fixtures}/gen_support.s ${_gen_fixtures}/gen_data.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_${module}} fixture_whole_rom)
# The registration object, as the game binary links it.
target_link_libraries(${TESSERA_TEST_TARGET_${module}} PRIVATE tessera_program_registration)
set(TESSERA_TEST_TIMEOUT 120)
