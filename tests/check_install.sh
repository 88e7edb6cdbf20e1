#!/bin/sh
# Installs the build into a scratch prefix and checks the tree a user gets:
# every file in its standard place, icons of the sizes their folders name,
# the installed program answering, and the desktop entry, the AppStream
# metadata and the Debian package built from the same tree accepted by
# desktop-file-validate, appstreamcli and lintian. Their errors fail the
# test; their warnings are printed.
#   check_install.sh BUILD_DIR
set -eu

build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/root/usr
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for tool in cmake cpack desktop-file-validate appstreamcli lintian dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

cmake --install "$build" --prefix "$prefix" >/dev/null

share=$prefix/share
for f in \
  bin/lantrel \
  share/applications/example.lantrel.Lantrel.desktop \
  share/metainfo/example.lantrel.Lantrel.metainfo.xml \
  share/icons/hicolor/scalable/apps/lantrel.svg \
  share/man/man1/lantrel.1.gz \
  share/man/fr/man1/lantrel.1.gz \
  share/doc/lantrel/changelog.gz \
  share/doc/lantrel/copyright; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/lantrel" ] || fail "bin/lantrel is not executable"

# A PNG gives its width and height as two big-endian words after its
# signature and chunk header.
for size in 16 22 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/lantrel.png
  if [ ! -s "$png" ]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done

version=$("$prefix/bin/lantrel" --version) || fail "the installed lantrel --version failed"
[ "$version" = "Lantrel 1.0.0" ] || fail "the installed lantrel --version printed '$version'"

for gz in "$share/man/man1/lantrel.1.gz" "$share/man/fr/man1/lantrel.1.gz" "$share/doc/lantrel/changelog.gz"; do
  gzip -t "$gz" 2>/dev/null || fail "$gz is not gzip data"
done

grep -q '^Exec=lantrel$' "$share/applications/example.lantrel.Lantrel.desktop" || fail "the desktop entry does not start lantrel"
if ! out=$(desktop-file-validate "$share/applications/example.lantrel.Lantrel.desktop" 2>&1); then
  fail "desktop-file-validate: $out"
elif [ -n "$out" ]; then
  echo "desktop-file-validate: $out"
fi

# appstreamcli fails on warnings too: only its errors fail here.
out=$(appstreamcli validate --no-net "$share/metainfo/example.lantrel.Lantrel.metainfo.xml" 2>&1) || true
echo "appstreamcli validate:"
echo "$out" | sed 's/^/  /'
if echo "$out" | grep -q '^E:'; then
  fail "appstreamcli found errors"
fi

cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$(ls "$scratch"/package/lantrel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in
  *libqt6widgets6*) ;;
  *) fail "the package's dependencies lack Qt's widgets: '$depends'" ;;
esac
if [ -n "$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '^\./usr/')" ]; then
  fail "the package puts files outside /usr"
fi

# lintian exits non-zero on errors; warnings and the like are printed.
if out=$(lintian "$deb" 2>&1); then
  echo "lintian:"
else
  fail "lintian found errors:"
fi
echo "$out" | grep -v 'running with root privileges' | sed 's/^/  /'

[ "$failures" -eq 0 ] || exit 1
echo "installed tree and package accepted"
