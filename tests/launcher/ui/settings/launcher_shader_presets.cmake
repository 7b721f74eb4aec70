# Lists the presets the build copies into its asset folder.
add_dependencies(${TESSERA_TEST_TARGET_launcher_shader_presets} tessera_assets)
target_compile_definitions(${TESSERA_TEST_TARGET_launcher_shader_presets} PRIVATE
                           TESSERA_ASSET_DIR="${PROJECT_BINARY_DIR}/assets")
