if(NOT TARGET fixture_frame_programs)
  tessera_add_fixture(frame_programs ${PROJECT_SOURCE_DIR}/tests/fixtures/frame_programs.s
                      CONFIG ${PROJECT_SOURCE_DIR}/tests/fixtures/frame_programs.cfg)
endif()
add_dependencies(${TESSERA_TEST_TARGET_frame_driver} fixture_frame_programs)
