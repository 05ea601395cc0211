#!/usr/bin/env bash
# The libraries the Windows build links, built for Windows from Debian's own
# source packages: FreeGLUT 3.4, GLEW 2.2 and GoogleTest, as static libraries
# with MinGW-w64 (cmake/mingw-w64-posix.cmake), installed into DIR/prefix.
#   scripts/windows-deps.sh [DIR]     DIR: build/windows-deps by default
# The sources come through apt-get source with an apt set-up of DIR's own (its
# source list with the deb-src entry of this machine's Debian release, its
# lists, cache and state), so the machine's apt set-up is left as it was. A
# second run with the same script and compiler does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "${1:-$root/build/windows-deps}" && cd "${1:-$root/build/windows-deps}" && pwd)
prefix=$dir/prefix
toolchain=$root/cmake/mingw-w64-posix.cmake
jobs=${SNARKWOBBLE_JOBS:-3}

log() { printf '\033[1m== %s\033[0m\n' "$*"; }

# What the prefix was built from; the same key again means nothing to do.
key=$( {
  sha256sum "$0" "$toolchain" "$root/cmake/libvterm/CMakeLists.txt" | cut -d' ' -f1
  x86_64-w64-mingw32-gcc-posix --version | head -n1
  x86_64-w64-mingw32-g++-posix --version | head -n1
} | sha256sum | cut -d' ' -f1)
if [ -e "$prefix/.built" ] && [ "$(head -n1 "$prefix/.built")" = "$key" ]; then
  echo "windows-deps: up to date in $prefix ($(tail -n +2 "$prefix/.built" | tr '\n' ' '))"
  exit 0
fi

# The archive and the release this machine installs from: the first deb
# entry of the main archive (not the security one) in its sources.
debian_archive() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822 stanzas: URIs, Suites, Signed-By of the first "Types: deb" one.
    awk -v RS= '/(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/debian-security/ {
        uri = ""; suite = ""; key = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^URIs:/) { split(lines[i], w, " "); uri = w[2] }
          if (lines[i] ~ /^Suites:/) { split(lines[i], w, " "); suite = w[2] }
          if (lines[i] ~ /^Signed-By:/) { split(lines[i], w, " "); key = w[2] }
        }
        if (uri != "" && suite != "") { print uri, suite, key; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    # One-line entries: deb [options] URI SUITE COMPONENTS.
    sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $2 !~ /security/ && $2 ~ /debian/ { print $2, $3, ""; exit }'
  done
}
read -r archive suite keyring < <(debian_archive | head -n1) || true
if [ -z "${archive:-}" ] || [ -z "${suite:-}" ]; then
  echo "windows-deps: no Debian archive found in /etc/apt/sources.list{,.d}" >&2
  exit 1
fi
keyring=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}

# apt's own set-up, all of it under DIR/apt.
apt=$dir/apt
mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/lists/partial" \
  "$apt/cache/archives/partial" "$apt/state"
echo "deb-src [signed-by=$keyring] $archive $suite main" >"$apt/etc/sources.list"
: >"$apt/state/status"
apt_options=(
  -o "Dir::Etc::SourceList=$apt/etc/sources.list"
  -o "Dir::Etc::SourceParts=$apt/etc/sources.list.d"
  -o "Dir::Etc::Preferences=$apt/etc/preferences"
  -o "Dir::Etc::PreferencesParts=$apt/etc/preferences.d"
  -o "Dir::State=$apt/state"
  -o "Dir::State::Lists=$apt/lists"
  -o "Dir::State::status=$apt/state/status"
  -o "Dir::Cache=$apt/cache"
  # Nothing of the machine's is touched, so none of its locks is needed;
  # the download runs as the caller (the files are the caller's).
  -o "Debug::NoLocking=true"
  -o "APT::Sandbox::User=$(id -un)"
)
log "windows-deps: source packages from $archive $suite"
apt-get "${apt_options[@]}" -qq update

# source_version PACKAGE: the version the release holds.
source_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" | awk '$1 == "Version:" { print $2; exit }'
}
# fetch PACKAGE UPSTREAM: unpacks the source (Debian's patches applied) and
# prints its folder; fails unless its upstream version starts with UPSTREAM.
fetch() {
  local package=$1 upstream=$2 version
  version=$(source_version "$package")
  case "$version" in
    "$upstream"*) ;;
    *) echo "windows-deps: $package is $version in $suite, not $upstream" >&2; return 1 ;;
  esac
  # The folder dpkg-source makes: upstream version, without epoch or revision.
  local bare=${version#*:}
  local folder=$dir/src/$package-${bare%-*}
  if [ ! -e "$folder/.unpacked" ]; then
    rm -rf "$dir/src/$package"[-_]*
    (cd "$dir/src" && apt-get "${apt_options[@]}" -qq source "$package=$version" >"$dir/src/$package.log" 2>&1) || {
      cat "$dir/src/$package.log" >&2
      return 1
    }
    touch "$folder/.unpacked"
  fi
  echo "$package $version" >>"$dir/versions"
  echo "$folder"
}

# cmake_package NAME SOURCE [cmake arguments]: configures, builds, installs.
cmake_package() {
  local name=$1 source=$2; shift 2
  local build=$dir/build/$name logfile=$dir/build/$name.log
  rm -rf "$build" && mkdir -p "$build"
  log "windows-deps: $name"
  if ! { cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
         cmake --build "$build" -j "$jobs" &&
         cmake --install "$build"; } >"$logfile" 2>&1; then
    tail -n 40 "$logfile" >&2
    echo "windows-deps: $name failed; the whole log is $logfile" >&2
    return 1
  fi
}

rm -rf "$prefix" "$dir/build" "$dir/versions"
mkdir -p "$dir/src" "$dir/build"
freeglut=$(fetch freeglut 3.4.)
glew=$(fetch glew 2.2.)
googletest=$(fetch googletest 1.)
benchmark=$(fetch benchmark 1.)
libvterm=$(fetch libvterm 0.1.)
# Static libraries only, without the demos and the programs.
cmake_package freeglut "$freeglut" -DFREEGLUT_BUILD_SHARED_LIBS=OFF -DFREEGLUT_BUILD_STATIC_LIBS=ON \
  -DFREEGLUT_BUILD_DEMOS=OFF
# GLEW's CMake build makes the DLL too, which nothing here links: the
# programs take GLEW::glew_s (GLEW_STATIC).
cmake_package glew "$glew/build/cmake" -DBUILD_UTILS=OFF
cmake_package googletest "$googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
# The library alone: its own tests would want GoogleTest's sources. Its
# version comes from git tags, which a source package has not: Debian's
# rules give it, and so does this.
cmake_package benchmark "$benchmark" -DGIT_VERSION="${benchmark##*-}" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
# libvterm's Makefile build needs libtool for the host; its C files are
# compiled by a CMake file of ours.
cmake_package libvterm "$root/cmake/libvterm" -DVTERM_SOURCE="$libvterm"
{ echo "$key"; cat "$dir/versions"; } >"$prefix/.built"
echo "windows-deps: built in $prefix ($(tr '\n' ' ' <"$dir/versions"))"
