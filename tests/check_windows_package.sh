#!/bin/sh
# Makes the Windows installer and zip from a windows build and checks what a
# user gets: the zip holds the program and its copyright alone; the program
# needs no DLL but the system's; in a fresh Wine prefix the installer, run
# silently, puts the program in Program Files with a Start-menu entry and an
# entry among the installed programs, and the uninstaller, run silently,
# takes them all away again.
#   check_windows_package.sh BUILD_DIR
set -eu

build=$1
scratch=$(mktemp -d)
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for tool in cpack wine wineserver makensis x86_64-w64-mingw32-objdump unzip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is missing (scripts/install-deps.sh windows installs it)"; exit 1; }
done

(cd "$build" && cpack -G "NSIS64;ZIP" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=lantrel-$version-windows-x64
installer=$build/$name.exe
zip=$build/$name.zip
[ -f "$installer" ] || fail "no installer $installer"
[ -f "$zip" ] || fail "no zip $zip"

# The zip: one folder, the program and its copyright.
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listed" = "$name/ $name/copyright.txt $name/lantrel.exe " ] ||
  [ "$listed" = "$name/copyright.txt $name/lantrel.exe " ] || fail "the zip holds: $listed"

# The program and the installer are 64-bit; the program's DLLs are the system's.
file "$installer" | grep -q "PE32+" || fail "the installer is not a 64-bit program"
for dll in $(x86_64-w64-mingw32-objdump -p "$build/app/lantrel.exe" | sed -n 's/.*DLL Name: //p'); do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
  advapi32.dll | comctl32.dll | comdlg32.dll | crypt32.dll | gdi32.dll | iphlpapi.dll | kernel32.dll | \
    msvcrt.dll | ole32.dll | oleacc.dll | oleaut32.dll | shell32.dll | user32.dll | ws2_32.dll | uxtheme.dll) ;;
  *) fail "lantrel.exe needs $dll, which Windows does not have" ;;
  esac
done

wineboot -i </dev/null >"$scratch/boot.log" 2>&1 || { cat "$scratch/boot.log"; exit 1; }
c=$WINEPREFIX/drive_c
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lantrel"

# Wine's user is an administrator: the install is for all users.
wine "$installer" /S </dev/null >"$scratch/install.log" 2>&1 || fail "the installer failed"
wineserver -w
[ -f "$c/Program Files/Lantrel/lantrel.exe" ] || fail "no lantrel.exe in Program Files"
[ -f "$c/Program Files/Lantrel/copyright.txt" ] || fail "no copyright.txt in Program Files"
[ -f "$c/Program Files/Lantrel/Uninstall.exe" ] || fail "no uninstaller"
[ -f "$menu/Lantrel.lnk" ] || fail "no Start-menu entry ($(ls "$c/ProgramData/Microsoft/Windows/Start Menu/Programs" 2>&1))"
cmp -s "$c/Program Files/Lantrel/lantrel.exe" "$build/app/lantrel.exe" || fail "the installed program is not the one built"
grep -qi 'CurrentVersion\\\\Uninstall\\\\Lantrel' "$WINEPREFIX/system.reg" ||
  fail "no entry among the installed programs"

# The uninstaller runs where it is (_?=), so that it has ended when it returns.
wine "$c/Program Files/Lantrel/Uninstall.exe" /S '_?=C:\Program Files\Lantrel' </dev/null \
  >"$scratch/uninstall.log" 2>&1 || fail "the uninstaller failed"
wineserver -w
[ ! -e "$c/Program Files/Lantrel/lantrel.exe" ] || fail "lantrel.exe is still there"
[ ! -e "$menu/Lantrel.lnk" ] || fail "the Start-menu entry is still there"
grep -qi 'CurrentVersion\\\\Uninstall\\\\Lantrel' "$WINEPREFIX/system.reg" &&
  fail "the entry among the installed programs is still there"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installer and zip of Lantrel $version: installed and uninstalled silently"
