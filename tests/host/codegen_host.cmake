# Starts child processes (tar, unzip, fake curl): a hang must fail the test.
set(TESSERA_TEST_TIMEOUT 60)
