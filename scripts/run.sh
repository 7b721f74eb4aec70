#!/usr/bin/env bash
# Sets up, builds and starts the program; arguments go to the program (paths
# in them are taken from the folder this script was started in).
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target tessera
cd "$caller"
exec "$root/build/tessera" "$@"
