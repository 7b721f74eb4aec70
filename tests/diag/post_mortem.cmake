# Starts child processes: a hang must fail the test, not the whole run.
set(TESSERA_TEST_TIMEOUT 60)
