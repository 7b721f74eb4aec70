# Worker threads wait on latches: a time limit guards against a hang.
set(TESSERA_TEST_TIMEOUT 60)
