#!/usr/bin/env bash
# The marker probe on a machine whose system directory lies on another drive
# than C: (system_drive_test.exe, whose header says how): Q: is mapped to a
# folder of the test's own for the length of the run, and unmapped after it
# whatever the run did.
# usage: system_drive_test.sh DRIVE_FOLDER WINEPREFIX wine|wine64 SYSTEM_DRIVE_TEST_EXE
. "$(dirname "$0")/../lib.sh"
[ $# -eq 4 ] || { echo "usage: system_drive_test.sh DRIVE_FOLDER WINEPREFIX wine|wine64 EXE"; exit 2; }
drive=$1 prefix=$2 flavour=$3 program=$4
rm -rf "$drive" && mkdir -p "$drive" || exit 1
ln -sfn "$drive" "$prefix/dosdevices/q:" || exit 1
said=$(WINEPREFIX=$prefix "$root/scripts/wine-run.sh" "$flavour" "$program" 2>&1)
code=$?
rm -f "$prefix/dosdevices/q:"
ExpectRun 0 "" "the probe looks for the markers on the system directory's drive, Q:" "$code" "$said"
Check "Q: is unmapped after the run" eval '[ ! -L "$prefix/dosdevices/q:" ]'
Summary
