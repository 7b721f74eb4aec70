# Starts python3 and zip to write archives: a backstop against a hanging tool.
set(TESSERA_TEST_TIMEOUT 120)
