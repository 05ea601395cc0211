#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine in a prefix and on an
# Xvfb of the test's own:
#   installer_test.sh INSTALLER CAPTION
# installs silently (/S), finds the program, its licence and README, the
# uninstaller, the Start-menu entry and the uninstall registry key; starts the
# program from its Start-menu entry and waits for its window (CAPTION, 640 x
# 400); uninstalls silently and finds nothing of the program left: no file
# or folder, no Start-menu entry, no registry key.
#
# Wine's differences: the prefix's user is an administrator, so the entry is
# the all-users one (ProgramData), as an elevated install on Windows makes it;
# Wine writes its registry to the prefix's .reg files when its server ends,
# so the registry is read there after wineserver -w.
set -euo pipefail
installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
caption=$2
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine
export WINEDEBUG=-all
# No Mono or Gecko (their installers would ask), and no winemenubuilder: it
# copies every Start-menu entry into this machine's own desktop menu (in the
# user's home, outside the prefix) and records that in the prefix's registry.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb=""
end() {
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap end EXIT
fail() {
  echo "installer_test: $*" >&2
  exit 1
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$scratch/display" ] && break
  sleep 0.05
done
[ -s "$scratch/display" ] || fail "Xvfb did not start within 10 s"
export DISPLAY=:$(head -n1 "$scratch/display")

wineboot --init </dev/null >/dev/null 2>&1
wineserver -w

drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/snarkwobble simulator"
uninstall_key='[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\snarkwobble simulator]'
# Everything of the program's in the prefix: files and folders by name, and
# registry lines that name it.
traces() {
  find "$drive" -iname '*snarkwobble*' -print
  grep -i -H snarkwobble "$WINEPREFIX"/*.reg || true
}
[ -z "$(traces)" ] || fail "the new prefix already holds the program: $(traces)"

wine "$installer" /S </dev/null >"$scratch/install.log" 2>&1 || fail "the installer failed ($?): $(cat "$scratch/install.log")"
wineserver -w

for file in snarkwobble.exe LICENSE.txt README.txt Uninstall.exe; do
  [ -f "$folder/$file" ] || fail "not installed: $folder/$file"
done
entry=$(find "$drive" -path '*/Start Menu/Programs/snarkwobble simulator/snarkwobble simulator.lnk')
[ -n "$entry" ] || fail "no Start-menu entry snarkwobble simulator.lnk"
[ -n "$(find "$drive" -path '*/Start Menu/Programs/snarkwobble simulator/Uninstall.lnk')" ] ||
  fail "no Start-menu entry for the uninstaller"
grep -qiF "$uninstall_key" "$WINEPREFIX/system.reg" || fail "no uninstall registry key"
grep -A20 -iF "$uninstall_key" "$WINEPREFIX/system.reg" | grep -q '"DisplayName"="snarkwobble simulator"' ||
  fail "the uninstall key names no DisplayName"

# The entry starts the program; its window comes up with the caption.
wine start /unix "$entry" </dev/null >"$scratch/start.log" 2>&1 ||
  fail "starting the entry failed: $(cat "$scratch/start.log")"
window=""
for _ in $(seq 1 300); do
  window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$caption\"" | awk '{print $1}' | head -n1) || true
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no window \"$caption\" within 60 s of starting the entry"
size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = 640x400 ] || fail "the window is $size, not 640x400"
wineserver -k
wineserver -w

uninstaller=$(winepath -w "$folder/Uninstall.exe")
wine "$uninstaller" /S </dev/null >"$scratch/uninstall.log" 2>&1 || fail "the uninstaller failed ($?)"
# It runs from a copy of itself in the temporary folder and returns at once.
wineserver -w
left=$(traces)
[ -z "$left" ] || fail "left behind after uninstalling: $left"
[ ! -e "$folder" ] || fail "the install folder is still there"
echo "installer_test: installed, started, uninstalled; nothing left"
