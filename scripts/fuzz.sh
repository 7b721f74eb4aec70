#!/usr/bin/env bash
# Builds every libFuzzer target (clang, libFuzzer, ASan and UBSan, in
# build-fuzz) and fuzzes each for a fixed time. Not part of CI: CI replays
# each target's seeds and past failures (ctest -R '^fuzz\.').
#
#   scripts/fuzz.sh [seconds per target, default 300] [target...]
#
# FUZZ_CORES (default 3) targets run at once, one process each. Seeds are
# made fresh: each target's replay runner writes the ones it makes with the
# program's own writers (--write-seeds), the committed seeds in
# tests/fuzz/corpus/<target> are added, and the mod-archive targets get the
# archives and streams of tests/mods/archive_maker.py. A failing input is left
# in build-fuzz/fuzz/crashes/<target>/; minimize it into
# tests/fuzz/corpus/<target>/ beside its mend, so the replay case keeps it.
# One input taking more than FUZZ_TIMEOUT seconds (default 1), or a process
# going over 2 GiB (or one allocation over 512 MiB), counts as a failure and
# ends that target's run. On a busy machine (or under nice, where the fuzzer
# may wait seconds for a core) raise FUZZ_TIMEOUT well above the real limit
# so that waiting does not end the run, and set FUZZ_SLOW to the limit: each
# input slower than any before it and than FUZZ_SLOW seconds is then kept as
# a "slow-unit-" file beside the failures. Time those with the replay runner
# before calling one a hang.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
budget=${1:-300}
shift || true
cores=${FUZZ_CORES:-3}
jobs=${FUZZ_BUILD_JOBS:-4}
out="$root/build-fuzz/fuzz"  # absolute: some targets change their working folder

all=(rom state inflate archive manifest moderation patch snapshot text_xlate mesh msu1 mod_state
     binds launcher_files launcher_script config keybinds shader_preset input_script)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

# -O1 with line tables: quick to build, and sanitizer reports still name
# the lines.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DTESSERA_FUZZ=ON -DTESSERA_SANITIZE=ON -DTESSERA_BUILD_TESTS=OFF -DTESSERA_BUILD_BENCH=OFF > /dev/null
build=()
for t in "${targets[@]}"; do
  build+=("fuzz_$t")
  if grep -q "^build fuzz_${t}_replay:" build-fuzz/build.ninja; then build+=("fuzz_${t}_replay"); fi
done
cmake --build build-fuzz -j "$jobs" --target "${build[@]}"

# ---- Seeds --------------------------------------------------------------
rm -rf "$out/seed" "$out/raw"
mkdir -p "$out/seed" "$out/raw"
for t in "${targets[@]}"; do
  mkdir -p "$out/seed/$t" "$out/corpus/$t" "$out/crashes/$t"
  if [ -x "build-fuzz/tests/fuzz/fuzz_${t}_replay" ]; then
    "build-fuzz/tests/fuzz/fuzz_${t}_replay" --write-seeds="$out/seed/$t" 2>/dev/null
  fi
  if [ -d "tests/fuzz/corpus/$t" ]; then cp tests/fuzz/corpus/"$t"/* "$out/seed/$t/" 2>/dev/null || true; fi
done
want() { local x; for x in "${targets[@]}"; do [ "$x" = "$1" ] && return 0; done; return 1; }
if want state; then build-fuzz/tests/fuzz/fuzz_state -runs=0 --write-seed="$out/seed/state/machine.bin" >/dev/null 2>&1 || true; fi
if want inflate || want archive || want manifest; then
  python3 tests/mods/archive_maker.py corpus "$out/raw"
  python3 - "$out" <<'PY'
import os, sys
out = sys.argv[1]
raw = os.path.join(out, "raw")
for name in sorted(os.listdir(raw)):
    if not name.endswith(".deflate"):
        continue
    src = open(os.path.join(raw, name.split(".")[0] + ".raw"), "rb").read()
    stream = open(os.path.join(raw, name), "rb").read()
    if len(stream) > 4000 or len(src) >= 1 << 22:
        continue
    size = len(src)
    with open(os.path.join(out, "seed/inflate", name) if os.path.isdir(os.path.join(out, "seed/inflate")) else os.devnull, "wb") as f:
        f.write(bytes([size & 255, (size >> 8) & 255, (size >> 16) & 63]) + stream)
manifest = b'''format_version = 1
id = "fuzz.pkg"
version = "1.0.0"
name = "Fuzz"
[[target]]
game_id = "kestrelix"
rom_sha256 = "''' + b"0" * 64 + b'''"
[[feature]]
id = "main"
name = "Main"
[[option]]
feature = "main"
id = "n"
label = "N"
type = "integer"
min = 0
max = 5
default = 3
[[resource]]
feature = "main"
id = "r"
label = "R"
[[variant]]
feature = "main"
id = "v"
module = "main"
boot_pokes = "0x7e0000=1"
'''
open(os.path.join(out, "manifest.toml"), "wb").write(manifest)
if os.path.isdir(os.path.join(out, "seed/manifest")):
    open(os.path.join(out, "seed/manifest/m.toml"), "wb").write(manifest)
PY
  if want archive; then
    python3 tests/mods/archive_maker.py craft "$out/seed/archive" "$out/manifest.toml"
    rm -f "$out"/seed/archive/{exactly_256m,above_256m,end_outside_window}.snesmod
    (cd "$out" && rm -rf pkg && mkdir -p pkg/sub && cp manifest.toml pkg/ && head -c 3000 raw/text.raw > pkg/sub/t.txt \
      && cd pkg && zip -q -9 -r ../seed/archive/zip9.snesmod . && zip -q -0 -r ../seed/archive/zip0.snesmod .)
  fi
fi

# ---- Fuzzing ------------------------------------------------------------
run_one() {
  local t=$1
  local log="$out/$t.log"
  # Each target's own stderr chatter is dropped; libFuzzer's status lines and
  # every sanitizer or crash report are kept in the log.
  "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$budget" -max_len=262144 -timeout="${FUZZ_TIMEOUT:-1}" -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -report_slow_units="${FUZZ_SLOW:-10}" -print_final_stats=1 -artifact_prefix="$out/crashes/$t/" \
    "$out/corpus/$t" "$out/seed/$t" 2>&1 |
    grep --line-buffered -aE '^(#[0-9]+[[:space:]]+(DONE|INITED|pulse)|stat::|==[0-9]+==|SUMMARY|INFO: Seed|artifact_prefix|Test unit written|Slowest unit)|ERROR|runtime error|Direct leak|#[0-9]+ 0x|timeout|out-of-memory|deadly signal|malloc\(' \
    > "$log" || true
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "== fuzz_$t: ${execs:-?} executions in ${budget}s, corpus $(find "$out/corpus/$t" -type f | wc -l) files," \
       "$(find "$out/crashes/$t" -type f | wc -l) failing inputs"
}
export -f run_one
export out budget
printf '%s\n' "${targets[@]}" | xargs -P "$cores" -I{} bash -c 'run_one "$@"' _ {}
echo "== failing inputs:"
find "$out/crashes" -type f | sed 's/^/  /'
