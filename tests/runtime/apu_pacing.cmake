if(NOT TARGET fixture_long_short_frames)
  tessera_add_fixture(long_short_frames ${PROJECT_SOURCE_DIR}/tests/fixtures/long_short_frames.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_apu_pacing} fixture_long_short_frames)
