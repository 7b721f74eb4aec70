if(NOT TARGET fixture_bridge_programs)
  tessera_add_fixture(bridge_programs ${PROJECT_SOURCE_DIR}/tests/fixtures/bridge_programs.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_interp816_dump} fixture_bridge_programs)
