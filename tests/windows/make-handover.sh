#!/usr/bin/env bash
# Lays out what CI hands to a Windows machine, from a built tree: the
# shipped setup.exe on the sample medium, a medium whose main package fails,
# the installation checker, run-checks.cmd, which runs it as an administrator
# would, and gather-logs.cmd. The end-to-end test runs the same folder under
# wine.
usage=$(cat <<'END'
usage: make-handover.sh BUILD_DIR OUT_DIR [--checker EXE]
  BUILD_DIR: the i686 tree (or one laid out alike: setup.exe, its sample
  medium and the driver's stand-in); OUT_DIR must not exist yet
  --checker EXE  the installation checker to hand over (default: BUILD_DIR's)
END
)
. "$(dirname "$0")/../../scripts/lib.sh" "$@"
[ $# -eq 2 ] || { [ $# -eq 4 ] && [ "$3" = --checker ]; } || BadUsage "needs BUILD_DIR and OUT_DIR"
build=$1 out=$2 checker=${4:-$1/installation_check.exe}
here=$(cd "$(dirname "$0")" && pwd)
for file in "$build/setup.exe" "$build/driver_standin.exe" "$build/sample-medium/setup.exe" "$checker"; do
  [ -f "$file" ] || Die "no $file: build the i686 preset first"
done
[ ! -e "$out" ] || Die "$out exists already"
mkdir -p "$out"
cp -r "$build/sample-medium" "$out/sample-medium"
"$here/../../medium/make-medium.sh" "$out/failing-medium" "$build/setup.exe" \
  "$build/driver_standin.exe" --fail --markers none
cp "$checker" "$out/installation_check.exe"
cp "$here/run-checks.cmd" "$here/gather-logs.cmd" "$out/"
