foreach(cart e2e_cart busy_cart music_cart hdma_cart bridge_bench bridge_programs stretch_edges
        coproc_dsp1 coproc_dsp1_echo coproc_sdd1 coproc_cx4 coproc_cx4_busy
        coproc_sa1_busy coproc_gsu_busy coproc_sa1_e2e coproc_gsu_e2e coproc_sa1_banks)
  if(NOT TARGET fixture_${cart})
    set(config)
    if(EXISTS ${PROJECT_SOURCE_DIR}/tests/fixtures/${cart}.cfg)
      set(config CONFIG ${PROJECT_SOURCE_DIR}/tests/fixtures/${cart}.cfg)
    endif()
    tessera_add_fixture(${cart} ${PROJECT_SOURCE_DIR}/tests/fixtures/${cart}.s ${config})
  endif()
  add_dependencies(${TESSERA_TEST_TARGET_bridge_fastpath} fixture_${cart})
endforeach()
