#!/usr/bin/env bash
# Three minutes of the chaos soak (bench/chaos.py) with a fixed seed: the real
# app against a demo service that fails, hangs, resets, redirects and goes
# down, and a user who signs in, logs out, restarts and locks the keyring.
# Passes when the soak finds no violation; the soak prints the seed and every
# step, so a failure replays with `bench/chaos.py --minutes 3 --seed <seed>`.
#
# usage: bash test_chaos_short.sh <path-to-brevalo> <output-dir>
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <path-to-brevalo> <output-dir>" >&2
  exit 2
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SEED=20261217
echo "chaos soak: seed $SEED, 3 minutes"
exec /usr/bin/python3 "$HERE/../../bench/chaos.py" --minutes 3 --seed "$SEED" \
  --app "$(realpath -m -- "$1")" --out "$2/chaos-short"
