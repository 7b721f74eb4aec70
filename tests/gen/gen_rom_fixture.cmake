# The guest image every generated-routine test runs on: one 2 MiB LoROM
# image assembled from the per-bank sources and the test support.
if(NOT TARGET fixture_gen_rom)
  set(_gen_fixtures ${PROJECT_SOURCE_DIR}/tests/fixtures)
  tessera_add_fixture(gen_rom ${_gen_fixtures}/gen_rom.s CONFIG ${_gen_fixtures}/gen_rom.cfg)
  # The main source includes the others; rebuild when any of them changes.
  add_custom_command(OUTPUT ${TESSERA_FIXTURE_DIR}/gen_rom.bin APPEND
    DEPENDS ${_gen_fixtures}/gen_bank00.s ${_gen_fixtures}/gen_bank80.s ${_gen_fixtures}/gen_bank81.s
            ${_gen_fixtures}/gen_bank82.s ${_gen_fixtures}/gen_bank83.s
            ${_gen_fixtures}/gen_support.s ${_gen_fixtures}/gen_data.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_${module}} fixture_gen_rom)
