# Runs the whole host in this process on the end-to-end cartridge; opens a
# window (offscreen per case, and once more under xvfb).
if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_desktop_main} fixture_e2e_cart)
# A cartridge with battery RAM.
if(NOT TARGET fixture_battery_cart)
  tessera_add_fixture(battery_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/battery_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_desktop_main} fixture_battery_cart)
tessera_window_test(desktop_main)
# The game's program module, as the game binary has it.
target_link_libraries(${TESSERA_TEST_TARGET_desktop_main} PRIVATE tessera_program_registration)
