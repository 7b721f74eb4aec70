# The data ROM against a 50-digit recomputation (python3-mpmath).
find_program(TESSERA_PYTHON3 python3)
if(TESSERA_PYTHON3)
  add_test(NAME hw.cx4.data_rom_against_mpmath
           COMMAND ${TESSERA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/hw/coproc/cx4_rom_check.py
                   $<TARGET_FILE:${TESSERA_TEST_TARGET_cx4}>)
  set_tests_properties(hw.cx4.data_rom_against_mpmath PROPERTIES TIMEOUT 600)
endif()
