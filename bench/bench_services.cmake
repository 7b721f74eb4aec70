# The save-state test cartridge (tests/fixtures/state_cart.s).
if(NOT TARGET fixture_state_cart)
  tessera_add_fixture(state_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/state_cart.s)
endif()
add_dependencies(bench_services fixture_state_cart)
target_compile_definitions(bench_services PRIVATE TESSERA_STATE_CART="${TESSERA_FIXTURE_DIR}/state_cart.bin")
