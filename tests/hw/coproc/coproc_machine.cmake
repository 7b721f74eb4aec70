# The SA-1 and Super FX test cartridges.
foreach(fixture coproc_sa1_e2e coproc_gsu_e2e)
  if(NOT TARGET fixture_${fixture})
    tessera_add_fixture(${fixture} ${PROJECT_SOURCE_DIR}/tests/fixtures/${fixture}.s)
  endif()
  add_dependencies(${TESSERA_TEST_TARGET_coproc_machine} fixture_${fixture})
endforeach()
# The Super FX picture is checked against the Python reference model.
set(TESSERA_TEST_TIMEOUT 120)
