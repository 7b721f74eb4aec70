# Window tests: each case under the offscreen driver, the whole set once more
# under an X server (xvfb-run with SDL's x11 driver).
set(TESSERA_TEST_PROPERTIES_glsl_shader TIMEOUT 60)
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME host.glsl_shader.xvfb
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1920x1080x24" $<TARGET_FILE:${TESSERA_TEST_TARGET_glsl_shader}>)
  set_tests_properties(host.glsl_shader.xvfb PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=x11" TIMEOUT 120)
endif()
