#!/usr/bin/env bash
# The main job on its built-in default input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
if [ -x "$root/build/bin/orvencode" ]; then
  exec "$root/build/bin/orvencode" "$@"
fi
echo "The encoder program is not built: it turns a built-in moving test pattern and a"
echo "tone into an MPEG-2 program stream through the encoder front end."
