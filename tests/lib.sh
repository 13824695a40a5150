# Sourced by every shell test, the one way in, by its path from the test's
# own folder, so that a test runs the same from ctest and by hand
# (bash tests/x_test.sh ARGS):
#
#   . "$(dirname "$0")/lib.sh"
#   Check "what it shows" COMMAND...
#   Expect CODE TEXT "what it shows" -- COMMAND...
#   Summary [NAME]                    as the last command: its status is the test's
#
# It gives the counters, one way to pass, fail and check, what could not run
# here, and the summary line that ends every test. $root is the repository,
# found from where this file lies; the release tools' package is importable
# from it, as their commands import it.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export PYTHONPATH=$root/release${PYTHONPATH:+:$PYTHONPATH}
passed=0 failed=0 not_run=()

Pass() { passed=$((passed + 1)); }

# Failed WHAT [DETAILS]: one failure, named, with its details indented below.
Failed() {
  failed=$((failed + 1))
  echo "FAILED: $1"
  [ $# -lt 2 ] || [ -z "$2" ] || sed 's/^/  | /' <<<"$2"
}

# Check WHAT COMMAND...: passes when COMMAND succeeds, else fails (status 1).
# Where the test defines FailureDetails, what it prints goes under a failure.
Check() {
  local what=$1
  shift
  if "$@"; then
    Pass
  else
    Failed "$what" "$(declare -F FailureDetails >/dev/null && FailureDetails)"
    return 1
  fi
}

# ExpectRun CODE TEXT WHAT STATUS OUTPUT [MAX_LINES]: passes when a run that
# ended with STATUS and printed OUTPUT ended with CODE, said TEXT and, where
# given, printed fewer than MAX_LINES lines.
ExpectRun() {
  local code=$1 text=$2 what=$3 status=$4 output=$5 max=${6:-}
  if [ "$status" = "$code" ] && grep -qF -- "$text" <<<"$output" &&
     { [ -z "$max" ] || [ "$(wc -l <<<"$output")" -lt "$max" ]; }; then
    Pass
  else
    Failed "$what (exit $status, expected $code and \"$text\")" "$output"
  fi
}

# Expect CODE TEXT WHAT -- COMMAND...: passes when COMMAND (through eval, or
# through ExpectCommand where the test defines it: a fresh folder, a broken
# copy) exits with CODE and says TEXT, and says no shell or Python error.
# Where the test sets expect_tool, a failure's last line must be that tool's
# one line ("TOOL: ...") and say TEXT; expect_max_lines caps the lines said.
# The run's output and WHAT stay in last_output and last_what.
Expect() {
  local code=$1 text=$2 what=$3 output status
  shift 4
  if declare -F ExpectCommand >/dev/null; then
    output=$(ExpectCommand "$@" 2>&1)
  else
    output=$(eval "$*" 2>&1)
  fi
  status=$?
  last_output=$output last_what=$what
  local last
  last=$(tail -n 1 <<<"$output")
  if grep -qE 'Traceback \(most recent call last\)|unbound variable|line [0-9]+: .*(command not found|syntax error)' <<<"$output"; then
    Failed "$what: a shell or Python error" "$output"
  elif [ "$code" != 0 ] && [ -n "${expect_tool:-}" ] &&
       { [[ $last != "$expect_tool: "* ]] || [[ $last != *"$text"* ]]; }; then
    Failed "$what: the last line is not a $expect_tool line saying \"$text\"" "$output"
  else
    ExpectRun "$code" "$text" "$what" "$status" "$output" "${expect_max_lines:-}"
  fi
}

# Quietly COMMAND...: COMMAND without its output, for a Check.
Quietly() { "$@" >/dev/null 2>&1; }

# NotRun REASON: what this machine cannot run, said in the summary. A test
# that ran nothing else ends skipped: its Summary's status is 77.
NotRun() { not_run+=("$1"); }

# RemoveWhenPassed PATH...: what a test made that is too big to keep (wine
# prefixes, and folders that hold them) goes once every check has passed,
# unless NERIM_KEEP_PREFIXES=1; the wine programs still running in it are
# ended first, and their server waited for. After a failure it stays, and
# the line before the summary says where. A removal that fails is a failure.
RemoveWhenPassed() {
  local said
  if [ "$failed" -ne 0 ]; then
    [ $# -eq 0 ] || echo "kept for a look: $*"
  elif [ "${NERIM_KEEP_PREFIXES:-0}" != 1 ] && [ $# -gt 0 ]; then
    said=$("$root/scripts/make-wineprefix.sh" --remove "$@" 2>&1) || Failed "the clean-up" "$said"
  fi
}

# Summary [NAME]: the test's last line, named as ctest names it (by default
# after its file: sign_test.sh is "sign").
Summary() {
  local reason name=${1:-$(basename "$0" _test.sh)}
  for reason in ${not_run[@]+"${not_run[@]}"}; do echo "not run: $reason"; done
  echo "$name: $passed passed, $failed failed"
  if [ "$passed" -eq 0 ] && [ "$failed" -eq 0 ] && [ ${#not_run[@]} -gt 0 ]; then
    return 77
  fi
  [ "$failed" -eq 0 ]
}
