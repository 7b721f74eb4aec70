# Starts child processes (a fake generator, real cmake and ninja): a hang must fail the test.
set(TESSERA_TEST_TIMEOUT 60)
