# The generated-routine image the tests run on (the tests' rule assembles it
# and makes the target depend on it).
set(module bench_gen)
set(TESSERA_TEST_TARGET_bench_gen bench_gen)
include(${PROJECT_SOURCE_DIR}/tests/gen/gen_rom_fixture.cmake)
target_compile_definitions(bench_gen PRIVATE TESSERA_GEN_BENCH_ROM="${TESSERA_FIXTURE_DIR}/gen_rom.bin")
