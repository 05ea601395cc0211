#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user meets it: lintian
# without errors or warnings (what it may still say is explained in
# packaging/lintian.md), the Maintainer and the copyright file, dpkg -i, the
# files where they belong, the installed binary answering --version, --help
# and -h without a display and, under X (a private Xvfb, or the given display
# without one), opening its window, whose class, icon and pid a dock reads
# match the installed desktop entry and the process; then dpkg -r and nothing
# left behind.
# Cleans up after itself, also when a step fails.
#
#   packaging/check-package.sh [build folder]
#
# A given build folder is reused and kept; otherwise a temporary one is made
# and removed. Needs root or sudo for dpkg; refuses to run when a snarkwobble
# package is already installed, so it never disturbs a real installation.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
package=snarkwobble
caption="snarkwobble simulator v0.1 BETA by quillfen"
started=$(date +%s)

log() { printf '\033[1m== %s\033[0m\n' "$*"; }
fail() { printf 'check-package: %s\n' "$*" >&2; exit 1; }

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

build=${1:-}
keep_build=1
if [ -z "$build" ]; then
  build=$(mktemp -d /tmp/snarkwobble-package.XXXXXX)
  keep_build=0
fi

installed=0
xvfb_pid=""
program_pid=""
scratch=$(mktemp -d /tmp/snarkwobble-check.XXXXXX)
cleanup() {
  local status=$?
  # Every step runs: a kill of a process already gone must not end the
  # clean-up early under set -e and leave the package installed.
  set +e
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  if [ "$installed" -eq 1 ]; then
    echo "check-package: removing the package after a failure" >&2
    "${sudo[@]}" dpkg -r "$package" >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
  if [ "$keep_build" -eq 0 ]; then rm -rf "$build"; fi
  exit "$status"
}
trap cleanup EXIT

package_status() { dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true; }
case "$(package_status)" in
  ""|un*) ;;
  *) fail "a $package package is already on this machine ($(package_status)); not touching it" ;;
esac

log "building the package in $build"
# Debian's hardening flags, as a Debian build of the package would use.
hardening() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DSNARKWOBBLE_BENCH=OFF -DSNARKWOBBLE_INSTALL_BINDIR=games \
  -DCMAKE_CXX_FLAGS="$(hardening CPPFLAGS) $(hardening CXXFLAGS)" \
  -DCMAKE_C_FLAGS="$(hardening CPPFLAGS) $(hardening CFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(hardening LDFLAGS)" >/dev/null
cmake --build "$build" -j "${SNARKWOBBLE_JOBS:-$(nproc)}"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb in $build"; fi
deb=${debs[0]}
dpkg-deb -f "$deb"

log "lintian"
lint_status=0
lintian --fail-on error,warning --display-info --pedantic --display-experimental --tag-display-limit 0 "$deb" >"$scratch/lintian" 2>&1 || lint_status=$?
grep -v 'running with root privileges' "$scratch/lintian" || echo "lintian $(lintian --print-version): no tags"
[ "$lint_status" -eq 0 ] || fail "lintian reports errors or warnings (status $lint_status)"
# Every tag it still gives must be one packaging/lintian.md explains.
while read -r tag; do
  grep -qF "\`$tag\`" packaging/lintian.md || fail "lintian tag $tag is not explained in packaging/lintian.md"
done < <(sed -n 's/^[A-Z]: [^ ]*: \([^ ]*\).*/\1/p' "$scratch/lintian" | sort -u)

maintainer=$(dpkg-deb -f "$deb" Maintainer)
case "$maintainer" in
  "snarkwobble simulator maintainers <"*@*">") ;;
  *) fail "Maintainer is \"$maintainer\", not the project" ;;
esac

# What the package holds, and which of its folders exist before it comes.
dpkg-deb -c "$deb" | awk '{ sub(/^\.\//, "/", $6); print $6 }' | sed 's|/$||' | grep -v '^$' >"$scratch/paths"
while read -r path; do
  if [ -d "$path" ]; then echo "$path"; fi
done <"$scratch/paths" >"$scratch/folders-before"

log "dpkg -i"
installed=1
"${sudo[@]}" dpkg -i "$deb"
[ "$(package_status)" = "ii " ] || fail "not installed after dpkg -i: $(package_status)"

for path in /usr/games/snarkwobble /usr/share/applications/snarkwobble.desktop \
            /usr/share/man/man6/snarkwobble.6.gz /usr/share/doc/snarkwobble/copyright; do
  [ -f "$path" ] || fail "missing $path"
done
for size in 16 32 48 64 128 256; do
  [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/snarkwobble.png" ] || fail "missing the ${size}px icon"
done
while read -r path; do
  [ -e "$path" ] || fail "the package lists $path but it is not on disk"
done <"$scratch/paths"
[ -x /usr/games/snarkwobble ] || fail "/usr/games/snarkwobble is not executable"
head -n1 /usr/share/doc/snarkwobble/copyright |
  grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the installed copyright file is not in the machine-readable format"
cmp -s packaging/copyright /usr/share/doc/snarkwobble/copyright ||
  fail "the installed copyright file differs from packaging/copyright"
man -w 6 snarkwobble >/dev/null || fail "man does not find snarkwobble(6)"

log "the installed binary without a display"
for option in --version --help -h; do
  out=$(cd / && env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 /usr/games/snarkwobble "$option") ||
    fail "snarkwobble $option exited with status $?"
  case "$option" in
    --version) [ "$out" = "$caption" ] || fail "--version printed: $out" ;;
    --help|-h) case "$out" in "Usage: snarkwobble "*) ;; *) fail "$option printed: $out" ;; esac ;;
  esac
done

# A display of our own, so that no other window with the same caption can
# pass for ours; the given display only when there is no Xvfb.
display=""
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.05
  done
  [ -s "$scratch/display" ] || fail "Xvfb did not start"
  display=":$(head -n1 "$scratch/display")"
elif [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  display=$DISPLAY
fi

if [ -n "$display" ]; then
  log "starting the installed binary on $display"
  (cd / && DISPLAY=$display exec /usr/games/snarkwobble) >"$scratch/program.log" 2>&1 &
  program_pid=$!
  seen=0
  for _ in $(seq 1 100); do
    kill -0 "$program_pid" 2>/dev/null || { cat "$scratch/program.log" >&2; fail "the program ended at start-up"; }
    if command -v xwininfo >/dev/null; then
      DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -qF "\"$caption\"" && { seen=1; break; }
    fi
    sleep 0.1
  done
  if command -v xwininfo >/dev/null; then
    [ "$seen" -eq 1 ] || fail "no window captioned \"$caption\" within 10 s"
    echo "window \"$caption\" is open"
    # Docks match the window to the installed desktop entry by its class.
    id=$(DISPLAY=$display xwininfo -root -tree | grep -F "\"$caption\"" | head -n1 | awk '{ print $1 }')
    wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/snarkwobble.desktop)
    props=$(DISPLAY=$display xprop -id "$id" WM_CLASS _NET_WM_ICON _NET_WM_PID)
    grep -qF "WM_CLASS(STRING) = \"snarkwobble\", \"$wm_class\"" <<<"$props" ||
      fail "the window's WM_CLASS does not match the desktop entry's StartupWMClass=$wm_class: $(head -n1 <<<"$props")"
    grep -q '^_NET_WM_ICON(CARDINAL)' <<<"$props" || fail "the window carries no _NET_WM_ICON"
    grep -qx "_NET_WM_PID(CARDINAL) = $program_pid" <<<"$props" || fail "the window's _NET_WM_PID is not the program's"
    echo "its class matches the desktop entry ($wm_class)"
  fi
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended while its window was up"
  kill "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
else
  log "no X display and no Xvfb: not starting the window"
fi

log "dpkg -r"
"${sudo[@]}" dpkg -r "$package"
installed=0
case "$(package_status)" in
  ""|un*) ;;
  *) fail "still known to dpkg after dpkg -r: $(package_status)" ;;
esac
# Files must be gone; folders only where they were not there before.
while read -r path; do
  if [ -d "$path" ]; then
    grep -qxF "$path" "$scratch/folders-before" || fail "folder left behind: $path"
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "left behind: $path"
  fi
done <"$scratch/paths"

log "package checked in $(( $(date +%s) - started )) s"
