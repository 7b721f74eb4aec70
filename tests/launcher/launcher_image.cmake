# Uploads textures: offscreen per case, and the whole set under xvfb.
tessera_window_test(launcher_image)
