# Starts python3, zip, 7z and the like: a backstop against a hanging tool.
set(TESSERA_TEST_TIMEOUT 120)
