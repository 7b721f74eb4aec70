# Runs a copy of itself and a worker thread: a time limit guards a hang.
set(TESSERA_TEST_TIMEOUT 60)
