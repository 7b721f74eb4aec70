include(${CMAKE_CURRENT_LIST_DIR}/gen_rom_fixture.cmake)
