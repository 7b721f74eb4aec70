#!/usr/bin/env bash
# CPU time of the program against a cycle-accurate emulator (RetroArch with
# the bsnes-mercury-performance core, Debian packages "retroarch" and
# "libretro-bsnes-mercury-performance") over the same number of frames of the
# same test cartridges, both unpaced with SDL's dummy (or RetroArch's null)
# video and audio drivers. The program runs as a user runs it: default
# settings, scale-3 window, every frame drawn and presented, sound on, rewind
# off as on the emulator's side. The game's descriptor does not offer rewind,
# so "[Rewind]" in config.ini does not reach the rewind ring; the way a user
# switches it off is TESSERA_REWIND=0, which the script sets unless
# TESSERA_REWIND is already set (TESSERA_REWIND=1 measures the program with
# its snapshots every 6 frames). CPU time (user + system) is taken by
# /usr/bin/time.
#
#   scripts/compare_speed.sh [build-dir] [frames] [runs]
#
# Defaults: build, 3000 frames, 3 runs. Each figure is the median of `runs`
# runs, the two programs taking turns, so that a busy machine weighs on both
# alike (pin the script to one core with taskset for steadier figures). Cartridges: busy, music, HDMA and mode 7 from
# <build-dir>/fixtures (built with the tests or bench_host). Without the
# emulator only the program's times are printed. Prints one line per
# cartridge: CPU seconds of each side for the whole run and their ratio, then
# the same per frame with each side's start-up (a one-frame run) taken off,
# since the emulator's start-up alone costs about a second.
set -euo pipefail

build=${1:-build}
frames=${2:-3000}
runs=${3:-3}
if ! [[ $frames =~ ^[0-9]+$ && $frames -ge 2 && $runs =~ ^[0-9]+$ && $runs -ge 1 ]]; then
  echo "compare_speed: frames must be at least 2 and runs at least 1" >&2
  exit 2
fi
if [[ ! -d $build ]]; then
  echo "compare_speed: no build folder $build" >&2
  exit 2
fi
build=$(cd "$build" && pwd)
program="$build/tessera"
fixtures="$build/fixtures"
core=/usr/lib/x86_64-linux-gnu/libretro/bsnes_mercury_performance_libretro.so
carts=(busy_cart music_cart hdma_cart mode7_cart)
rewind=${TESSERA_REWIND:-0}

if [[ ! -x $program ]]; then
  echo "compare_speed: $program not built" >&2
  exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "compare_speed: /usr/bin/time missing (Debian package \"time\")" >&2
  exit 2
fi
emulator=1
if ! command -v retroarch >/dev/null 2>&1 || [[ ! -f $core ]]; then
  emulator=0
  echo "compare_speed: retroarch or the bsnes-mercury-performance core is not installed;" \
    "measuring the program only" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program's settings: those of the default text, with frame pacing off.
cat >"$work/config.ini" <<'EOF'
[General]
DisableFrameDelay = 1
SkipLauncher = 1
[Graphics]
WindowScale = 3
NewRenderer = 1
NoSpriteLimits = 1
[Sound]
EnableAudio = 1
[Rewind]
Enabled = 0
EOF

cat >"$work/retroarch.cfg" <<'EOF'
video_driver = "null"
audio_driver = "null"
input_driver = "null"
joypad_driver = "null"
menu_driver = "null"
audio_enable = "false"
video_vsync = "false"
audio_sync = "false"
fastforward_ratio = "0.0"
config_save_on_exit = "false"
EOF

# cpu_seconds <command...>: user + system seconds of the command.
cpu_seconds() {
  local out="$work/time.txt"
  if ! /usr/bin/time -o "$out" -f "%U %S" "$@" >/dev/null 2>"$work/stderr.txt"; then
    echo "compare_speed: failed: $*" >&2
    tail -5 "$work/stderr.txt" >&2
    return 1
  fi
  awk '{ printf "%.2f", $1 + $2 }' "$out"
}

# run_ours/run_theirs <rom> <frames>: CPU seconds of one run.
run_ours() {
  (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIO_DRIVER=dummy TESSERA_RUN_FRAMES=$2 TESSERA_REWIND=$rewind \
    cpu_seconds "$program" --config "$work/config.ini" "$1")
}
# Debian's emulator asks GameMode for a session bus at start-up; with no bus
# (a machine without a desktop session) libdbus aborts it unless its warnings
# are made non-fatal.
run_theirs() {
  (cd "$work" && HOME="$work" DBUS_FATAL_WARNINGS=0 cpu_seconds retroarch --config "$work/retroarch.cfg" -L "$core" --max-frames="$2" "$1")
}
# median <numbers...>
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# per_frame_ms <whole> <start-up>: milliseconds per frame past start-up.
per_frame_ms() { awk -v a="$1" -v b="$2" -v n="$frames" 'BEGIN { printf "%.3f", (a - b) * 1000 / (n - 1) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf "%-11s %8s %8s %6s | %9s %9s %6s   (%d frames, median of %d, TESSERA_REWIND=%s; CPU s, then ms/frame past start-up)\n" \
  cartridge program emulator ratio program emulator ratio "$frames" "$runs" "$rewind"
status=0
for cart in "${carts[@]}"; do
  rom="$fixtures/$cart.bin"
  if [[ ! -f $rom ]]; then
    echo "compare_speed: $rom not assembled" >&2
    status=1
    continue
  fi
  o=() o1=() t=() t1=() failed=0
  for ((i = 0; i < runs; i++)); do
    o+=("$(run_ours "$rom" "$frames")") && o1+=("$(run_ours "$rom" 1)") || { failed=1; break; }
    if [[ $emulator == 1 ]]; then
      t+=("$(run_theirs "$rom" "$frames")") && t1+=("$(run_theirs "$rom" 1)") || { failed=1; break; }
    fi
  done
  if [[ $failed == 1 ]]; then
    status=1
    continue
  fi
  ours=$(median "${o[@]}") ours1=$(median "${o1[@]}")
  ours_ms=$(per_frame_ms "$ours" "$ours1")
  theirs="-" theirs_ms="-" r="-" r_ms="-"
  if [[ $emulator == 1 ]]; then
    theirs=$(median "${t[@]}") theirs1=$(median "${t1[@]}")
    theirs_ms=$(per_frame_ms "$theirs" "$theirs1")
    r=$(ratio "$ours" "$theirs")
    r_ms=$(ratio "$ours_ms" "$theirs_ms")
  fi
  printf "%-11s %8s %8s %6s | %9s %9s %6s\n" "$cart" "$ours" "$theirs" "$r" "$ours_ms" "$theirs_ms" "$r_ms"
done
exit $status
