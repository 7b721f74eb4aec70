# Reads the presets from the build's asset folder; opens windows offscreen per
# case, and the whole set under xvfb.
add_dependencies(${TESSERA_TEST_TARGET_shipped_presets} tessera_assets)
target_compile_definitions(${TESSERA_TEST_TARGET_shipped_presets} PRIVATE TESSERA_ASSET_DIR="${PROJECT_BINARY_DIR}/assets")
tessera_window_test(shipped_presets)
