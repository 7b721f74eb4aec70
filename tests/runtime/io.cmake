target_sources(${TESSERA_TEST_TARGET_io} PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/recording_neighbours.cpp)
