#!/usr/bin/env bash
# Kept for old notes: the mod-archive targets through scripts/fuzz.sh.
#   scripts/fuzz_mods.sh [seconds per target, default 300]
exec "$(dirname "${BASH_SOURCE[0]}")/fuzz.sh" "${1:-300}" inflate archive manifest
