#!/usr/bin/env bash
# What the tests' wine prefixes rest on (scripts/make-wineprefix.sh,
# scripts/wine-run.sh): a prefix is made whole or not at all, whatever a
# killed run left in its place; it is never removed while its wine server
# could still write into it; and a run ends within its bound whatever its
# program does, hangs or leaves a child holding the run's output, naming
# what still ran.
# usage: prefixes_test.sh BUILD_DIR wine|wine64
. "$(dirname "$0")/../lib.sh"
[ $# -eq 2 ] || { echo "usage: prefixes_test.sh BUILD_DIR wine|wine64"; exit 2; }
build=$(cd "$1" && pwd) flavour=$2
work=$build/prefixes
scripts=$root/scripts
recorder="Z:${build//\//\\}\\recorder.exe"
Prefixes() { "$scripts/make-wineprefix.sh" "$@"; }
Whole() { [ -d "$1/dosdevices" ] && [ -f "$1/system.reg" ] && [ -f "$1/.ready" ] && [ ! -e "$1/wineprefix.new" ]; }
FailureDetails() { echo "$said"; }
Prefixes --remove "$work"
mkdir -p "$work"
export WINEPREFIX=$work/wineprefix

# What a killed run leaves where a prefix goes, each made whole in its place.
for left in "system.reg alone, as a server left it writing into a folder being removed=touch system.reg" \
            "marked ready, without dosdevices/=touch .ready system.reg" \
            "a copy of the template cut short=mkdir -p drive_c/windows"; do
  Prefixes --remove "$WINEPREFIX"
  mkdir -p "$WINEPREFIX" && (cd "$WINEPREFIX" && eval "${left#*=}")
  said=$(Prefixes "$flavour" "$WINEPREFIX" 2>&1)
  Check "a folder left with ${left%%=*} is made a whole prefix, not one nested in it" Whole "$WINEPREFIX"
done

# A program still running: its server would write the registry back into
# the folder once it ends.
Running() { [ -n "$(Prefixes --running "$work")" ]; }
RECORD_SLEEP_MS=600000 WINE_RUN_TIMEOUT=300 "$scripts/wine-run.sh" "$flavour" "$recorder" >/dev/null 2>&1 &
for _ in $(seq 100); do Running && break; sleep 0.2; done
said=$(Prefixes --remove "$WINEPREFIX" 2>&1)
Check "a prefix is removed only once what ran in it has ended" \
  eval '! Running && [ ! -e "$WINEPREFIX" ] && sleep 2 && [ ! -e "$WINEPREFIX" ]'
wait

# Runs that outlast their bound, with the heap channel and without: a
# program that hangs, and one whose child (left running) holds the run's
# standard error, which the heap filter reads to its end. Their output goes
# to a file, so that a child holding it cannot hold this test too.
Prefixes "$flavour" "$WINEPREFIX" >/dev/null 2>&1
Bounded() {  # HEAP_CHECK PROGRAM [ARGS...]: $code, $said
  NERIM_WINE_HEAP_CHECK=$1 RECORD_SLEEP_MS=600000 WINE_RUN_TIMEOUT=2 timeout 120 \
    "$scripts/wine-run.sh" "$flavour" "${@:2}" >"$work/said.txt" 2>&1
  code=$?
  said=$(cat "$work/said.txt")
}
for heap in 0 1; do
  Bounded "$heap" "$recorder"
  Check "heap check $heap: a program that hangs is ended at its bound" \
    eval '[ $code = 124 ] && grep -q "timed out after 2s: .*recorder.exe" <<<"$said" && ! Running'
done
Bounded 1 cmd /c start /b "$recorder"
Check "heap check 1: a child left holding the run's output is ended soon after the bound, named" \
  eval '[ $code = 124 ] && grep -q "ending the wine programs still running in $WINEPREFIX: recorder.exe" <<<"$said" &&
        ! Running'
Prefixes --end "$work"
# A caller's lock (the template's, say) is its own again once a run ends:
# nothing the run started in the background holds it.
(exec 9>"$work/lock" && flock 9 && NERIM_WINE_HEAP_CHECK=1 "$scripts/wine-run.sh" "$flavour" --version >/dev/null 2>&1)
Check "a run leaves nothing behind that holds its caller's lock" flock -n "$work/lock" true

unset -f FailureDetails
RemoveWhenPassed "$work"
Summary
