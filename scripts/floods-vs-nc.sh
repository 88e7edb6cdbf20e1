#!/bin/bash
# The floods from outside, as a user meets them: the program as `make run`
# builds it, started with a host and a port on its command line, against a
# server that is only nc sending a file, each shape timed next to nc itself
# draining the same file in the same run.
#
#   scripts/floods-vs-nc.sh [LANTREL] [SHAPE...]
#
# LANTREL is the program (default build/run/app/lantrel); shapes are lines78,
# tiny, nocr and lines10k (default all). The time of a run is from the
# server's accepting the connection to its having written the whole file:
# the window reads the next bytes only once it has shown the last ones, so
# only what the system's buffers hold (a few megabytes) may still be on its
# way to the screen when it ends. Each shape runs three times; the median
# is shown. Wrap the call in `taskset -c 0,1` to run it on two cores. Without
# DISPLAY the window is made offscreen. Keys typed during a flood are timed
# by `make bench`, not here.
set -eu

program=${1:-build/run/app/lantrel}
[ $# -gt 0 ] && shift
shapes=${*:-lines78 tiny nocr lines10k}
[ -x "$program" ] || { echo "no program at $program (make run builds it)" >&2; exit 1; }
command -v nc >/dev/null || { echo "nc is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The shape's bytes, in a file.
make_shape() {
  local line
  case $1 in
  lines78) # 100 MB of 78-byte lines, CR LF after each
    line=$(printf '%-78s' 'the quick brown fox jumps over the lazy dog while the server keeps talking' | tr ' ' 'x')
    yes "$line" | head -n 1250000 | sed 's/$/\r/' ;;
  tiny) # 10,000,000 lines of one byte
    yes x | head -n 10000000 | sed 's/$/\r/' ;;
  nocr) # 200 MB of words, never a CR or an LF
    yes 'words without an end of line ' | tr -d '\n' | head -c 200000000 ;;
  lines10k) # 100 MB of 10 KB lines
    line=$(head -c 10238 /dev/zero | tr '\0' 'w')
    yes "$line" | head -n 9766 | sed 's/$/\r/' ;;
  *) echo "no shape $1" >&2; exit 1 ;;
  esac
}

now() { date +%s.%N; }

# Seconds from the server's accept to its last byte written, the client
# being the command given.
serve_to() {
  local file=$1; shift
  local port=$((20000 + RANDOM % 20000))
  local log=$work/accept
  : >"$log"
  # -v reports the connection on stderr as it is accepted; -q 0 ends once the
  # file is written.
  nc -v -q 0 -l 127.0.0.1 "$port" <"$file" 2> >(while read -r l; do
    case $l in *onnection*) now >>"$log" ;; esac
  done) &
  local server=$!
  sleep 0.3
  "$@" 127.0.0.1 "$port" >/dev/null 2>&1 &
  local client=$!
  wait "$server"
  local end
  end=$(now)
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
  sleep 0.2
  echo "$(head -n 1 "$log") $end" | awk '{ printf "%.3f\n", $2 - $1 }'
}

median() { sort -n | sed -n 2p; }

printf '%-9s %8s %10s %10s %8s\n' shape MB 'nc s' 'window s' 'w / nc'
for shape in $shapes; do
  file=$work/$shape
  make_shape "$shape" >"$file"
  mb=$(($(stat -c %s "$file") / 1000000))
  drain=$(for _ in 1 2 3; do serve_to "$file" nc -d; done | median)
  shown=$(for _ in 1 2 3; do serve_to "$file" "$program"; done | median)
  awk -v s="$shape" -v mb="$mb" -v a="$drain" -v b="$shown" \
    'BEGIN { printf "%-9s %8d %10.3f %10.3f %8.3f\n", s, mb, a, b, a / b }'
  rm -f "$file"
done
