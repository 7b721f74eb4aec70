# Starts child processes: a hang must fail the test.
set(TESSERA_TEST_TIMEOUT 30)
