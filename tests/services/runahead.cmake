if(NOT TARGET fixture_state_cart)
  tessera_add_fixture(state_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/state_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_runahead} fixture_state_cart)
