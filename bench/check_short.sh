#!/usr/bin/env bash
# Runs a benchmark once in its short mode and checks that it ran: it exited
# with 0 and printed every one of its figures' lines. It judges no figure.
#
# usage: check_short.sh PATTERN... -- COMMAND [ARG...]
#        each PATTERN (grep -E) must match a line of what COMMAND printed.
set -uo pipefail

patterns=()
while (($#)) && [[ $1 != -- ]]; do
  patterns+=("$1")
  shift
done
if (($# < 2)) || ((${#patterns[@]} == 0)); then
  echo "usage: $0 PATTERN... -- COMMAND [ARG...]" >&2
  exit 2
fi
shift

output=$(mktemp "${TMPDIR:-/tmp}/brevalo-bench.XXXXXX")
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if ((status != 0)); then
  echo "check_short: the benchmark exited with $status" >&2
  exit 1
fi
missing=0
for pattern in "${patterns[@]}"; do
  if ! grep -Eq -- "$pattern" "$output"; then
    echo "check_short: no line matches '$pattern'" >&2
    missing=1
  fi
done
exit "$missing"
