# The draw-hook test runs the end-to-end cartridge's machine.
if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_game_hooks} fixture_e2e_cart)
# The game's program module, as the game binary has it.
target_link_libraries(${TESSERA_TEST_TARGET_game_hooks} PRIVATE tessera_program_registration)
