if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_dependencies(${TESSERA_TEST_TARGET_text_xlate} fixture_e2e_cart)
# One case starts python3 to read the debug answer as JSON.
set(TESSERA_TEST_TIMEOUT 30)
