# Runs the whole host in this process on the end-to-end cartridge, and a
# small game binary whose restart the tests follow; windows open offscreen per
# case, and once more under xvfb.
if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_executable(ingame_launcher_game ${CMAKE_CURRENT_SOURCE_DIR}/host/ingame_launcher_game.cpp)
target_link_libraries(ingame_launcher_game PRIVATE tessera_all)
add_executable(ingame_launcher_real_game ${CMAKE_CURRENT_SOURCE_DIR}/host/ingame_launcher_game.cpp)
target_link_libraries(ingame_launcher_real_game PRIVATE tessera_all)
target_compile_definitions(ingame_launcher_real_game PRIVATE INGAME_REAL_LAUNCHER=1)
add_dependencies(${TESSERA_TEST_TARGET_ingame_launcher} fixture_e2e_cart ingame_launcher_game
                 ingame_launcher_real_game)
target_compile_definitions(${TESSERA_TEST_TARGET_ingame_launcher} PRIVATE
                           INGAME_LAUNCHER_GAME="$<TARGET_FILE:ingame_launcher_game>"
                           INGAME_LAUNCHER_REAL_GAME="$<TARGET_FILE:ingame_launcher_real_game>")
tessera_window_test(ingame_launcher)
