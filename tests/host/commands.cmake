# Slot keys save and load states of the save-state test cartridge; the crash
# cases run child processes.
if(NOT TARGET fixture_state_cart)
  tessera_add_fixture(state_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/state_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_commands} fixture_state_cart)
set(TESSERA_TEST_TIMEOUT 60)
