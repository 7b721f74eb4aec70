# The benchmark's guest program, assembled like the tests' fixtures (the test
# tree may already have defined it).
if(NOT TARGET fixture_bridge_bench)
  tessera_add_fixture(bridge_bench ${PROJECT_SOURCE_DIR}/tests/fixtures/bridge_bench.s)
endif()
add_dependencies(bench_bridge fixture_bridge_bench)
target_compile_definitions(bench_bridge PRIVATE TESSERA_BRIDGE_BENCH_ROM="${TESSERA_FIXTURE_DIR}/bridge_bench.bin")
