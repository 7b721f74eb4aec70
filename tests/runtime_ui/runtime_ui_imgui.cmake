# Opens an OpenGL window and runs Dear ImGui: offscreen per case, and the
# whole set once more under xvfb. Without the UI libraries it builds empty.
if(TESSERA_WITH_UI)
  target_link_libraries(${TESSERA_TEST_TARGET_runtime_ui_imgui} PRIVATE SDL3::SDL3 imgui::imgui OpenGL::GL)
  tessera_window_test(runtime_ui_imgui)
else()
  target_compile_definitions(${TESSERA_TEST_TARGET_runtime_ui_imgui} PRIVATE TESSERA_NO_UI)
endif()
