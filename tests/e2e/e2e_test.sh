#!/usr/bin/env bash
# setup.exe on a sample medium of real packages, with wine's real Windows
# Installer, checked as an administrator would: one case a run, each a ctest
# test of its own (e2e_CASE, with - as _).
# usage: e2e_test.sh BUILD_DIR wine|wine64 SETUP_EXE CASE
#   BUILD_DIR holds the helpers (recorder, driver stand-in, installation
#   checker); SETUP_EXE is setup.exe built as it ships, beside its sample
#   medium. CASE is one of:
#   typical      both choices made, every prerequisite installed for real, by
#                a setup.exe signed as a release signs it
#   second-run   a third run on the machine typical left: nothing installed again
#   deadline     a run on that machine that outlasts the checker's deadline
#   drive-root   setup.exe at the root of a drive, on that machine
#   release-zip  the medium as a release's zip ships it
#   failing      a main package that fails where earlier markers lie
#   handover     what CI hands to Windows, run as it runs there
# Under 32-bit wine where the host cannot run it, each run goes to the tree of
# scripts/wine32-root.sh (the test wine32_tree makes it ready and tries its promises).
. "$(dirname "$0")/../lib.sh"
[ $# -eq 4 ] || { echo "usage: e2e_test.sh BUILD_DIR wine|wine64 SETUP_EXE CASE"; exit 2; }
build=$(cd "$1" && pwd)
flavour=$2 case=$4
[ -f "$3" ] || { echo "no setup.exe at $3"; exit 1; }
setup_exe=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
name=e2e_${case//-/_}
scripts=$root/scripts
work=$build/e2e
. "$root/medium/names.sh"
. "$scripts/wine-env.sh"
# Each run of setup.exe the checker makes ends by its deadline; under wine a
# run takes seconds, so a setup.exe that hangs fails the case within minutes.
deadline=120

if [ "$flavour" = wine ] && ! Wine32Works; then
  if [ "$case" = handover ]; then
    NotRun "the hand-over under emulated 32-bit wine, at a minute a start: the 64-bit tree runs it"
    Summary "$name"
    exit
  fi
  said=$("$scripts/wine32-root.sh" prepare 2>&1) || {
    NotRun "$(Wine32Problem), and no 32-bit wine tree: ${said##*wine32-root.sh: }"
    Summary "$name"
    exit
  }
  # A 32-bit start takes a minute there: the typical run starts five.
  deadline=1200
  export NERIM_WINE_ROOT=1
  NERIM_WINEPREFIX_TEMPLATE=$("$scripts/wine32-root.sh" where prefix)
  export NERIM_WINEPREFIX_TEMPLATE
fi

# Every wine run is bounded: one that waits for the checker's two runs and
# its own start, by that; a run of setup.exe alone, by one deadline. Past
# its bound, the run's programs are ended and named (wine-run.sh).
export WINE_RUN_TIMEOUT=$((2 * deadline + 60))
Wine() { "$scripts/wine-run.sh" "$flavour" "$@"; }
Windows() { local path=${1//\//\\}; echo "Z:$path"; }

# What a case made that goes once it has passed: its prefixes and media (the
# typical case's stay for the cases that go on from its machine).
made=()
NewPrefix() {  # NAME
  export WINEPREFIX=$work/$1/wineprefix
  made+=("$WINEPREFIX")
  "$scripts/make-wineprefix.sh" --remove "$WINEPREFIX" &&
    "$scripts/make-wineprefix.sh" "$flavour" "$WINEPREFIX"
}

# A medium of the sample packages, with the shipped setup.exe. Sets $medium.
NewMedium() {  # NAME [make-medium options]
  medium="$work/$1/Sample Medium"
  shift
  "$root/medium/make-medium.sh" "$medium" "$setup_exe" "$build/driver_standin.exe" "$@"
}

# The machine and the medium the typical case left.
Installed() {
  export WINEPREFIX=$work/typical/wineprefix
  medium="$work/typical/Sample Medium"
  [ -f "$WINEPREFIX/.ready" ] && [ -f "$work/typical/passed" ] || {
    echo "the typical case has not left its machine here: run it first (ctest does)"
    exit 1
  }
}

# What CI runs on Windows itself: the checker, on $medium, its lines indented.
InstallationCheck() {  # [--deadline SECONDS] typical|failing
  Wine "$(Windows "$build")\\installation_check.exe" "$@" "$(Windows "$medium")" | tr -d '\r' | sed 's/^/  /'
}

RunSetup() {
  WINE_RUN_TIMEOUT=$deadline Wine "$(Windows "$medium")\\setup.exe"
  setup_exit=$?
}

# The stand-in that records what reaches msiexec, in the system directory.
RecorderAsMsiexec() {
  cp --remove-destination "$build/recorder.exe" \
    "$WINEPREFIX/drive_c/windows/$([ "$flavour" = wine ] && echo syswow64 || echo system32)/msiexec.exe"
}

# The 64-bit reg.exe reads either view, and starts in a fraction of the
# time that an emulated 32-bit one takes.
InstalledNames() {  # VIEW: 32 or 64
  "$scripts/wine-run.sh" wine64 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:"$1" |
    tr -d '\r' | sed -n 's/^ *DisplayName *REG_SZ *//p'
}

Listed() { InstalledNames 32 | grep -qxF "$1"; }
Receipt() { cat "$WINEPREFIX/drive_c/ProgramData/${DRIVER_RECEIPT//\\//}" 2>/dev/null; }
ReceiptLines() { Receipt | grep -c .; }
Equal() { [ "$1" = "$2" ] || { echo "  expected: $2"; echo "  got:      $1"; return 1; }; }
version=$("$root/release/setup-version" "$setup_exe")
markers="drive_c/Program Files (x86)/${PRODUCT_FOLDER//\\//}/$version"
MarkerExists() { [ -e "$WINEPREFIX/$markers/$1" ]; }

Typical() {
  rm -f "$work/typical/passed"
  NewPrefix typical
  NewMedium typical
  /usr/bin/python3 "$root/release/tests/test_authority.py" "$work/typical/key"
  # What runs is the signed setup.exe, as customers get it.
  Check "typical: setup.exe is signed, and the signature verifies" \
    eval '"$root/release/sign" --roots "$work/typical/key/cert.pem" --pkcs12 "$work/typical/key/test.p12" \
            --password-file "$work/typical/key/password.txt" "$medium/setup.exe" >/dev/null &&
          osslsigncode verify -CAfile "$work/typical/key/cert.pem" -in "$medium/setup.exe" >/dev/null 2>&1'
  Check "typical: the installation check, two runs" InstallationCheck --deadline "$deadline" typical
  Check "typical: driver installer got its quoted path" \
    Equal "$(Receipt | tr -d '\r' | head -n 1)" "\"$(Windows "$medium")\\$DRIVER_INSTALLER\""
  # The machine stays for the cases that go on from it; test.sh removes it.
  made=()
  [ "$failed" = 0 ] && touch "$work/typical/passed"
}

# A third run, with a stand-in recording what reaches msiexec: the licence
# manager is listed now, so nothing is installed again.
SecondRun() {
  Installed
  RecorderAsMsiexec
  local log=$work/typical/second-run.txt relay=$work/typical/relay.txt before
  rm -f "$log"
  before=$(ReceiptLines)
  # Wine's relay channel, for this run's calls from setup.exe itself, shows
  # what no other test can under wine: setup.exe loads no DLL after it limits
  # the search, and no test child runs long enough to outlast a time limit.
  Reg() { "$scripts/wine-run.sh" wine64 reg "$@" >/dev/null; }
  Reg add 'HKCU\Software\Wine\Debug' /v RelayFromInclude /d setup.exe /f
  Reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
    /d 'kernel32.SetDefaultDllDirectories;kernel32.WaitForSingleObject' /f
  WINEDEBUG=-all,+relay,+loaddll RECORD_LOG="$(Windows "$log")" RECORD_EXIT=0 RunSetup 2> "$relay"
  Reg delete 'HKCU\Software\Wine\Debug' /f
  # Processes that a new wine server starts may not honour RelayFromInclude,
  # so only the lines of the thread that loaded setup.exe count.
  local thread
  thread=$(grep -a -m1 'trace:loaddll:.*\\setup\.exe"' "$relay" | cut -d: -f1)
  Calls() { grep -a -o "^${thread:-none}:Call KERNEL32\.$1(.*)" "$relay" | cut -d: -f2- | sort -u; }
  Check "second run: setup exits with 0" Equal "$setup_exit" 0
  Check "second run: the DLL search is the system directory only (LOAD_LIBRARY_SEARCH_SYSTEM32)" \
    Equal "$(Calls SetDefaultDllDirectories)" "Call KERNEL32.SetDefaultDllDirectories(00000800)"
  Check "second run: each child is waited for without a time limit" \
    Equal "$(Calls WaitForSingleObject | sed 's/([0-9a-f]*,/(H,/' | sort -u)" \
          "Call KERNEL32.WaitForSingleObject(H,ffffffff)"
  Check "second run: only the main package reached msiexec" \
    Equal "$(cut -d'|' -f3 "$log")" "msiexec.exe /package \"$(Windows "$medium")\\$MAIN_PACKAGE\""
  Check "second run: the driver installer ran again" Equal "$(ReceiptLines)" $((before + 1))
}

# A run that outlasts the checker's deadline, as a package waiting on a box
# nobody sees would: the stand-in for msiexec sleeps. The checker ends the
# whole run and names what was still running.
Deadline() {
  Installed
  RecorderAsMsiexec
  local begun=$SECONDS said
  said=$(RECORD_SLEEP_MS=600000 InstallationCheck --deadline 3 failing)
  FailureDetails() { echo "$said"; }
  Check "deadline: the run is ended at it, naming what still ran" \
    grep -qE 'FAILED: the run: setup\.exe ended within 3 s \(ended at the deadline; still running: .*setup\.exe' <<<"$said"
  Check "deadline: the checker returned well within a minute" test $((SECONDS - begun)) -lt 60
  unset -f FailureDetails
}

# setup.exe at the root of a drive, so the setup folder is "D:". A licence
# manager of another version is not installed yet, so both packages are run.
DriveRoot() {
  Installed
  RecorderAsMsiexec
  local log=$work/typical/drive-root.txt mapped="$work/typical/Mapped Medium"
  rm -f "$log"
  made+=("$mapped")
  "$root/medium/make-medium.sh" "$mapped" "$setup_exe" "$build/driver_standin.exe" --lm-version 9.8.0
  ln -sfn "$mapped" "$WINEPREFIX/dosdevices/d:"
  RECORD_LOG="$(Windows "$log")" RECORD_EXIT=0 WINE_RUN_TIMEOUT=$deadline Wine 'D:\setup.exe'
  Check "drive root: setup exits with 0" Equal "$?" 0
  Check "drive root: package paths are on D:" Equal "$(cut -d'|' -f3 "$log")" \
"msiexec.exe /package \"D:\\$MAIN_PACKAGE\"
msiexec.exe /i \"D:\\$SCRIPTING_ENGINE\" /passive
msiexec.exe /i \"D:\\${LICENCE_MANAGER_PREFIX}9.8.0.msi\" /passive"
  Check "drive root: driver installer path" \
    Equal "$(Receipt | tr -d '\r' | tail -n 1)" "\"D:\\$DRIVER_INSTALLER\""
  rm -f "$WINEPREFIX/dosdevices/d:"
}

# The medium as a release ships it, extracted from the release's zip. Where
# 32-bit wine cannot run, the zip's 32-bit setup.exe gives way to the one
# under test, and the run shows that the zip holds a working medium.
ReleaseZip() {
  local vendor=$work/release/vendor
  rm -rf "$work/release" && mkdir -p "$vendor"
  made+=("$work/release")
  NewMedium release
  cp "$medium"/* "$vendor/" && rm "$vendor/setup.exe"
  XDG_CACHE_HOME=$work/release/cache "$root/release/release" --vendor "$vendor" --out "$work/release/out" \
    --allow-dirty >/dev/null
  /usr/bin/python3 -m zipfile -e "$work/release/out/Nerim-$version/Nerim-$version.zip" \
    "$work/release/unzipped"
  medium=$work/release/unzipped/Nerim-$version
  [ "$flavour" = wine64 ] && cp "$setup_exe" "$medium/setup.exe"
  NewPrefix release
  RunSetup
  Check "release zip: setup exits with 0" Equal "$setup_exit" 0
  Check "release zip: licence manager installed" Listed "Sentinel RMS License Manager 9.7.0 (sample)"
  Check "release zip: driver installer ran once" Equal "$(ReceiptLines)" 1
}

# A main package that fails where an earlier installation left its markers
# (a failed upgrade or repair): nothing else is installed. The failing
# package records no choice itself, so its rollback cannot take the earlier
# markers away.
Failing() {
  NewPrefix failing
  made+=("$work/failing")
  mkdir -p "$WINEPREFIX/$markers"
  touch "$WINEPREFIX/$markers/$LICENCE_MARKER" "$WINEPREFIX/$markers/$DRIVER_MARKER"
  NewMedium failing --fail --markers none
  Check "failing: the installation check" InstallationCheck --deadline "$deadline" failing
  Check "failing: the earlier markers are still there" MarkerExists "$LICENCE_MARKER"
}

# What CI hands to Windows, run as it runs there: from a new machine, a
# failing medium, then the sample medium, with the Logging policy on, the
# logs gathered in a step of their own. Before it, on the same machine, the
# handed-over checker on a medium whose main package is refused in a box
# (its launch condition is false): expected and answered where the main
# package fails, a failure named by its text where all should install.
# Last, run-checks.cmd with a checker that crashes.
Handover() {
  rm -rf "$work/handover"
  made+=("$work/handover")
  local handover=$work/handover/files crashing=$work/handover/crashing said code
  # The signed release's part (a release, an authority) once, in the 64-bit
  # tree, which every host runs.
  local signed=()
  [ "$flavour" = wine64 ] && signed=(--signed)
  bash "$root/tests/windows/make-handover.sh" "$(dirname "$setup_exe")" "$handover" \
    --checker "$build/installation_check.exe" ${signed[@]+"${signed[@]}"} >/dev/null
  NewPrefix handover
  NewMedium handover --refuse --markers none
  local refused='box: msiexec.exe: "Install Failed": Nerim (sample) refuses this machine: its launch condition is false. [answered OK]'
  Refused() {  # typical|failing
    Wine "$(Windows "$handover")\\installation_check.exe" --deadline 120 "$1" "$(Windows "$medium")" | tr -d '\r'
  }
  said=$(Refused failing)
  code=$?
  FailureDetails() { echo "$said"; }
  Check "handover: a refused main package's box is answered, and reported where it is expected" \
    Equal "$code $(grep -cxF "  $refused" <<<"$said")" "0 1"
  said=$(Refused typical)
  code=$?
  Check "handover: the same box fails the typical check, named by its text" \
    Equal "$code $(grep -c "^FAILED: first run: no box asked anything (.*refuses this machine" <<<"$said")" "1 1"
  Check "handover: both refused runs ended on their own, within the deadline" \
    Equal "$(grep -c 'ended at the deadline' <<<"$said")" 0
  # The runner's shell is elevated. A plain process is too under wine 8, but
  # not under wine 10, which gives it the limited token unless it asks.
  said=$(Wine "$(Windows "$build")\\as_administrator.exe" cmd /c "$(Windows "$handover")\\run-checks.cmd" 2>&1 |
         tr -d '\r')
  code=$?
  Check "handover: run-checks.cmd exits with 0" Equal "$code" 0
  Check "handover: the checker passed on both media, in a shell it found elevated" \
    Equal "$(grep -c '^passed: 0 check' <<<"$said") $(grep -c '^ok: this shell runs as an administrator' <<<"$said")" "2 1"
  Wine cmd /c "$(Windows "$handover")\\gather-logs.cmd" >/dev/null 2>&1
  Check "handover: gather-logs.cmd makes msi-logs/ for the logs" test -d "$handover/msi-logs"
  # Where this wine gives a plain shell the limited token, as Windows does
  # to an administrator under User Account Control, run-checks.cmd refuses it.
  if ! Wine "$(Windows "$build")\\installation_check.exe" elevated >/dev/null; then
    said=$(Wine cmd /c "$(Windows "$handover")\\run-checks.cmd" 2>&1 | tr -d '\r')
    code=$?
    Check "handover: run-checks.cmd stops at its first line in a shell that is not elevated" \
      Equal "$code $(grep -c '^run-checks.cmd: the failing medium' <<<"$said")" "1 0"
  fi
  # Windows' judgement of a signature, as the Windows job asks for it. Wine
  # 8's WinVerifyTrust sees an unsigned file and a changed code byte as
  # Windows does, but passes a root it does not trust, a missing
  # intermediate and an expired signer: those rows run on Windows alone.
  local trust=$work/handover/trust
  mkdir -p "$trust" && cp "$setup_exe" "$trust/unsigned.exe" && cp "$setup_exe" "$trust/changed.exe"
  /usr/bin/python3 "$root/release/tests/test_authority.py" "$trust/key" >/dev/null 2>&1
  "$root/release/sign" --roots "$trust/key/cert.pem" --pkcs12 "$trust/key/test.p12" \
    --password-file "$trust/key/password.txt" "$trust/changed.exe" >/dev/null &&
    /usr/bin/python3 "$root/release/tests/faults.py" code-byte "$trust/changed.exe"
  said=$(Wine "$(Windows "$build")\\installation_check.exe" trust "$(Windows "$trust")\\unsigned.exe" \
         "$(Windows "$trust")\\changed.exe" | tr -d '\r')
  code=$?
  Check "handover: Windows' trust check names an unsigned file and a changed code byte, and fails" \
    Equal "$code|$(grep -c ': 0x800B0100 TRUST_E_NOSIGNATURE; signer: -$' <<<"$said")|$(grep -c ': 0x80096010 TRUST_E_BAD_DIGEST' <<<"$said")" \
          "1|1|1"
  # trust-checks.cmd on the signed release it hands over: wine judges as
  # Windows does all but the two rows above, so each mode fails, and only
  # where wine passes what Windows refuses.
  [ ${#signed[@]} = 0 ] || {
  said=$(Wine cmd /c "$(Windows "$handover")\\trust-checks.cmd" untrusted 2>&1 | tr -d '\r')
  code=$?
  Check "handover: trust-checks.cmd untrusted reads each file's line: wine trusts any root" \
    Equal "$code|$(grep -c '^FAILED: .*expected CERT_E_UNTRUSTEDROOT' <<<"$said")|$(grep -c '^trust: .*0x00000000 trusted; signer: Nerim Trust Check Signer' <<<"$said")" "1|2|2"
  said=$(Wine cmd /c "$(Windows "$handover")\\trust-checks.cmd" trusted 2>&1 | tr -d '\r')
  code=$?
  Check "handover: trust-checks.cmd trusted: the signed release trusted, the changed byte named, only the missing intermediate passed by wine" \
    Equal "$code|$(grep -c '^ok: ' <<<"$said")|$(grep '^FAILED: ' <<<"$said")" \
          "1|3|FAILED: no-intermediate.exe: expected CERT_E_CHAINING CERT_E_UNTRUSTEDROOT"
  }
  mkdir -p "$crashing"
  cp "$handover/run-checks.cmd" "$crashing/"
  cp "$build/recorder.exe" "$crashing/installation_check.exe"
  said=$(RECORD_EXIT=0xC0000005 Wine cmd /c "$(Windows "$crashing")\\run-checks.cmd" 2>&1 | tr -d '\r')
  code=$?
  Check "handover: run-checks.cmd fails when its checker crashes (0xC0000005)" test "$code" != 0
  unset -f FailureDetails
}

# The case's own bound, above every wait in it: past it, whatever still runs
# in the case's prefixes is ended and named, so that its waits return and
# its checks fail. ctest's TIMEOUT is only the last resort above this.
bound=$((3 * deadline + 180))
CaseBound() {  # FOLDER
  local fired=$work/$name.outlasted
  rm -f "$fired"
  { trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$bound" </dev/null >/dev/null 2>&1 & sleeper=$!
    wait "$sleeper" && : > "$fired" && "$scripts/make-wineprefix.sh" --end "$1"; } &
  watchdog=$!
}
CaseEnded() {
  [ -e "$work/$name.outlasted" ] || kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  [ ! -e "$work/$name.outlasted" ] ||
    Failed "$case: the case ended within its bound of $bound s (what still ran is named above)"
  rm -f "$work/$name.outlasted"
}

echo "setup.exe under test: $setup_exe"
mkdir -p "$work"
case $case in
  typical|second-run|deadline|drive-root) CaseBound "$work/typical" ;;
  release-zip) CaseBound "$work/release" ;;
  failing|handover) CaseBound "$work/$case" ;;
  *) echo "no case $case"; exit 2 ;;
esac
case $case in
  typical) Typical ;;
  second-run) SecondRun ;;
  deadline) Deadline ;;
  drive-root) DriveRoot ;;
  release-zip) ReleaseZip ;;
  failing) Failing ;;
  handover) Handover ;;
esac
CaseEnded
# The prefix's server writes its registry when it ends: ended here, and
# waited for, before anything removes or reuses the prefix.
[ -z "${WINEPREFIX:-}" ] || "$scripts/make-wineprefix.sh" --end "$WINEPREFIX"
RemoveWhenPassed ${made[@]+"${made[@]}"}
Summary "$name"
