# Starts copies of the program as child processes: a time limit per test
# case guards against a hang.
set(TESSERA_TEST_TIMEOUT 600)
