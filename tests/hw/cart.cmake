target_sources(${TESSERA_TEST_TARGET_cart} PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/recording_coproc.cpp)
