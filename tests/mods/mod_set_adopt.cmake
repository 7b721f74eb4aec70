# Forks peer processes: a backstop against a hanging child.
set(TESSERA_TEST_TIMEOUT 60)
