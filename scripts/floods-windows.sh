#!/bin/sh
# The flood benchmark of the Windows program under Wine beside the Linux
# program, as `make bench-windows` builds them: the window test's driver
# (a virtual X server, a window manager, a fresh Wine prefix) runs its
# benchmark case, which the tests skip.
#
#   scripts/floods-windows.sh [WINDOWS_EXE] [LINUX_EXE]
#
# LANTREL_BENCH_RUNS sets the runs of each program (3). Wrap the call in
# `taskset -c 0,1` to run it on two cores. A run that cannot complete says
# so; it never fails anything else.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
windows=${1:-$root/build/windows-package/app/lantrel.exe}
linux=${2:-$root/build/run/app/lantrel}
driver=$root/build/core/tests/lantrel_windowtest
for f in "$windows" "$linux" "$driver"; do
  [ -e "$f" ] || { echo "floods-windows.sh: no $f (make bench-windows builds it)" >&2; exit 1; }
done

LANTREL_EXE=$windows LANTREL_LINUX_EXE=$linux \
  "$driver" --no-skip --test-case='flood benchmark*' --no-intro --no-version ||
  echo "floods-windows.sh: the benchmark did not complete"
