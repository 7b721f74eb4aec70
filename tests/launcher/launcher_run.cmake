# Runs the launcher in a window: offscreen per case, and the whole set under
# xvfb (the launcher's end-to-end check on an X server).
tessera_window_test(launcher_run)
