#!/bin/sh
# Builds OpenSSL 3 as static libraries for 64-bit Windows (MinGW-w64), from
# the source of the distribution's own package, into build/openssl-mingw64
# (headers in include/, libssl.a and libcrypto.a in lib/). Nothing happens
# when that build is already there; remove the directory to build it again.
#
#   build-openssl-mingw.sh [PREFIX]      JOBS=n sets the parallel jobs (4)
#
# The source comes from `apt-get source`, which needs deb-src entries: the
# script adds its own sources file beside the system's, for the same
# archives. The newest source version is tried first; when its files are
# not on the mirror (a security update whose files are gone), the next one.
#
# The libraries never read a configuration file on their own
# (no-autoload-config) and load no module or engine: on Windows a file there
# would be code or trust that the program takes from wherever OPENSSLDIR
# points. The program gives OpenSSL its trusted certificates itself.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$root/build/openssl-mingw64}
jobs=${JOBS:-4}
host=x86_64-w64-mingw32

# OPENSSLDIR is where OpenSSL would look for its configuration, modules and
# trusted certificates. The libraries read none of them; the directory named
# is still one that only an administrator can write to, never one relative
# to the current drive.
options="no-shared no-module no-engine no-autoload-config no-tests"
openssldir="C:/Program Files/Common Files/SSL"
wanted="$options --openssldir=$openssldir (set in the Makefile)"

if [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] &&
  [ "$(cat "$prefix/.options" 2>/dev/null)" = "$wanted" ]; then
  exit 0
fi
rm -rf "$prefix"

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
lock="-o DPkg::Lock::Timeout=300"

# deb-src twins of the system's Debian or Ubuntu archives, in a file of our own.
list=/etc/apt/sources.list.d/lantrel-deb-src.sources
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Version:'; then
  entries=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$list" ] || continue
    # Each stanza of a Debian or Ubuntu archive, as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /Types:[^\n]*deb/ && /URIs:[^\n]*(debian|ubuntu)/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$entries"
  done
  if [ -f /etc/apt/sources.list ]; then
    # One-line entries: "deb [options] URI suite components".
    sed -n 's/^deb \(.*\(debian\|ubuntu\).*\)$/\1/p' /etc/apt/sources.list | while read -r line; do
      set -- $line
      opts=""
      case "$1" in \[*) opts="$1"; shift ;; esac
      uri=$1; suite=$2; shift 2
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "$*"
      case "$opts" in *signed-by=*)
        printf 'Signed-By: %s\n' "$(echo "$opts" | sed 's/.*signed-by=\([^] ]*\).*/\1/')" ;;
      esac
      printf '\n'
    done >>"$entries"
  fi
  if [ ! -s "$entries" ]; then
    echo "No Debian or Ubuntu archive in the apt sources: cannot fetch OpenSSL's source." >&2
    rm -f "$entries"
    exit 1
  fi
  echo "Adding source entries in $list"
  $sudo cp "$entries" "$list"
  $sudo chmod 644 "$list"
  rm -f "$entries"
  $sudo apt-get $lock update
fi

work="$prefix.src"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
start=$(date +%s)

fetched=""
for version in $(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -u | sort -r -V); do
  case "$version" in 3.*) ;; *) continue ;; esac
  echo "Fetching the source of openssl $version"
  if apt-get source -q openssl="$version" >fetch.log 2>&1; then
    fetched=$version
    break
  fi
  tail -n 3 fetch.log >&2
  rm -rf ./openssl* ./*.dsc ./*.tar.* ./*.diff.*
done
if [ -z "$fetched" ]; then
  echo "No source of OpenSSL 3 could be fetched." >&2
  exit 1
fi

src=$(find . -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
cd "$src"
./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
  --openssldir="$openssldir" $options >configure.log 2>&1 ||
  { tail -n 20 configure.log >&2; exit 1; }
# Configure, running here, takes a drive letter for a relative path and puts
# the prefix before it; the Windows paths are set as they are meant.
sed -i -e "s|^OPENSSLDIR=.*|OPENSSLDIR=$openssldir|" \
  -e "s|^ENGINESDIR=.*|ENGINESDIR=$openssldir/engines-3|" \
  -e "s|^MODULESDIR=.*|MODULESDIR=$openssldir/ossl-modules|" Makefile
make -j "$jobs" build_libs >build.log 2>&1 || { tail -n 30 build.log >&2; exit 1; }
make install_dev >install.log 2>&1 || { tail -n 30 install.log >&2; exit 1; }
echo "$fetched" >"$prefix/.version"
echo "$wanted" >"$prefix/.options"
cd "$root"
rm -rf "$work"
echo "OpenSSL $fetched for $host in $prefix ($(($(date +%s) - start)) s)"
