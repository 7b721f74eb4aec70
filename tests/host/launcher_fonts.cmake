# Loads the fonts the build links into its asset folder.
target_compile_definitions(${TESSERA_TEST_TARGET_launcher_fonts} PRIVATE TESSERA_ASSET_DIR="${PROJECT_BINARY_DIR}/assets")
