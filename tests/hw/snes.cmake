target_sources(${TESSERA_TEST_TARGET_snes} PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/recording_coproc.cpp)
