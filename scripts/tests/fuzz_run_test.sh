#!/usr/bin/env bash
# The report of scripts/fuzz-run.sh on stand-in targets (fake_fuzzer.py):
#   fuzz_run_test.sh report     a clean target is reported clean with its
#                               statistics, a crashing one FAILED with its
#                               finding, and the exit status says whether
#                               any failed
#   fuzz_run_test.sh reused-pid a target whose job number the runner's shell
#                               gives to a later process of its own is
#                               still reported clean (run in a process-
#                               number space of its own, so that the number
#                               can be handed on at will)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runner=$here/../fuzz-run.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # check <what> <command...>
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# A fuzz build folder with the given stand-in targets.
make_build() {
  local build=$1
  shift
  mkdir -p "$build/bin" "$build/fuzz" "$build/seeds"
  : >"$build/fuzz/targets.txt"
  for name in "$@"; do
    ln -s "$here/fake_fuzzer.py" "$build/bin/$name"
    echo "$name $build/bin/$name $build/seeds $build/crashers/$name" >>"$build/fuzz/targets.txt"
  done
}

case "${1:-}" in
  report)
    build=$work/build
    make_build "$build" steady crashing
    ORV_FUZZ_JOBS=2 "$runner" "$build" 1 >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    check "a failed target makes the exit status 1" test "$status" = 1
    check "the clean target is reported clean with its statistics" \
      grep -qx "fuzz: steady clean: 42 inputs, coverage 7, corpus 0" "$work/out"
    check "the crashing target is reported FAILED with the fuzzer's status" \
      grep -q "^fuzz: crashing FAILED (exit 77): " "$work/out"
    check "the crash input is listed" \
      grep -qx "fuzz:   crash: $build/fuzz/crashing/findings/crash-0123abcd" "$work/out"
    ORV_FUZZ_TARGETS=steady "$runner" "$build" 1 >"$work/only" 2>&1
    status=$?
    cat "$work/only"
    check "only the named target runs, and clean it exits 0" test "$status" = 0
    check "the target left out is not reported" bash -c "! grep -q crashing '$work/only'"
    ;;
  reused-pid)
    build=$work/build
    make_build "$build" recycler first later
    mkdir "$work/state"
    FAKE_FUZZ_STATE=$work/state ORV_FUZZ_JOBS=2 \
      unshare --user --map-root-user --pid --fork --mount-proc "$runner" "$build" 1 >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    # The fixture did what it is for: the number of the first target's job
    # went to the next new process, the runner's (the last number given
    # out has passed it).
    read -r job last <"$work/state/recycled" || true
    check "the first target's job number was handed on (${job:-?}, then ${last:-?})" \
      test -n "${job:-}" -a "${last:-0}" -ge "${job:-1}"
    check "every target is clean and the exit status 0" test "$status" = 0
    for name in recycler first later; do
      check "$name is reported clean" grep -q "^fuzz: $name clean: " "$work/out"
    done
    ;;
  *)
    echo "usage: fuzz_run_test.sh report|reused-pid" >&2
    exit 2
    ;;
esac
exit $((failures > 0))
