#!/bin/sh
# Runs a Windows program under Wine: the emulator of the Windows build's
# test programs (CMAKE_CROSSCOMPILING_EMULATOR). The program runs in the
# prefix the test run made for itself (WINEPREFIX, set up by the wine_prefix
# fixture, cmake/wine-prefix.sh), with Wine's own messages off, and its exit
# status is this script's.
#
# When LANTREL_PEERHOST names a program, that program is started first, on
# this (Linux) side: the loopback servers of the network tests. It listens
# on a free port of 127.0.0.1 for the test's requests, and the Windows
# program finds it through LANTREL_PEERS ("127.0.0.1:PORT"). It ends with
# the test.
set -eu

if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
  echo "wine-run.sh: no Wine prefix at '${WINEPREFIX:-}': run the tests with ctest," >&2
  echo "which makes one first (the wine_prefix fixture)." >&2
  exit 125
fi
export WINEDEBUG="${WINEDEBUG:--all}"
wine=$(command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine)

peer=""
cleanup() {
  if [ -n "$peer" ]; then
    kill "$peer" 2>/dev/null || true
    wait "$peer" 2>/dev/null || true
  fi
  [ -z "${portfile:-}" ] || rm -f "$portfile"
  [ -z "${output:-}" ] || rm -f "$output"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -n "${LANTREL_PEERHOST:-}" ]; then
  portfile=$(mktemp)
  rm -f "$portfile"
  "$LANTREL_PEERHOST" "$portfile" </dev/null &
  peer=$!
  # The host writes its port once it listens; a host that died says so.
  while [ ! -s "$portfile" ]; do
    if ! kill -0 "$peer" 2>/dev/null; then
      echo "wine-run.sh: the peer host $LANTREL_PEERHOST ended before it listened" >&2
      peer=""
      exit 125
    fi
    sleep 0.02
  done
  LANTREL_PEERS="127.0.0.1:$(cat "$portfile")"
  export LANTREL_PEERS
fi

# The program's output goes through a file: a Wine process that outlives
# the program (a service it started) then holds the file rather than the
# caller's pipe, which ctest would wait on until that process ends.
output=$(mktemp)
status=0
"$wine" "$@" </dev/null >"$output" 2>&1 || status=$?
cat "$output"
rm -f "$output"
exit $status
