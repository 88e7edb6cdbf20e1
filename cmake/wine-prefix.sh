#!/bin/sh
# Makes and removes the Wine prefix of one test run of the Windows build.
#   wine-prefix.sh make DIR     a fresh prefix in DIR (whatever was there goes)
#   wine-prefix.sh remove DIR   stops its server and removes it
#
# A persistent wineserver is started first, with no file of the caller's
# open: the server that a Wine program would otherwise start for itself
# inherits the program's output and holds ctest, which waits for that output
# to close, until the server exits. Kept running, it also makes every later
# start quick. The services Wine starts beside the first program inherit its
# files too: wineboot starts them here, with its log as their output.
set -eu

what=$1
dir=$2
export WINEPREFIX="$dir"
export WINEDEBUG=-all
# No prompt to install Wine's .NET or HTML engines: the tests need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="

case "$what" in
make)
  if [ -d "$dir" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  wineserver -p </dev/null >/dev/null 2>&1
  start=$(date +%s)
  env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i </dev/null >"$dir.boot.log" 2>&1 ||
    { cat "$dir.boot.log" >&2; exit 1; }
  # The services wineboot started (the device manager among them) run on
  # with the server, holding only the log, never a test's output.
  [ -d "$dir/drive_c/windows/system32" ] || { echo "no prefix made in $dir" >&2; exit 1; }
  echo "Wine prefix $dir made in $(($(date +%s) - start)) s ($(wine --version 2>/dev/null))"
  ;;
remove)
  wineserver -k 2>/dev/null || true
  rm -rf "$dir" "$dir.boot.log"
  ;;
*)
  echo "usage: wine-prefix.sh make|remove DIR" >&2
  exit 2
  ;;
esac
