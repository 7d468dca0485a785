#!/usr/bin/env bash
# The main job on its built-in default input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
if [ -x "$root/build/bin/orvencode" ]; then
  exec "$root/build/bin/orvencode" "$@"
fi
echo "The encoder program is not built yet: it will encode a built-in moving test"
echo "pattern to an MPEG-2 video file through Qz3Video2.dll."
