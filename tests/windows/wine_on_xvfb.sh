#!/usr/bin/env bash
# Runs a Windows program under Wine with a private Xvfb of its own:
#   wine_on_xvfb.sh PROGRAM [ARGS...]     (WINEPREFIX: the prefix to use)
# Wine's session (its server and system programs) takes the display of the
# program that starts it, and one started without a display cannot make
# windows later; so this prefix is for programs on a display only, its
# session is ended with the display, and one such test runs at a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?wine_on_xvfb.sh needs WINEPREFIX}"
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
xvfb=$!
end() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$fd_file"
}
trap end EXIT
for _ in $(seq 1 200); do
  [ -s "$fd_file" ] && break
  sleep 0.05
done
[ -s "$fd_file" ] || { echo "wine_on_xvfb.sh: Xvfb did not start within 10 s" >&2; exit 1; }
DISPLAY=:$(head -n1 "$fd_file") "$here/../../cmake/wine-run.sh" "$@"
