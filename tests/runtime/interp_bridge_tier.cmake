if(NOT TARGET fixture_bridge_tier_programs)
  tessera_add_fixture(bridge_tier_programs ${PROJECT_SOURCE_DIR}/tests/fixtures/bridge_tier_programs.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_interp_bridge_tier} fixture_bridge_tier_programs)
