#!/usr/bin/env bash
# Lays out a sample installation medium from the sources in medium/: real
# Windows Installer packages built with wixl, stand-ins named as the vendors'
# files are. Nothing is downloaded and no vendor file is used.
#
# OUT_DIR may hold only what a medium holds (or use --force); the medium is
# laid out as the release lays out its own (release/lay-out-medium): made
# beside OUT_DIR and moved in, and no input is ever removed.
usage=$(cat <<'EOF'
usage: make-medium.sh OUT_DIR SETUP_EXE DRIVER_STANDIN_EXE [options]
  --markers ls,dd|ls|dd|none   choices the main package records (default ls,dd)
  --fail                       the main package fails its installation
  --refuse                     the main package's launch condition is false: it is
                               refused before anything is installed, in a box
  --no-isscript                leave the scripting engine's package out
  --lm-version V               the licence manager's version (default 9.7.0)
  --product-version V          the version whose folder the main package puts its
                               markers in (default: the one in SETUP_EXE's version
                               resource, so that setup.exe finds them)
  --force                      replace OUT_DIR's files even when it holds others
EOF
)
. "$(dirname "$0")/../scripts/lib.sh" "$@"
. "$(dirname "$0")/names.sh"
[ $# -ge 3 ] || BadUsage "needs OUT_DIR, SETUP_EXE and DRIVER_STANDIN_EXE"
out=$1
for file in "$2" "$3"; do [ -f "$file" ] || BadUsage "no file $file"; done
# Whole paths: wixl runs from medium/.
setup_exe=$(realpath "$2")
driver_exe=$(realpath "$3")
shift 3
markers=ls,dd fail=0 refuse=0 isscript=1 lm_version=9.7.0 product_version= force=0
while [ $# -gt 0 ]; do
  case $1 in
    --markers|--lm-version|--product-version) [ $# -ge 2 ] || BadUsage "$1 needs a value" ;;&
    --markers) markers=$2; shift ;;
    --fail) fail=1 ;;
    --refuse) refuse=1 ;;
    --no-isscript) isscript=0 ;;
    --lm-version) lm_version=$2; shift ;;
    --product-version) product_version=$2; shift ;;
    --force) force=1 ;;
    *) BadUsage "unknown option $1" ;;
  esac
  shift
done
ls=0 dd=0
case $markers in
  ls,dd|dd,ls) ls=1 dd=1 ;;
  ls) ls=1 ;;
  dd) dd=1 ;;
  none) ;;
  *) BadUsage "--markers takes ls,dd, ls, dd or none, not \"$markers\"" ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "$product_version" ]; then
  product_version=$("$here/../release/setup-version" "$setup_exe" 2>/dev/null) ||
    BadUsage "$setup_exe has no version resource; give --product-version"
fi
sources=$here
out=$(realpath -m "$out")
[[ $sources/ != "$out"/* ]] || Die "$out holds the medium's sources; give another folder"

# The packages, built where nothing else is; the medium is laid out the one
# way the release lays out its own, from them and the two programs.
packages=$(mktemp -d)
trap 'rm -rf "$packages"' EXIT
(cd "$sources"  # wixl resolves the packages' Source files from here
 wixl -D ProductVersion="$product_version" -D LS=$ls -D DD=$dd -D FAIL=$fail -D REFUSE=$refuse \
   -D LicenceMarker="$LICENCE_MARKER" -D DriverMarker="$DRIVER_MARKER" -o "$packages/$MAIN_PACKAGE" nerim.wxs
 wixl -D Version="$lm_version" -o "$packages/$LICENCE_MANAGER_PREFIX$lm_version.msi" license-manager.wxs
 if [ "$isscript" = 1 ]; then
   wixl -o "$packages/$SCRIPTING_ENGINE" isscript.wxs
 fi) || Die "wixl could not build the packages"
forced=()
[ "$force" = 1 ] && forced=(--force)
"$here/../release/lay-out-medium" "${forced[@]}" "$out" "$packages"/* "setup.exe=$setup_exe" \
  "$DRIVER_INSTALLER=$driver_exe"
