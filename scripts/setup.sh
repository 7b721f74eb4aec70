#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready to build and test the program.
# Idempotent: a second run checks what is there and ends in seconds.
#
#   scripts/setup.sh            system packages (as root) + SDL 3 and Dear ImGui
#
# Environment:
#   TESSERA_DEPS_SRC    folder of pre-downloaded Debian source package files
#                       (.dsc, .orig.tar.xz, .debian.tar.xz); skips the download
#   TESSERA_SKIP_APT=1  do not install system packages (they must be present)
#   TESSERA_APT_LOCK_WAIT  seconds to wait for another package manager's lock
#                       (default 900)
#   XDG_CACHE_HOME      the dependencies go to ${XDG_CACHE_HOME:-$HOME/.cache}/tessera
set -euo pipefail

step=""
fail() { echo "setup: FAILED at step '$step': $*" >&2; exit 1; }
trap 'rc=$?; [ $rc -ne 0 ] && [ -n "$step" ] && echo "setup: step \"$step\" ended with status $rc" >&2' EXIT

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

SDL_VERSION=3.2.10+ds-1
SDL_ORIG=libsdl3_3.2.10+ds.orig.tar.xz
SDL_ORIG_SHA256=dede2b1f08d2a7c6c5ec558258de75c846c5e3ea5e5687f8b2f9d896c8467335
IMGUI_VERSION=1.92.2b+ds-1
IMGUI_ORIG=imgui_1.92.2b+ds.orig.tar.xz
IMGUI_ORIG_SHA256=e7bd201d56b5ee90d24d5dac85e5c12f98bdb95410252a62d27b7f89e4566d48

APT_PACKAGES=(
  g++ cmake ninja-build pkgconf dpkg-dev xz-utils ccache python3
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev cc65 libstb-dev
  libx11-dev libxext-dev libxcursor-dev libxi-dev libxfixes-dev libxrandr-dev libxss-dev libxtst-dev
  libwayland-dev libxkbcommon-dev libdecor-0-dev wayland-protocols
  libgl-dev libegl-dev libgles-dev libdrm-dev libgbm-dev
  libasound2-dev libpulse-dev libpipewire-0.3-dev libdbus-1-dev libudev-dev
  libgl1-mesa-dri libegl-mesa0 libglx-mesa0 xvfb xauth imagemagick
  python3-mpmath
  zip unzip p7zip-full libarchive-tools zopfli libdeflate-tools zlib1g-dev
  debian-archive-keyring
  fonts-lato fonts-noto-core fonts-noto-cjk
)

# ---------------------------------------------------------------- packages
step="system packages"
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${TESSERA_SKIP_APT:-0}" = 1 ]; then
    fail "missing packages: ${missing[*]} (TESSERA_SKIP_APT=1 forbids installing them)"
  fi
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || fail "missing packages ${missing[*]}; run as root or install sudo"
    SUDO=sudo
  fi
  # Another package manager (a desktop's updater, a second set-up) may hold
  # the dpkg or package-list lock: wait for it, bounded, instead of failing.
  lock_wait=${TESSERA_APT_LOCK_WAIT:-900}
  apt_get() {
    local log deadline=$((SECONDS + lock_wait)) told=0
    log=$(mktemp)
    while :; do
      # pipefail: the pipeline fails when apt-get does. While waiting, the
      # attempts run quietly and only the one that gets through is shown.
      if [ $told = 0 ]; then
        if $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>&1 | tee "$log"; then
          rm -f "$log"
          return 0
        fi
      elif $SUDO env DEBIAN_FRONTEND=noninteractive apt-get "$@" > "$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        return 0
      elif ! grep -q -E 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock directory' "$log"; then
        cat "$log"
      fi
      if grep -q -E 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock directory' "$log" \
        && [ $SECONDS -lt $deadline ]; then
        [ $told = 1 ] || echo "setup: another package manager holds the package lock; waiting up to ${lock_wait} s for it"
        told=1
        sleep 5
        continue
      fi
      rm -f "$log"
      return 1
    done
  }
  echo "setup: installing ${missing[*]}"
  apt_get update -q || fail "apt-get update failed"
  apt_get install -y -q --no-install-recommends "${missing[@]}" \
    || fail "apt-get install failed for: ${missing[*]}"
fi

# ---------------------------------------------------------------- prefix
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tessera"
key="sdl3-${SDL_VERSION}-${SDL_ORIG_SHA256:0:12}_imgui-${IMGUI_VERSION}-${IMGUI_ORIG_SHA256:0:12}-wchar32"
prefix="$cache/deps/$key"
step="cache folder"
not_writable() {
  fail "the cache folder $cache cannot be written (read-only, or another user's?): $*; make it writable, or point XDG_CACHE_HOME at a folder you can write"
}
# The configure reads this file, perhaps while another set-up ends: it is
# replaced whole, and left alone when it already names the prefix.
record_prefix() {
  [ "$(cat "$cache/deps/current" 2>/dev/null)" = "$prefix" ] && return 0
  { echo "$prefix" > "$cache/deps/current.tmp.$$" && mv -f "$cache/deps/current.tmp.$$" "$cache/deps/current"; } 2>/dev/null \
    || { rm -f "$cache/deps/current.tmp.$$" 2>/dev/null; not_writable "could not record the prefix in $cache/deps/current"; }
}
if [ -f "$prefix/.complete" ]; then
  echo "setup: dependencies ready in $prefix"
  record_prefix
  exit 0
fi

# One set-up at a time builds here: they share the work folder. A second
# one (the run and the test command started together on a fresh machine)
# waits for the first, then finds the dependencies ready. The kernel drops
# the lock when its holder ends, killed or not, so a set-up that died
# leaves nothing to clean up by hand.
{ mkdir -p "$cache/deps" && [ -w "$cache" ] && [ -w "$cache/deps" ]; } 2>/dev/null || not_writable "the dependencies are built there"
command -v flock >/dev/null || fail "flock (util-linux) is missing"
lock="$cache/setup.lock"
{ exec 9>>"$lock"; } 2>/dev/null || not_writable "could not open $lock"
waited=0
if ! flock -n 9; then
  echo "setup: another set-up is building the dependencies in $cache; waiting for it"
  flock 9 || fail "could not lock $lock"
  waited=1
fi
# Looked at again under the lock: another set-up may have finished since.
if [ -f "$prefix/.complete" ]; then
  echo "setup: dependencies ready in $prefix"
  record_prefix
  exit 0
fi
[ $waited = 0 ] || echo "setup: the other set-up ended without finishing them; building them here"

work="$cache/work"
rm -rf "$work"
mkdir -p "$work/dl" "$cache/deps"

# ---------------------------------------------------------------- sources
step="source packages"
need_files=(
  "libsdl3_${SDL_VERSION}.dsc" "$SDL_ORIG" "libsdl3_${SDL_VERSION}.debian.tar.xz"
  "imgui_${IMGUI_VERSION}.dsc" "$IMGUI_ORIG" "imgui_${IMGUI_VERSION}.debian.tar.xz"
)
if [ -n "${TESSERA_DEPS_SRC:-}" ]; then
  for f in "${need_files[@]}"; do
    [ -f "$TESSERA_DEPS_SRC/$f" ] || fail "TESSERA_DEPS_SRC=$TESSERA_DEPS_SRC lacks $f"
    cp "$TESSERA_DEPS_SRC/$f" "$work/dl/"
  done
else
  # A private apt configuration for source packages of newer suites; the
  # system's own sources are left alone.
  archive=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    u=$(awk '/^URIs:/{print $2; exit}' "$f")
    case "$u" in */debian|*/debian/) archive="${u%/}"; break;; esac
  done
  if [ -z "$archive" ] && [ -f /etc/apt/sources.list ]; then
    archive=$(awk '$1=="deb" && $0 ~ /debian/ && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^(https?|ftp):/) {print $i; exit}}' /etc/apt/sources.list)
    archive="${archive%/}"
  fi
  [ -n "$archive" ] || archive="http://deb.debian.org/debian"
  apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc"
  cat > "$apt_dir/etc/tessera.sources" <<SRC
Types: deb-src
URIs: $archive
Suites: trixie forky sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/etc/tessera.sources" -o "Dir::Etc::SourceParts=-"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "Acquire::Check-Valid-Until=false" -o "Debug::NoLocking=1")
  step="apt-get update (deb-src of $archive)"
  apt-get "${apt_opts[@]}" update -q || fail "could not read the source indexes from $archive"
  # apt-get update exits 0 even when nothing arrived; check the indexes.
  ls "$apt_dir/lists/" | grep -q 'Sources' || fail "no source index arrived from $archive (network?)"
  step="apt-get source"
  (cd "$work/dl" && apt-get "${apt_opts[@]}" source --download-only \
      "libsdl3=${SDL_VERSION}" "imgui=${IMGUI_VERSION}") || fail "download of the source packages failed"
fi

step="checksums"
echo "$SDL_ORIG_SHA256  $work/dl/$SDL_ORIG" | sha256sum -c --quiet - || fail "$SDL_ORIG does not match its pinned SHA-256"
echo "$IMGUI_ORIG_SHA256  $work/dl/$IMGUI_ORIG" | sha256sum -c --quiet - || fail "$IMGUI_ORIG does not match its pinned SHA-256"

step="unpack"
dpkg-source --no-check -x "$work/dl/libsdl3_${SDL_VERSION}.dsc" "$work/sdl" >/dev/null \
  || fail "dpkg-source could not unpack libsdl3"
dpkg-source --no-check -x "$work/dl/imgui_${IMGUI_VERSION}.dsc" "$work/imgui" >/dev/null \
  || fail "dpkg-source could not unpack imgui"

jobs=$(nproc 2>/dev/null || echo 2)
stage="$prefix.partial"
rm -rf "$stage"

# ---------------------------------------------------------------- SDL 3
step="build SDL 3"
cmake -S "$work/sdl" -B "$work/sdl-build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_TEST_LIBRARY=OFF \
  -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
  -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON \
  -DSDL_RPATH=ON > "$work/sdl-configure.log" 2>&1 || { tail -30 "$work/sdl-configure.log" >&2; fail "SDL 3 configure failed"; }
cmake --build "$work/sdl-build" -j "$jobs" > "$work/sdl-build.log" 2>&1 || { tail -30 "$work/sdl-build.log" >&2; fail "SDL 3 build failed"; }

step="check SDL 3 drivers"
cfg=$(find "$work/sdl-build" -name SDL_build_config.h | head -1)
[ -n "$cfg" ] || fail "SDL_build_config.h not found in the SDL build"
for d in SDL_VIDEO_DRIVER_X11 SDL_VIDEO_DRIVER_WAYLAND SDL_VIDEO_DRIVER_OFFSCREEN SDL_VIDEO_DRIVER_DUMMY \
         SDL_VIDEO_OPENGL SDL_VIDEO_OPENGL_EGL SDL_VIDEO_OPENGL_GLX \
         SDL_AUDIO_DRIVER_ALSA SDL_AUDIO_DRIVER_PULSEAUDIO SDL_AUDIO_DRIVER_PIPEWIRE \
         SDL_AUDIO_DRIVER_DUMMY SDL_AUDIO_DRIVER_DISK; do
  grep -Eq "^#define $d( 1)?\$" "$cfg" || fail "SDL 3 was configured without $d (a -dev package is missing?)"
done
cmake --install "$work/sdl-build" > /dev/null || fail "SDL 3 install failed"

# ---------------------------------------------------------------- Dear ImGui
step="build Dear ImGui"
cat > "$work/imgui/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(imgui_tessera LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(SDL3 REQUIRED CONFIG)
find_package(OpenGL REQUIRED)
add_library(imgui STATIC
  imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp
  misc/cpp/imgui_stdlib.cpp
  backends/imgui_impl_sdl3.cpp backends/imgui_impl_opengl3.cpp)
set_target_properties(imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
# 32-bit glyph code points, so emoji above U+FFFF can join the font; every
# user of the headers must agree, hence PUBLIC.
target_compile_definitions(imgui PUBLIC IMGUI_USE_WCHAR32)
target_include_directories(imgui PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}> $<INSTALL_INTERFACE:include/imgui>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/backends> $<INSTALL_INTERFACE:include/imgui/backends>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/misc/cpp> $<INSTALL_INTERFACE:include/imgui/misc/cpp>)
target_link_libraries(imgui PUBLIC SDL3::SDL3 OpenGL::GL ${CMAKE_DL_LIBS})
install(TARGETS imgui EXPORT imguiTargets ARCHIVE DESTINATION lib)
install(FILES imgui.h imconfig.h imgui_internal.h imstb_rectpack.h imstb_textedit.h imstb_truetype.h
        DESTINATION include/imgui)
install(FILES backends/imgui_impl_sdl3.h backends/imgui_impl_opengl3.h backends/imgui_impl_opengl3_loader.h
        DESTINATION include/imgui/backends)
install(FILES misc/cpp/imgui_stdlib.h DESTINATION include/imgui/misc/cpp)
install(EXPORT imguiTargets NAMESPACE imgui:: DESTINATION lib/cmake/imgui)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/imguiConfig.cmake
  "include(CMakeFindDependencyMacro)\nfind_dependency(SDL3 CONFIG)\nfind_dependency(OpenGL)\ninclude(\${CMAKE_CURRENT_LIST_DIR}/imguiTargets.cmake)\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/imguiConfig.cmake DESTINATION lib/cmake/imgui)
CM
cmake -S "$work/imgui" -B "$work/imgui-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_PREFIX_PATH="$stage" > "$work/imgui-configure.log" 2>&1 \
  || { tail -30 "$work/imgui-configure.log" >&2; fail "Dear ImGui configure failed"; }
cmake --build "$work/imgui-build" -j "$jobs" > "$work/imgui-build.log" 2>&1 || { tail -30 "$work/imgui-build.log" >&2; fail "Dear ImGui build failed"; }
cmake --install "$work/imgui-build" > /dev/null || fail "Dear ImGui install failed"

# ---------------------------------------------------------------- done
step="finish"
cat > "$stage/VERSIONS" <<V
libsdl3 $SDL_VERSION ($SDL_ORIG sha256 $SDL_ORIG_SHA256)
imgui $IMGUI_VERSION ($IMGUI_ORIG sha256 $IMGUI_ORIG_SHA256)
V
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
record_prefix
rm -rf "$work"
echo "setup: dependencies built into $prefix"
