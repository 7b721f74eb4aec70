# The benchmark's guest programs, assembled like the tests' fixtures (the test
# tree may already have made the fixtures target; the folder variable lives in
# its own scope, so it is set here again).
set(TESSERA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
if(NOT TARGET tessera_fixtures)
  add_custom_target(tessera_fixtures)
endif()
if(NOT TARGET fixture_bridge_bench)
  tessera_add_fixture(bridge_bench ${PROJECT_SOURCE_DIR}/tests/fixtures/bridge_bench.s)
endif()
add_dependencies(bench_bridge fixture_bridge_bench)
target_compile_definitions(bench_bridge PRIVATE TESSERA_BRIDGE_BENCH_ROM="${CMAKE_BINARY_DIR}/fixtures/bridge_bench.bin")
