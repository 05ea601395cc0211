#!/usr/bin/env bash
# The tree's format and lint check.
#   scripts/check-style.sh BUILD_DIR
# Fails when a tracked C++ file differs from clang-format --style=file, or
# when clang-tidy (the repository's .clang-tidy) reports anything for a .cpp
# file of chat/ runtime/ screen/ display/ input/ platform/ x11/ window/ terminal/ app/. BUILD_DIR is a
# configured build whose compile_commands.json gives clang-tidy the flags.
#
# display/glyphs.cpp is left out of both: tools/make_glyphs.py writes it.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: scripts/check-style.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
root=$PWD

clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
generated='^display/glyphs\.cpp$'
lint_folders=(chat runtime screen display input platform keymap x11 window terminal wayland app)

if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-style: no $build/compile_commands.json; configure the build first" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# --- Format -----------------------------------------------------------------
mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -Ev "$generated")
unformatted=()
for f in "${sources[@]}"; do
  "$clang_format" --style=file "$f" >"$work/formatted"
  cmp -s "$f" "$work/formatted" || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  status=1
  echo "check-style: ${#unformatted[@]} file(s) differ from clang-format --style=file" \
    "(fix with: clang-format -i --style=file FILE):"
  printf '  %s\n' "${unformatted[@]}"
  # The start of the first few files' diffs, enough to see what is wrong.
  for f in "${unformatted[@]:0:10}"; do
    "$clang_format" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - | head -n 30 || true
  done
fi

# --- clang-tidy ---------------------------------------------------------------
mapfile -t lint_sources < <(git ls-files "${lint_folders[@]/%//*.cpp}" | grep -Ev "$generated")
# A file missing from the compile database would be checked with guessed
# flags; name it instead.
mapfile -t missing < <(python3 -c '
import json, os, sys
known = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(sys.argv[1]))}
print("\n".join(f for f in sys.argv[2:] if os.path.realpath(f) not in known))
' "$build/compile_commands.json" "${lint_sources[@]}" | sed '/^$/d')
if [ ${#missing[@]} -gt 0 ]; then
  status=1
  echo "check-style: not in $build/compile_commands.json (is the build configured from this tree?):"
  printf '  %s\n' "${missing[@]}"
fi

# One clang-tidy per file, as many at once as there are cores. Each leaves
# its output in its own log, and a .failed mark beside it on a finding.
tidy_one() {
  local file=$1 log
  log="$work/tidy/${file//\//%}.log"
  if ! "$clang_tidy" -p "$build" --quiet "$root/$file" >"$log" 2>&1 ||
    grep -qE '(warning|error):' "$log"; then
    touch "$log.failed"
  fi
}
export -f tidy_one
export work build root clang_tidy
mkdir "$work/tidy"
printf '%s\0' "${lint_sources[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'tidy_one "$1"' _

mapfile -t failed < <(find "$work/tidy" -name '*.failed' | sort)
if [ ${#failed[@]} -gt 0 ]; then
  status=1
  echo "check-style: clang-tidy reports findings for ${#failed[@]} file(s) (a header's finding shows once per file that includes it):"
  for mark in "${failed[@]}"; do
    log=${mark%.failed}
    name=$(basename "${log%.log}")
    echo "-- ${name//%//}"
    # The count of warnings clang-tidy suppressed is noise here.
    grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
  done
fi

if [ "$status" -eq 0 ]; then
  echo "check-style: ${#sources[@]} files formatted, ${#lint_sources[@]} files clean under clang-tidy"
fi
exit "$status"
