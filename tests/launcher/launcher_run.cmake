# Runs the launcher in a window: offscreen per case, and the whole set under
# xvfb (the launcher's end-to-end check on an X server).
tessera_window_test(launcher_run)
# One launcher run per console profile adds up under the X server.
if(TEST ${sub}.launcher_run.xvfb)
  set_tests_properties(${sub}.launcher_run.xvfb PROPERTIES TIMEOUT 600)
endif()
