#!/bin/sh
# Installs what building and testing Lantrel needs and this machine lacks.
#   install-deps.sh        the program and all its tests
#   install-deps.sh fuzz   that, and what the fuzz targets need (Clang and its
#                          sanitizer runtimes)
#   install-deps.sh core   only what the layers without Qt and their tests need
#   install-deps.sh bench  the program and its tests, and what the benchmarks
#                          compare it with (nc) and run it under (taskset)
#   install-deps.sh windows what the Windows build needs on this machine: the
#                          MinGW-w64 cross compiler (POSIX threads), Wine to
#                          run its tests, NSIS for its installer, Xvfb for its
#                          window, and what building OpenSSL from Debian's
#                          source takes (scripts/build-openssl-mingw.sh)
set -eu

core="cmake ninja-build g++ make libssl-dev doctest-dev"
case "${1:-}" in
core) packages="$core" ;;
windows)
  # The Linux side of the Windows tests (the loopback peers) builds with the
  # core set; the rest is the cross toolchain, Wine and their helpers.
  packages="$core g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis xvfb xauth xdotool
    dpkg-dev perl"
  # The program's window test: a window manager, the clipboard and the
  # window's place; the installer's check: the zip and the programs' kinds.
  packages="$packages openbox xclip x11-utils unzip file"
  ;;
*)
  # Two monospace fonts: the view's tests run under both, one of them with an
  # advance that is not a whole number of pixels.
  packages="$core qt6-base-dev qt6-translations-l10n libgl-dev fonts-dejavu-core fonts-noto-mono fontconfig"
  if [ "${1:-}" = "fuzz" ]; then
    packages="$packages clang-14 libclang-rt-14-dev"
  fi
  if [ "${1:-}" = "bench" ]; then
    packages="$packages netcat-openbsd util-linux"
  fi
  # The icons rendered from their SVG, the package built and the checkers of
  # the installed tree (desktop entry, AppStream metadata, the package itself).
  packages="$packages librsvg2-bin gzip file dpkg-dev desktop-file-utils appstream lintian"
  ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "Lantrel needs these packages, and this system has no apt-get to install them:" >&2
  echo "  $packages" >&2
  echo "Install them (or your system's equivalents) and run make again." >&2
  exit 1
fi

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
# Another program may be using the package manager (an update running in the
# background): wait for it a few minutes rather than fail at once.
lock="-o DPkg::Lock::Timeout=300"
echo "Installing:$missing"
$sudo apt-get $lock update
DEBIAN_FRONTEND=noninteractive $sudo apt-get $lock install -y --no-install-recommends $missing
