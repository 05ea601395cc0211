#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest: wine-run.sh PROGRAM [ARGS...]
# The prefix is the build tree's own (WINEPREFIX, else wine/ beside the
# program's CMakeCache.txt), made once under a lock, since several tests
# start at the same time.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -e "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || { echo "wine-run.sh: $1 is not in a build tree" >&2; exit 2; }
  export WINEPREFIX=$dir/wine
fi
# Wine's messages are left out but one (below).
export WINEDEBUG=${WINEDEBUG:--all,err+virtual}
# No Mono or Gecko: their installers would ask; the tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -e "$WINEPREFIX/.made" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.made" ]; then
      wineboot --init </dev/null >/dev/null 2>&1 9>&-
      wineserver --wait 9>&-
      touch "$WINEPREFIX/.made"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Wine's session (its server and the system programs the first program
# starts) is started here with its output elsewhere: started by a test, it
# would keep the test's output open until it ends, seconds after the test,
# and ctest waits for that. It ends 5 s after the last program.
(
  flock 9
  if wineserver -p5 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
# Now and then Wine fails to place its shared user data as a program starts
# (without Wine's preloader, which Debian's wine64 does not ship, the
# kernel's address randomisation can take that address first): the program
# has not run then, and is started again. Its standard error comes after it
# ends, so that message can be told apart.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3 4 5; do
  status=0
  wine "$@" 2>"$errors" || status=$?
  if [ "$status" -eq 0 ] || ! grep -q 'failed to map the shared user data' "$errors"; then break; fi
  echo "wine-run.sh: Wine could not start $1 (attempt $attempt), starting it again" >&2
done
cat "$errors" >&2
exit "$status"
