include(${CMAKE_CURRENT_LIST_DIR}/gen_rom_fixture.cmake)
# The registration object, as the game binary links it.
target_link_libraries(${TESSERA_TEST_TARGET_${module}} PRIVATE tessera_program_registration)
