#!/usr/bin/env bash
# Fuzzes the mod-archive code for a fixed budget: the inflater against zlib,
# ZIP reading plus install into a temporary mods folder, and the manifest
# reader. Built with clang, libFuzzer, ASan and UBSan in build-fuzz; not part
# of the CI run.
#
#   scripts/fuzz_mods.sh [seconds per target, default 300]
#
# Seeds are made fresh from the same tools the tests use. A crashing input
# is left in build-fuzz/fuzz-mods/crashes/<target>/; turn each into a test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
budget=${1:-300}
out=build-fuzz/fuzz-mods
jobs=${FUZZ_BUILD_JOBS:-4}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSERA_FUZZ=ON -DTESSERA_SANITIZE=ON -DTESSERA_WITH_UI=OFF -DTESSERA_BUILD_TESTS=OFF \
  -DTESSERA_BUILD_BENCH=OFF > /dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_inflate fuzz_archive fuzz_manifest

rm -rf "$out"
mkdir -p "$out/raw" "$out/seed/inflate" "$out/seed/archive" "$out/seed/manifest"
python3 tests/mods/archive_maker.py corpus "$out/raw"
python3 - "$out" <<'PY'
import os, struct, sys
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
    with open(os.path.join(out, "seed/inflate", name), "wb") as f:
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
open(os.path.join(out, "seed/manifest/m.toml"), "wb").write(manifest)
open(os.path.join(out, "manifest.toml"), "wb").write(manifest)
PY
python3 tests/mods/archive_maker.py craft "$out/seed/archive" "$out/manifest.toml"
rm -f "$out"/seed/archive/{exactly_256m,above_256m,end_outside_window}.snesmod
(cd "$out" && mkdir -p pkg/sub && cp manifest.toml pkg/ && head -c 3000 raw/text.raw > pkg/sub/t.txt \
  && cd pkg && zip -q -9 -r ../seed/archive/zip9.snesmod . && zip -q -0 -r ../seed/archive/zip0.snesmod .)

for target in inflate archive manifest; do
  mkdir -p "$out/crashes/$target" "$out/corpus/$target"
  echo "== fuzz_$target for ${budget}s"
  build-fuzz/tests/fuzz/fuzz_$target -max_total_time="$budget" -max_len=65536 -rss_limit_mb=4096 \
    -artifact_prefix="$out/crashes/$target/" -print_final_stats=1 \
    "$out/corpus/$target" "$out/seed/$target" 2>&1 | grep -E '^(#[0-9]+ *DONE|stat::|==|INFO: Seed)|ERROR|SUMMARY' || true
done
echo "== crashes:"
find "$out/crashes" -type f | sed 's/^/  /'
