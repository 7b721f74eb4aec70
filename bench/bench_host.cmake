# The end-to-end cartridge, and the program itself for the start-up timing.
if(NOT TARGET fixture_e2e_cart)
  tessera_add_fixture(e2e_cart ${PROJECT_SOURCE_DIR}/tests/fixtures/e2e_cart.s)
endif()
add_dependencies(bench_host fixture_e2e_cart tessera)
target_compile_definitions(bench_host PRIVATE TESSERA_E2E_CART="${TESSERA_FIXTURE_DIR}/e2e_cart.bin"
                                              TESSERA_PROGRAM="$<TARGET_FILE:tessera>")
# The cartridges of the whole-program frame benchmarks.
foreach(cart busy_cart music_cart hdma_cart mode7_cart)
  if(NOT TARGET fixture_${cart})
    tessera_add_fixture(${cart} ${PROJECT_SOURCE_DIR}/tests/fixtures/${cart}.s)
  endif()
  add_dependencies(bench_host fixture_${cart})
  string(TOUPPER ${cart} name)
  target_compile_definitions(bench_host PRIVATE TESSERA_${name}="${TESSERA_FIXTURE_DIR}/${cart}.bin")
endforeach()
