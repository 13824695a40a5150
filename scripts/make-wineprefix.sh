#!/usr/bin/env bash
# Creates a private 64-bit wine prefix once: no display needed, no prompts.
#
# A prefix is 1.3 GB, nearly all of it wine's own programs and libraries,
# which wine reads and never writes. So every prefix is made from one
# template (build/wineprefix-template, made by wineboot the first time it is
# needed): those files are hard links to the template's, the registry and
# everything else are copies. A test that puts its own program in place of
# one of wine's must remove the file first (rm, DeleteFile, MoveFile), never
# write into it; --check-template finds a template file that was written.
#
# NERIM_WINEPREFIX_TEMPLATE names another template (one made by another
# wine, such as the tree of wine32-root.sh).
usage=$(cat <<'EOF'
usage: make-wineprefix.sh [--no-template] wine|wine64 PREFIX
       make-wineprefix.sh --template
       make-wineprefix.sh --check-template
       make-wineprefix.sh --running FOLDER
       make-wineprefix.sh --end FOLDER
       make-wineprefix.sh --remove PREFIX...
PREFIX is made whole or not at all: a folder there that is not ready (a
killed run's) is removed first, once its wine server has ended.
  --no-template     make PREFIX with wineboot itself (a template, say)
  --running FOLDER  list the wine processes of every prefix in FOLDER (or of
                    the prefix FOLDER), "PID PREFIX PROGRAM" a line
  --end FOLDER      end the wine server of every prefix in FOLDER, and wait
                    (bounded) until it has written its registry; names what
                    still ran, and exits 1 naming what could not be ended
  --remove PREFIX   --end, then remove PREFIX; exits 1 naming the path and
                    the cause where it cannot
  --template        make the template where it is missing and print its path,
                    for a copy of this tree to share it (NERIM_WINEPREFIX_TEMPLATE)
  --check-template  exit 1, naming the files, when one of the template's
                    shared files no longer has the bytes it was made with
EOF
)
. "$(dirname "$0")/lib.sh" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# Wine's own programs, run here to make a prefix, are no test's: their heap
# is not checked (a caller's setting would make wineboot many times slower).
export NERIM_WINE_HEAP_CHECK=0
template=${NERIM_WINEPREFIX_TEMPLATE:-$(dirname "$here")/build/wineprefix-template}

# The template's files that prefixes share: wine's programs and libraries.
SharedFiles() {  # FOLDER: their paths inside it, NUL-separated
  (cd "$1" && find drive_c/windows -type f \( -name '*.dll' -o -name '*.exe' -o -name '*.drv' \
    -o -name '*.sys' -o -name '*.ocx' -o -name '*.cpl' -o -name '*.acm' -o -name '*.nls' \
    -o -name '*.tlb' -o -name '*.vxd' \) -print0)
}

# A prefix's wine server writes the registry back into it when it ends, a
# few seconds after its last program (services.exe and its like do not
# count). Removing or reusing a prefix while it runs leaves a folder with
# system.reg alone in it; so every removal goes through End first.

# The wine processes (programs under wine's loader, and the server) whose
# prefix lies in FOLDER: "PID<TAB>PREFIX<TAB>PROGRAM<TAB>NAME" lines. The
# prefix is read from each one's environment; its program (a Windows path,
# for a program under wine) is the first word of its command line, which is
# whatever its parent wrote there, and its name the one wine gave it.
WineProcesses() {  # FOLDER
  local folder pid exe prefix program
  folder=$(realpath -m "$1")
  for pid in $(ls /proc | grep -x '[0-9]*'); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    case $exe in */lib/wine/*|*/wine*-preloader|*/wineserver*|*/qemu-i386*) ;; *) continue ;; esac
    prefix=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^WINEPREFIX=//p' | head -n 1) || true
    [ -n "$prefix" ] || continue
    prefix=$(realpath -m "$prefix")
    [ "$prefix" = "$folder" ] || [[ $prefix == "$folder"/* ]] || continue
    program=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1) || true
    printf '%s\t%s\t%s\t%s\n' "$pid" "$prefix" "$program" "$(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

# Their programs' names, for a line: "msiexec.exe, setup.exe"; where the
# command line names another, both ("x (msiexec.exe)").
ProgramNames() {
  awk -F '\t' '{ n = split($3, part, /[\\\/]/); name = part[n]
                 if ($4 != "" && index(name, $4) != 1) name = (name == "" ? $4 : name " (" $4 ")")
                 print name }' | sort -u | paste -sd, - | sed 's/,/, /g'
}

# Wine's own server and services, which outlive every program by a few
# seconds: not worth a line.
OwnPrograms() { grep -vE '^(wineserver[0-9]*|services|winedevice|plugplay|explorer|svchost|rpcss|conhost)(\.exe)?(, |$)'; }

# Ends the server of every prefix in FOLDER, which ends its programs, and
# waits for it to write the registry. A prefix whose folder is gone, or one
# whose server runs where this one cannot reach it (another tree's), has its
# processes killed. Quiet where nothing runs.
End() {  # FOLDER
  local running prefix left names
  running=$(WineProcesses "$1")
  [ -n "$running" ] || return 0
  names=$(ProgramNames <<<"$running" | tr ',' '\n' | sed 's/^ //' | OwnPrograms | paste -sd, - | sed 's/,/, /g') || true
  [ -z "$names" ] || Note "ending the wine programs still running in $1: $names"
  while IFS= read -r prefix; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$prefix timeout 10 wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout 30 wineserver -w 2>/dev/null || true
  done < <(cut -f2 <<<"$running" | sort -u)
  left=$(WineProcesses "$1")
  [ -n "$left" ] || return 0
  kill -KILL $(cut -f1 <<<"$left") 2>/dev/null || true
  sleep 1
  left=$(WineProcesses "$1")
  [ -z "$left" ] || { Note "cannot end $(ProgramNames <<<"$left") in $1"; return 1; }
}

Remove() {  # PREFIX
  local said
  [ -e "$1" ] || return 0
  End "$1" || return 1
  said=$(rm -rf "$1" 2>&1) && [ ! -e "$1" ] && return 0
  Note "cannot remove $1: ${said:-it is still there}"
  return 1
}

Fingerprint() { (cd "$1" && SharedFiles . | xargs -0 -P2 -n200 md5sum | sort -k2); }

MakeWithWineboot() {  # FLAVOUR PREFIX
  Remove "$2" || exit 1
  mkdir -p "$(dirname "$2")"
  Note "making a wine prefix with wineboot (about half a minute): $2"
  # Where wine's 32-bit side cannot run, wineboot says so and goes on.
  WINEPREFIX=$2 WINEARCH=win64 "$here/wine-run.sh" "$1" wineboot -i >/dev/null 2>&1 || true
  # The registry reaches its files when the wine server ends.
  WINEPREFIX=$2 timeout 60 wineserver -w || true
  [ -f "$2/system.reg" ] || Die "wineboot did not create $2"
  WINEPREFIX=$2 "$here/wine-run.sh" "$1" reg add 'HKCU\Software\Wine\Drivers' \
    /v Graphics /d null /f >/dev/null
  End "$2" || exit 1
}

# What every prefix has once wine has made it.
Whole() { [ -d "$1/dosdevices" ] && [ -f "$1/system.reg" ]; }

# A template made by another wine is made again: that wine would update
# the shared files in place on its first start.
MakeTemplate() {
  local wine_version
  wine_version=$(WINEPREFIX=$template "$here/wine-run.sh" wine64 --version)
  [ -f "$template/.ready" ] && [ "$(cat "$template/.wine-version")" = "$wine_version" ] && return 0
  MakeWithWineboot wine64 "$template"
  Whole "$template" || Die "wineboot left $template without dosdevices/ or system.reg"
  Fingerprint "$template" > "$template/.fingerprint"
  echo "$wine_version" > "$template/.wine-version"
  touch "$template/.ready"
}

# Two tests may want the template at once; one makes it. One named by
# NERIM_WINEPREFIX_TEMPLATE is made by whoever named it.
LockedTemplate() {
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock -w 900 9 || Die "waited 15 minutes for $template.lock, which another run holds"
  if [ -n "${NERIM_WINEPREFIX_TEMPLATE:-}" ]; then
    [ -f "$template/.ready" ] || Die "no finished template at $template"
  else
    MakeTemplate
  fi
  exec 9>&-
}

# Hard links to everything, then the files that are not shared become
# copies of their own. Where the two are on different file systems, a copy.
CopyTemplate() {  # PREFIX
  rm -rf "$1.new"
  mkdir -p "$(dirname "$1")"
  if ! cp -al "$template" "$1.new" 2>/dev/null; then
    rm -rf "$1.new"
    cp -a "$template" "$1.new" || Die "cannot copy $template to $1"
  fi
  local shared
  shared=$(SharedFiles "$1.new" | tr '\0' '\n')
  (cd "$1.new" && find . -type f -links +1 -printf '%P\n' | grep -vxF -f <(echo "$shared") |
    while IFS= read -r file; do
      cp -p "$file" "$file.own" && mv -f "$file.own" "$file"
    done) || Die "cannot make $1's own copies of the template's files"
  rm -f "$1.new/.fingerprint" "$1.new/.ready"
  Whole "$1.new" || Die "the copy of $template has no dosdevices/ or system.reg"
  # -T: where a folder of that name is still there, fail rather than nest.
  mv -T "$1.new" "$1" || Die "cannot put $1 in place"
}

case ${1:-} in
  --check-template)
    [ $# -eq 1 ] || BadUsage "--check-template takes nothing more"
    [ -f "$template/.fingerprint" ] || exit 0
    # diff says 1 when the files differ: that is read from its lines.
    changed=$(Fingerprint "$template" | { diff "$template/.fingerprint" - || true; } |
      sed -n 's/^> [0-9a-f]*  //p')
    [ -z "$changed" ] && exit 0
    rm -f "$template/.ready"
    Die "a test wrote into the shared wine files, so every prefix made since is suspect (the template is made again next time): $(echo $changed)" ;;
  --running|--end)
    [ $# -eq 2 ] || BadUsage "$1 takes a FOLDER"
    if [ "$1" = --running ]; then WineProcesses "$2"; else End "$2"; fi
    exit ;;
  --remove)
    [ $# -ge 2 ] || BadUsage "--remove takes one PREFIX or more"
    shift
    status=0
    for prefix in "$@"; do Remove "$prefix" || status=1; done
    exit "$status" ;;
  --template)
    [ $# -eq 1 ] || BadUsage "--template takes nothing more"
    LockedTemplate
    echo "$template"
    exit 0 ;;
  --no-template)
    [ $# -eq 3 ] && { [ "$2" = wine ] || [ "$2" = wine64 ]; } || BadUsage "expected wine|wine64 and PREFIX"
    template=
    shift ;;
  wine|wine64) [ $# -eq 2 ] || BadUsage "expected wine|wine64 and PREFIX" ;;
  *) BadUsage "expected wine|wine64 and PREFIX" ;;
esac
flavour=$1
prefix=$2
[ -f "$prefix/.ready" ] && Whole "$prefix" && exit 0
# Half made, or made by a run that was killed: not to be trusted.
Remove "$prefix" || exit 1
if [ -z "$template" ]; then
  MakeWithWineboot "$flavour" "$prefix"
else
  LockedTemplate
  CopyTemplate "$prefix"
fi
Whole "$prefix" || Die "$prefix has no dosdevices/ or system.reg: not marked ready"
touch "$prefix/.ready"
