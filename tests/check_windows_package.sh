#!/bin/sh
# Makes the Windows installer and zip from a windows build and checks what a
# user gets: the zip holds the program and its copyright alone; the program
# needs no DLL but the system's; in a fresh Wine prefix the installer, run
# silently, puts the program in Program Files with a Start-menu entry and an
# entry among the installed programs for all users, or with /CurrentUser in
# the user's own programs folder, menu and registry, and the uninstaller,
# run silently, takes them all away again.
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
# This user's folders, where they are here.
folder() { winepath -u "$(wine cmd /c "echo %$1%" </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null; }
local=$(folder LOCALAPPDATA)
appdata=$(folder APPDATA)
[ -d "$local" ] && [ -d "$appdata" ] || { echo "FAIL: no user folders ($local, $appdata)"; exit 1; }

# Where an install for all users or for this user alone goes: its folder,
# its Start-menu folder, and the registry
# (as Wine keeps it) that lists it among the installed programs.
scope() {
  case $1 in
  all)
    dir="$c/Program Files/Lantrel"
    menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Lantrel"
    registry=$WINEPREFIX/system.reg
    ;;
  user)
    dir="${local%/}/Programs/Lantrel"
    menu="${appdata%/}/Microsoft/Windows/Start Menu/Programs/Lantrel"
    registry=$WINEPREFIX/user.reg
    ;;
  esac
}
listed() { grep -qi 'CurrentVersion\\\\Uninstall\\\\Lantrel' "$registry"; }
installed() {
  scope "$1"
  for file in lantrel.exe copyright.txt Uninstall.exe; do
    [ -f "$dir/$file" ] || fail "$1: no $file in $dir"
  done
  cmp -s "$dir/lantrel.exe" "$build/app/lantrel.exe" || fail "$1: the installed program is not the one built"
  [ -f "$menu/Lantrel.lnk" ] || fail "$1: no Start-menu entry in $menu"
  listed || fail "$1: no entry among the installed programs"
}
absent() {
  scope "$1"
  [ ! -e "$dir" ] || fail "$1: $dir is there ($(ls "$dir" 2>&1 | tr '\n' ' '))"
  [ ! -e "$menu/Lantrel.lnk" ] || fail "$1: a Start-menu entry is there"
  ! listed || fail "$1: an entry among the installed programs is there"
}
# install SCOPE [OPTION]: the installer run silently, for SCOPE.
install() {
  wine "$installer" /S ${2:+"$2"} </dev/null >>"$scratch/install.log" 2>&1 ||
    fail "the installer ${2:-} failed"
  wineserver -w
  installed "$1"
}
# The uninstaller copies itself away and runs from there, as from the
# Start menu, so that it can take its folder too; the Wine server ends
# once it has.
uninstall() {
  scope "$1"
  wine "$dir/Uninstall.exe" /S </dev/null >>"$scratch/uninstall.log" 2>&1 ||
    fail "$1: the uninstaller failed"
  wineserver -w
  absent "$1"
}

# Wine's user is an administrator: /CurrentUser installs for that user
# alone, in their own programs folder and menu, listed in their registry;
# run again, it takes the first install away and installs anew.
install user /CurrentUser
absent all
install user /CurrentUser
# Without a choice an administrator's install is for all users; it stands
# beside the user's own, and each uninstaller takes away its own alone.
install all
installed user
uninstall user
installed all
uninstall all
# /AllUsers chooses what an administrator has anyway.
install all /AllUsers
absent user
uninstall all

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installer and zip of Lantrel $version: installed and uninstalled silently"
