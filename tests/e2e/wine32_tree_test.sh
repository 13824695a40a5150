#!/usr/bin/env bash
# The tree of scripts/wine32-root.sh, where the shipped 32-bit setup.exe
# runs under 32-bit wine on hosts whose own wine cannot run it: made ready
# (the end-to-end cases of the i686 tree run in it), and its promises tried
# with real faults: a mirror that fails leaves no tree that a later run could
# trust; a run's mounts never show on the host; killing a run (both its
# script and the namespace's parent) ends what it started; the next run
# removes the i386 handler a killed one left.
# usage: wine32_tree_test.sh SCRATCH_DIR
# Skipped where the host's own 32-bit wine runs, or where no tree can be made
# here, with the reason.
. "$(dirname "$0")/../lib.sh"
[ $# -eq 1 ] || { echo "usage: wine32_tree_test.sh SCRATCH_DIR"; exit 2; }
scripts=$root/scripts
. "$scripts/wine-env.sh"

CheckTree() {  # SCRATCH
  local problems=() root runner pids left
  root=$("$scripts/wine32-root.sh" where)
  rm -rf "$1" && mkdir -p "$1"
  NERIM_WINE32_CACHE=$1 "$scripts/wine32-root.sh" prepare --mirror "http://127.0.0.1:9/debian bookworm" \
    >/dev/null 2>&1
  [ $? = 77 ] || problems+=("a failing mirror was not reported as a skip")
  left=$(cd "$1" && ls -d tree tree.new.* 2>/dev/null)
  [ -z "$left" ] || problems+=("a failing mirror left $left")
  "$scripts/wine32-root.sh" run sleep 297 &
  runner=$!
  for _ in $(seq 50); do pgrep -fx 'sleep 297' >/dev/null && break; sleep 0.2; done
  pgrep -fx 'sleep 297' >/dev/null || problems+=("nothing ran in the tree")
  grep -qF " $root/" /proc/self/mountinfo && problems+=("a run's mounts show on the host")
  pids="$runner $(pgrep -P "$runner")"
  kill -9 $pids
  wait "$runner" 2>/dev/null
  sleep 1
  pgrep -fx 'sleep 297' >/dev/null && problems+=("a killed run left its command running")
  "$scripts/wine32-root.sh" run true || problems+=("a run after a killed one failed")
  [ ! -e /proc/sys/fs/binfmt_misc/nerim-qemu-i386 ] || problems+=("the i386 handler outlived the runs")
  [ ${#problems[@]} = 0 ] && return 0
  printf '%s\n' "${problems[@]}"
  return 1
}

if Wine32Works; then
  NotRun "the host's own 32-bit wine runs here: no tree is needed"
else
  said=$("$scripts/wine32-root.sh" prepare 2>&1)
  code=$?
  [ -n "$said" ] && echo "$said"
  case $code in
    0) echo "32-bit wine: the tree $("$scripts/wine32-root.sh" where)"
       problems=$(CheckTree "$1") || Failed "the 32-bit wine tree keeps its promises" "$problems"
       [ -n "${problems:-}" ] || Pass ;;
    77) NotRun "$(Wine32Problem), and no 32-bit wine tree: ${said##*wine32-root.sh: }" ;;
    *) Failed "the tree for 32-bit wine could be prepared" "$said" ;;
  esac
fi
Summary
