target_link_libraries(${TESSERA_TEST_TARGET_smoke} PRIVATE SDL3::SDL3 imgui::imgui OpenGL::GL)
# The same check under an X server: xvfb-run with SDL's x11 driver.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME host.smoke.xvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 640x480x24" $<TARGET_FILE:${TESSERA_TEST_TARGET_smoke}>)
  set_tests_properties(host.smoke.xvfb PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=x11" TIMEOUT 600 RESOURCE_LOCK xvfb)
endif()
