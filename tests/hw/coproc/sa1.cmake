# The conversion test runs the Python reference model.
set(TESSERA_TEST_TIMEOUT 60)
