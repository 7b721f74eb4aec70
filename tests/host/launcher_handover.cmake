# Forks children and runs fake desktop choosers.
set(TESSERA_TEST_TIMEOUT 60)
