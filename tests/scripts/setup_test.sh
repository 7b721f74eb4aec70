#!/usr/bin/env bash
# setup_test.sh <scripts/setup.sh>
# Two set-ups on one cache: while one builds the dependencies, another waits
# for it (and says so), then finds them ready and builds nothing; if the
# first ends without them (killed, say), the second builds them itself.
# This test plays the first set-up: it holds the lock in an empty cache and
# lets go once the second says it waits. The system packages must be there
# (as after any set-up): the set-ups run with TESSERA_SKIP_APT=1.
set -euo pipefail
setup=$1
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- the second set-up printed:"
  cat "$tmp/out" 2>/dev/null || true
  exit 1
}

# The folder the set-up builds into is named after its pinned versions.
eval "$(grep -E '^(SDL_VERSION|SDL_ORIG_SHA256|IMGUI_VERSION|IMGUI_ORIG_SHA256|key)=' "$setup")"
[ -n "${key:-}" ] || fail "no key= line in $setup"

# run_second <case>: starts the second set-up on an empty cache whose lock
# this test holds, and waits until it says it waits. Without source
# packages, a set-up that goes on to build ends at once instead of
# downloading them.
run_second() {
  cache=$tmp/$1/tessera
  prefix=$cache/deps/$key
  mkdir -p "$cache" "$tmp/no-sources"
  exec 9>>"$cache/setup.lock"
  flock -n 9 || fail "could not take the lock"
  XDG_CACHE_HOME=$tmp/$1 TESSERA_SKIP_APT=1 TESSERA_DEPS_SRC=$tmp/no-sources \
    bash "$setup" > "$tmp/out" 2>&1 9>&- &
  pid=$!
  local backstop=$((SECONDS + 600))
  until grep -q 'waiting for it' "$tmp/out"; do
    kill -0 "$pid" 2>/dev/null || fail "$1: the second set-up ended without waiting"
    [ $SECONDS -lt $backstop ] || fail "$1: the second set-up never said it waits"
    sleep 0.05
  done
  grep -qx "setup: another set-up is building the dependencies in $cache; waiting for it" "$tmp/out" \
    || fail "$1: the line that says it waits"
  [ ! -e "$cache/work" ] || fail "$1: the second set-up took the work folder while the first held it"
}

# finish_second <expected status>: lets go of the lock; the status it ended with.
finish_second() {
  exec 9>&-
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" = "$1" ] || fail "the second set-up ended with status $status, not $1"
}

# The first set-up finishes: the second finds the dependencies ready.
run_second finished
mkdir -p "$prefix"
touch "$prefix/.complete"
finish_second 0
grep -qx "setup: dependencies ready in $prefix" "$tmp/out" || fail "finished: it did not find them ready"
[ "$(cat "$cache/deps/current")" = "$prefix" ] || fail "finished: deps/current does not name $prefix"
[ ! -e "$cache/work" ] || fail "finished: it built after all"

# The first set-up ends without them: the second builds them (here it stops
# at once, for want of source packages).
run_second unfinished
finish_second 1
grep -qx "setup: the other set-up ended without finishing them; building them here" "$tmp/out" \
  || fail "unfinished: it did not say it builds them"
grep -q "TESSERA_DEPS_SRC=$tmp/no-sources lacks" "$tmp/out" || fail "unfinished: it did not go on to build"

echo "setup: a second set-up waited for the first, in both cases"
