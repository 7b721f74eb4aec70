# One case runs the executable again in a child: a time limit guards a hang.
set(TESSERA_TEST_TIMEOUT 60)
