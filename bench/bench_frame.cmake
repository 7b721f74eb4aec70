# The end-to-end test cartridge, assembled like the tests' fixtures (the test
# tree may already have defined it).
if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_dependencies(bench_frame fixture_e2e_cart)
target_compile_definitions(bench_frame PRIVATE TESSERA_E2E_CART="${TESSERA_FIXTURE_DIR}/e2e_cart.bin")
if(NOT TARGET fixture_busy_cart)
  tessera_add_fixture(busy_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/busy_cart.s)
endif()
add_dependencies(bench_frame fixture_busy_cart)
target_compile_definitions(bench_frame PRIVATE TESSERA_BUSY_CART="${TESSERA_FIXTURE_DIR}/busy_cart.bin")
