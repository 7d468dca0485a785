#!/usr/bin/env bash
# The main job on its built-in default input: hoxhost encode writes out.m2p.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/bin/hoxhost" encode "$@"
