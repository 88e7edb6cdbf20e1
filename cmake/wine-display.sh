#!/bin/sh
# Runs a Windows program under Wine (cmake/wine-run.sh) on a virtual X
# server of its own, for a test that makes real windows in its own process.
# Wine makes no window without a display, and a prefix's desktop keeps the
# display it was booted with: so the program gets a prefix of its own too,
# booted on that server, and both go when it ends. The server takes a free
# display number and says which.
#   wine-display.sh PROGRAM [ARGUMENTS...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
command -v Xvfb >/dev/null || { echo "wine-display.sh: Xvfb is not installed" >&2; exit 125; }
work=$(mktemp -d)
server=""
cleanup() {
  if [ -d "$work/prefix" ]; then
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
server=$!
display=$(head -n 1 "$work/display")
[ -n "$display" ] || { echo "wine-display.sh: Xvfb did not start" >&2; exit 125; }
export DISPLAY=":$display"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
# As in wine-prefix.sh: a server of the prefix's own first, holding no
# output of ours, then the prefix booted on the display.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >"$work/boot.log" 2>&1 || { cat "$work/boot.log" >&2; exit 125; }
sh "$here/wine-run.sh" "$@"
