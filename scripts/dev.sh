#!/usr/bin/env bash
# Set-up, build, run and test in one place.
#   scripts/dev.sh run [program arguments]   install what is missing, build, start the program
#   scripts/dev.sh test                      install what is missing, build, run every test
#   scripts/dev.sh bench                     install what is missing, build, run the benchmarks
#   scripts/dev.sh windows                   install what is missing, build the Windows tree
#                                            (MinGW-w64), run its tests under Wine
#   scripts/dev.sh bench-windows             the composition and print benchmarks of both
#                                            builds, Linux beside Wine, in one run
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Debian packages the build, the tests and the benchmarks need.
packages=(
  cmake ninja-build g++ clang
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri
  libx11-dev libxtst-dev libxrandr-dev libpng-dev
  libxkbcommon-dev libxkbcommon-x11-dev libxcb1-dev libxcb-xkb-dev xkb-data x11-xkb-utils libncurses-dev ncurses-term
  xvfb xauth x11-utils openbox i3-wm fluxbox icewm
  libvterm-dev
  libwayland-dev wayland-protocols libdecor-0-dev
  weston libweston-10-dev xwayland
  dpkg-dev lintian file desktop-file-utils man-db python3-debian
  clang-format clang-tidy python3 pkg-config
)
# What the Windows build adds: MinGW-w64 with the posix thread model, Wine
# to run its programs (64-bit only, on a private Xvfb where they show a
# window) and NSIS for the installer.
windows_packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 nsis
  cmake ninja-build dpkg-dev xvfb x11-utils xdotool
)

log() { printf '\033[1m== %s\033[0m\n' "$*"; }

# install_packages NAME...: installs those that are not installed yet.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The sanitizer runtime (fuzzers, LeakSanitizer) must match the installed
# clang, whichever version the distribution ships.
install_missing() {
  install_packages "${packages[@]}"
  local clang_major
  clang_major=$(clang -dumpversion | cut -d. -f1)
  install_packages "libclang-rt-$clang_major-dev"
}

# Light on parallelism when cores are few: gtest translation units are heavy.
# SNARKWOBBLE_JOBS overrides the count (several builds sharing one machine).
build_jobs() {
  if [ -n "${SNARKWOBBLE_JOBS:-}" ]; then echo "$SNARKWOBBLE_JOBS"; return; fi
  local n; n=$(nproc)
  if [ "$n" -le 2 ]; then echo 2; else echo $((n - 1)); fi
}

# build DIR [cmake arguments] [-- targets]: progress lines are left out of
# the log; warnings and errors stay.
build() {
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=("$@")
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$(build_jobs)" ${targets[@]:+--target "${targets[@]}"} | sed '/^\[[0-9]*\/[0-9]*\] /d'
}

# The test programs that carry the label, as the release build lists them.
threaded_targets() {
  ctest --test-dir build/release -L threaded --show-only=json-v1 |
    python3 -c 'import json, os, sys
print("\n".join(sorted({os.path.basename(t["command"][0]) for t in json.load(sys.stdin)["tests"]})))'
}

xvfb_pid=""
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }

# Starts a private Xvfb when no display is given, for the tests that need one.
ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local fd_file; fd_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap stop_xvfb EXIT
  local i
  for i in $(seq 1 100); do
    [ -s "$fd_file" ] && break
    sleep 0.05
  done
  if [ ! -s "$fd_file" ]; then
    rm -f "$fd_file"
    echo "dev.sh: Xvfb did not start within 5 s; no display for the tests" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$fd_file")"
  rm -f "$fd_file"
  log "started Xvfb on $DISPLAY"
}

run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$(build_jobs)" "$@"
}

# fuzz_target NAME RUNS: runs the libFuzzer target on a scratch copy of its
# seed corpus, so the committed seeds stay as they are.
fuzz_target() {
  local name=$1 runs=$2 scratch status=0
  scratch=$(mktemp -d)
  cp -r "fuzz/corpus/$name/." "$scratch/corpus"
  (cd "$scratch" && "$root/build/fuzz/fuzz/fuzz_$name" -runs="$runs" -seed=1 -max_total_time=120 \
      corpus >"$scratch/log" 2>&1) || status=$?
  grep -E '^Done|ERROR|check failed' "$scratch/log" | sed "s/^/  $name: /"
  [ "$status" -eq 0 ] || tail -n 40 "$scratch/log"
  rm -rf "$scratch"
  return "$status"
}

# The libraries from Debian's source packages first (cached: a second run
# builds nothing), then the tree with the MinGW-w64 toolchain; its tests run
# under Wine, in a prefix of the build tree's own.
windows_build_and_test() {
  install_packages "${windows_packages[@]}"
  SNARKWOBBLE_JOBS=$(build_jobs) bash scripts/windows-deps.sh build/windows-deps
  log "Windows build (MinGW-w64, warnings are errors)"
  build build/windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
    -DSNARKWOBBLE_WINDOWS_PREFIX="$root/build/windows-deps/prefix" -DSNARKWOBBLE_WERROR=ON
  # The tests build the installer and the zip too (CPack, into
  # build/windows/packages) and take both apart.
  log "Windows tests under Wine, the installer and the zip"
  run_tests build/windows
  # From the Linux build, which has the X test harness and the Linux
  # program to compare with: only what these tests need is built.
  log "the Windows program under Wine, in Xvfb with a window manager"
  build build/release -DSNARKWOBBLE_WERROR=ON -DSNARKWOBBLE_WINDOWS_PROGRAM="$root/build/windows/app/snarkwobble.exe" \
    -- program_under_wine_test program_rows_under_wine_test snarkwobble
  run_tests build/release -L wine
  log "Windows packages: $(cd build/windows/packages && ls snarkwobble-*-win64.exe snarkwobble-*-win64.zip | tr '\n' ' ')"
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    install_missing
    build build/release
    exec build/release/app/snarkwobble "$@"
    ;;
  test)
    install_missing
    ensure_display
    # Before the build: a file reaching a layer above is named here, not as
    # a missing header.
    log "layer check"
    python3 scripts/check-layers.py
    log "release build (warnings are errors)"
    build build/release -DSNARKWOBBLE_WERROR=ON
    log "format and clang-tidy check"
    bash scripts/check-style.sh build/release
    # The tests labelled wine drive the Windows build's program: they run
    # after it is built (windows_build_and_test).
    run_tests build/release -LE wine
    log "AddressSanitizer + UndefinedBehaviorSanitizer build"
    build build/asan -DSNARKWOBBLE_SANITIZE=address -DSNARKWOBBLE_BENCH=OFF
    # intercept_tls_get_addr=0: the leak check's record of a thread's dynamic
    # thread-local blocks (from the interception of __tls_get_addr) now and
    # then holds a garbage range on this glibc, and its stop-the-world then
    # dies ("Tracer caught signal 11"). Without the record, those blocks are
    # still found as heap memory reachable from the thread's own TLS.
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:intercept_tls_get_addr=0 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_tests build/asan
    log "ThreadSanitizer build"
    # Only the threaded tests run here, so only they (and the programs they
    # start) are built.
    mapfile -t threaded < <(threaded_targets)
    build build/tsan -DSNARKWOBBLE_SANITIZE=thread -DSNARKWOBBLE_BENCH=OFF -- "${threaded[@]}"
    # The suppressions name system libraries only; see the file.
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp \
      run_tests build/tsan -L threaded
    log "fuzzing (bounded runs from the committed seeds)"
    CC=clang CXX=clang++ build build/fuzz -DSNARKWOBBLE_FUZZ=ON \
      -- fuzz_print_engine fuzz_read_data fuzz_key_capture fuzz_line_editor fuzz_terminal_keys
    fuzz_target print_engine 20000
    fuzz_target read_data 50000
    fuzz_target key_capture 50000
    fuzz_target line_editor 4000
    fuzz_target terminal_keys 50000
    windows_build_and_test
    if [ "${CI:-}" = true ]; then
      # Installs the package on this machine and removes it again, so only
      # where that is wanted (packaging/check-package.sh runs it by hand).
      log "Debian package: lintian, install, start, remove"
      bash packaging/check-package.sh build/package
    fi
    log "all tests passed"
    ;;
  bench)
    # Benchmarks, not tests: each prints its figures as ratios against a
    # baseline measured in the same run. The window benchmark starts its own
    # private X server.
    install_missing
    build build/release
    for b in print_bench compose_bench window_bench memory_bench terminal_bench; do
      log "$b"
      "build/release/bench/$b"
    done
    ;;
  windows)
    install_missing
    windows_build_and_test
    ;;
  bench-windows)
    # The same two benchmarks from both trees, reported side by side: no
    # targets, the Wine times as multiples of the Linux ones.
    install_missing
    install_packages "${windows_packages[@]}"
    SNARKWOBBLE_JOBS=$(build_jobs) bash scripts/windows-deps.sh build/windows-deps
    build build/release -- compose_bench print_bench
    build build/windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-posix.cmake" \
      -DSNARKWOBBLE_WINDOWS_PREFIX="$root/build/windows-deps/prefix" -- compose_bench print_bench
    python3 scripts/bench-wine.py build/release build/windows "$@"
    ;;
  *)
    echo "usage: scripts/dev.sh run [arguments] | scripts/dev.sh test | scripts/dev.sh bench | scripts/dev.sh windows | scripts/dev.sh bench-windows" >&2
    exit 2
    ;;
esac
