target_sources(${TESSERA_TEST_TARGET_snes} PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/recording_neighbours.cpp
                                                   ${PROJECT_SOURCE_DIR}/tests/doubles/recording_coproc.cpp)
