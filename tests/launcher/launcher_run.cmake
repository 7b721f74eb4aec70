# Runs the launcher in a window: offscreen per case, and the whole set under
# xvfb (the launcher's end-to-end check on an X server).
tessera_window_test(launcher_run)
# Some cases walk every view at three display scales: generous backstops for
# a busy machine, per case and for the whole set under xvfb.
set(TESSERA_TEST_TIMEOUT 300)
if(XVFB_RUN)
  set_tests_properties(${sub}.launcher_run.xvfb PROPERTIES TIMEOUT 900)
endif()
