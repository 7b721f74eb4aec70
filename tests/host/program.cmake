# Runs the real program: needs it built, and the end-to-end cartridge.
add_dependencies(${TESSERA_TEST_TARGET_program} tessera)
if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_program} fixture_e2e_cart)
target_compile_definitions(${TESSERA_TEST_TARGET_program} PRIVATE TESSERA_PROGRAM="$<TARGET_FILE:tessera>"
                           TESSERA_ARTEFACT_DIR="${CMAKE_BINARY_DIR}/artefacts")
# Windows under the offscreen driver per case, and the whole set once more
# under an X server; each case starts the program, hence the time limit.
tessera_window_test(program)
# The ROM digest build settings' format check, run as a script.
add_test(NAME host.program.rom_digest_settings
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/host/rom_digest_check.cmake)
set_tests_properties(host.program.rom_digest_settings PROPERTIES TIMEOUT 600)
# README names every option --help lists.
add_test(NAME host.program.readme_names_every_option
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DPROGRAM=$<TARGET_FILE:tessera>
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/host/readme_flags_check.cmake)
# The image that holds the translated routines' code.
include(${PROJECT_SOURCE_DIR}/tests/gen/gen_rom_fixture.cmake)
# A cartridge with battery RAM that is not the game.
if(NOT TARGET fixture_battery_cart)
  tessera_add_fixture(battery_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/battery_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_program} fixture_battery_cart)
# Keys sent to the program's window under the X server run.
# They are pressed on the server's own keyboard (XTest), as a user's are.
find_package(X11 REQUIRED)
if(NOT X11_Xtst_FOUND)
  message(FATAL_ERROR "The X11 XTest library (Debian: libxtst-dev) is needed for the program tests")
endif()
target_sources(${TESSERA_TEST_TARGET_program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/host/x11_keys.cpp)
target_link_libraries(${TESSERA_TEST_TARGET_program} PRIVATE X11::X11 X11::Xtst)
