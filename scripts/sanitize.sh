#!/usr/bin/env bash
# The whole test suite under the sanitizers, with the video encoder's
# motion-estimation pool on several threads (ORV_THREADS, 4 unless set):
# ThreadSanitizer (build-tsan/), then AddressSanitizer with
# UndefinedBehaviorSanitizer (build-sanitize/), each through scripts/test.sh
# without its fuzz check. Not part of CI's run: each kind takes far longer
# than the plain suite.
# Usage: scripts/sanitize.sh [thread|address|all] [ctest arguments]
# ORV_TEST_JOBS sets how many tests run at once (default: the processor count).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
[ $# -gt 0 ] && shift
case "$which" in
  thread) kinds=(THREAD) ;;
  address) kinds=(ON) ;;
  all) kinds=(THREAD ON) ;;
  *) echo "usage: scripts/sanitize.sh [thread|address|all] [ctest arguments]" >&2; exit 2 ;;
esac
export ORV_THREADS=${ORV_THREADS:-4}
export ORV_FUZZ_CHECK=OFF
failed=()
for kind in "${kinds[@]}"; do
  echo "sanitize: ORV_SANITIZE=$kind ORV_THREADS=$ORV_THREADS"
  ORV_SANITIZE=$kind "$root/scripts/test.sh" "$@" || failed+=("$kind")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "sanitize: failures under ORV_SANITIZE=${failed[*]}" >&2
  exit 1
fi
