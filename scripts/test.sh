#!/usr/bin/env bash
usage=$(cat <<'EOF'
usage: test.sh [--quick]
Every test: installs what is missing, builds all configurations and runs the
native tests, the checks of the shipped setup.exe, the shipped 32-bit
setup.exe under 32-bit wine and the wine tests, then says what ran, how it
ended, and why anything did not run.
  --quick  leave out the shipped 32-bit setup.exe under 32-bit wine, which
           takes some minutes where 32-bit code runs only under emulation
EOF
)
. "$(dirname "$0")/lib.sh" "$@"
cd "$(dirname "$0")/.."
quick=0
case ${1:-} in
  '') ;;
  --quick) quick=1 ;;
  *) BadUsage "unknown option $1" ;;
esac
. scripts/wine-env.sh
set +e  # every tree runs and the summary is said, whatever fails on the way
started=$(date +%s)
scripts/install-deps.sh || Die "the packages the tests need could not be installed (above)"
installed=$(date +%s)
# The time of each step, for bench/suite.py: "STEP SECONDS" a line.
times=()
Timed() {  # STEP COMMAND...: COMMAND's status; its time kept under STEP
  local begun=$SECONDS code
  "${@:2}"
  code=$?
  times+=("$1 $((SECONDS - begun))")
  return "$code"
}

status=0
results=()
not_run=()
cleanup_failed=()
# Every wine program of a prefix in FOLDER ended, its server waited for
# (its registry written), and each PATH removed after; a clean-up that fails
# is a line of the summary, naming the path and the cause.
CleanUp() {  # FOLDER [PATH...]
  local said
  said=$(scripts/make-wineprefix.sh --end "$1" 2>&1) || cleanup_failed+=("$said")
  [ -z "$said" ] || echo "$said" >&2
  shift
  [ $# -gt 0 ] || return 0
  said=$(scripts/make-wineprefix.sh --remove "$@" 2>&1) || cleanup_failed+=("$said")
}

# A run that was killed may have left wine programs running in its prefixes.
CleanUp build

presets=(native i686 x86_64)
if wine32_problem=$(Wine32Problem); then
  not_run+=("i686-wine, the Win32 tests built for 32-bit Windows=$wine32_problem")
else
  presets+=(i686-wine)
fi
built=()
for preset in "${presets[@]}"; do
  Note "building the $preset tree"
  if Timed "build $preset" eval 'cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"'; then
    built+=("$preset")
  else
    not_run+=("$preset=its build failed (above)")
    status=1
  fi
done

for preset in ${built[@]+"${built[@]}"}; do
  junit=$PWD/build/$preset/ctest-results.xml
  rm -f "$junit"
  exclude=()
  if [ "$quick" = 1 ] && [ "$preset" = i686 ]; then
    exclude=(-E '^(wine32_tree|e2e_.*)$')
    not_run+=("i686: wine32_tree and the e2e cases=--quick")
  fi
  # The tree's prefixes are made anew: one a killed run left is not trusted.
  prefixes=("build/$preset/wineprefix" "build/$preset/e2e")
  CleanUp "build/$preset" "${prefixes[@]}"
  Note "running the $preset tree's tests"
  # A passing test's output is cut at ctest's limit from its start, so that
  # its last lines (its count of checks, why it did not run) stay.
  if Timed "tests $preset" ctest --preset "$preset" --output-junit "$junit" --test-output-truncation head \
       ${exclude[@]+"${exclude[@]}"}; then
    # The tree's own prefixes go with the tests that passed in it: the one
    # the Win32 tests share, the ones the end-to-end cases leave.
    [ "${NERIM_KEEP_PREFIXES:-0}" = 1 ] && prefixes=()
    CleanUp "build/$preset" ${prefixes[@]+"${prefixes[@]}"}
  else
    status=1
    CleanUp "build/$preset"
    [ ! -d "build/$preset/wineprefix" ] || echo "kept for a look: build/$preset/wineprefix"
  fi
  results+=("$preset=$junit")
done
CleanUp build

finished=$(date +%s)
mkdir -p build
{ echo "installs $((installed - started))"
  printf '%s\n' "${times[@]}"
  echo "beyond-installs $((finished - installed))"
  echo "whole $((finished - started))"; } > build/suite-times.txt

echo
echo "summary:"
args=()
for entry in ${not_run[@]+"${not_run[@]}"}; do args+=(--not-run "$entry"); done
scripts/test-summary.py ${results[@]+"${results[@]}"} ${args[@]+"${args[@]}"} || status=1
if template_problem=$(scripts/make-wineprefix.sh --check-template 2>&1); then
  echo "  the prefixes' shared wine files: unchanged"
else
  echo "  FAILED: $template_problem"
  status=1
fi
for problem in ${cleanup_failed[@]+"${cleanup_failed[@]}"}; do
  while IFS= read -r line; do echo "  clean-up FAILED: ${line#make-wineprefix.sh: }"; done <<<"$problem"
  status=1
done
echo "  disk: $(du -sh build | cut -f1) under build/; time: $(( (finished - started) / 60 )) min $(( (finished - started) % 60 )) s, of it installs $((installed - started)) s (bench/suite.py breaks it down)"
[ "$status" = 0 ] && echo "  result: every test that ran passed" || echo "  result: FAILED"
exit "$status"
