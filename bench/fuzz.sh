#!/usr/bin/env bash
# A fuzzing campaign over the harnesses of fuzz/: builds them with clang and
# libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) in
# build-fuzz/ and runs each for a while, one after the other, on one core.
#
# usage: bash bench/fuzz.sh [seconds-per-target | --runs N] [target...]
#        (default: 60 seconds, every harness; a target is a harness name,
#        e.g. url_rules for fuzz/url_rules_fuzz.cpp). With --runs, each
#        target runs until it has executed N inputs, however long that takes
#        on a busy machine.
#
# Allocation stacks are not recorded (ASAN_OPTIONS=malloc_context_size=0,
# unless ASAN_OPTIONS is set), which makes the allocating harnesses 1.5-2x
# faster; replay a finding with the harness (or fuzz_replay_<name> of a
# normal build) and ASAN_OPTIONS= for the full report.
#
# Each target starts from a copy of its checked-in corpus (fuzz/corpus/<name>)
# and its past findings in a scratch directory, so the checked-in corpus never
# grows. It prints one line per target (executions, executions per second,
# findings, slow inputs) and a summary; the inputs stay in the scratch
# directory and their paths are printed. A finding is an input on which a
# harness aborted (a broken invariant or a sanitizer report), ran out of
# memory or time, or leaked. A slow input (libFuzzer's slow-unit-*) is one
# that took more than 10 s of wall time once; on a busy machine that is
# usually the scheduler, so it is listed apart: replay it to see. It asserts
# nothing: the exit status is 0 even with findings.
#
# FUZZ_FLAGS adds libFuzzer options to every run, e.g. FUZZ_FLAGS=-entropic=0
# (about 2.5x faster on the controller harness, whose coverage map is large).
set -uo pipefail

usage() {
  echo "usage: $0 [seconds-per-target | --runs N] [target...]" >&2
  exit 2
}
LIMIT=(-max_total_time=60)
DESCRIBED="60 s each"
if [[ ${1:-} == --runs ]]; then
  [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
  LIMIT=(-runs="$2")
  DESCRIBED="$2 executions each"
  shift 2
elif [[ $# -gt 0 && $1 =~ ^[0-9] ]]; then
  [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
  LIMIT=(-max_total_time="$1")
  DESCRIBED="$1 s each"
  shift
fi
export ASAN_OPTIONS=${ASAN_OPTIONS-malloc_context_size=0}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build-fuzz

# --- clang and libFuzzer, as scripts/setup.sh installs the rest ---------------
bash "$ROOT/scripts/setup.sh" || exit 1
PACKAGES=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}" >&2
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    SUDO=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q >&2 || exit 1
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 || exit 1
fi

# --- build ------------------------------------------------------------------
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_C_FLAGS="-O2 -g" -DCMAKE_CXX_FLAGS="-O2 -g" \
    -DBREVALO_WITH_GTK=OFF -DBREVALO_TESTS=OFF -DBREVALO_FUZZ=ON >/dev/null || exit 1
fi
if ! cmake --build "$BUILD" -j1 >"$BUILD/build.log" 2>&1; then
  tail -n 40 "$BUILD/build.log" >&2
  echo "fuzz: the build failed (log: $BUILD/build.log)" >&2
  exit 1
fi

mapfile -t ALL < <(find "$ROOT/fuzz" -maxdepth 1 -name '*_fuzz.cpp' -printf '%f\n' |
  sed 's/_fuzz\.cpp$//' | sort)
TARGETS=("$@")
[[ ${#TARGETS[@]} -gt 0 ]] || TARGETS=("${ALL[@]}")

RUN=$BUILD/runs/$(date -u +%Y%m%dT%H%M%SZ)-$$
mkdir -p "$RUN" || exit 1
echo "fuzzing ${#TARGETS[@]} targets, $DESCRIBED; scratch: $RUN"
echo

# --- run --------------------------------------------------------------------
total_execs=0
total_findings=0
total_slow=0
finding_paths=()
slow_paths=()
read -ra EXTRA <<<"${FUZZ_FLAGS:-}"
lines=()
for name in "${TARGETS[@]}"; do
  exe=$BUILD/fuzz/${name}_fuzz
  if [[ ! -x $exe ]]; then
    lines+=("$(printf '%-18s %s' "$name" "no such target (fuzz/${name}_fuzz.cpp, built: $exe)")")
    continue
  fi
  dir=$RUN/$name
  mkdir -p "$dir/corpus" "$dir/findings"
  for seeds in "$ROOT/fuzz/corpus/$name" "$ROOT/fuzz/findings/$name"; do
    [[ -d $seeds ]] && find "$seeds" -maxdepth 1 -type f ! -name '.*' -exec cp -t "$dir/corpus" {} +
  done
  # The harnesses abort on a broken invariant; libFuzzer saves that input and
  # stops, so a target with a finding runs shorter.
  start=$(date +%s)
  (cd "$dir" && "$exe" "${LIMIT[@]}" "${EXTRA[@]}" -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" -timeout=10 -rss_limit_mb=2048 \
    "$dir/corpus" >"$dir/log" 2>&1)
  elapsed=$(($(date +%s) - start))
  [[ $elapsed -gt 0 ]] || elapsed=1
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  execs=${execs:-0}
  mapfile -t found < <(find "$dir/findings" -maxdepth 1 -type f ! -name 'slow-unit-*' | sort)
  mapfile -t slow < <(find "$dir/findings" -maxdepth 1 -type f -name 'slow-unit-*' | sort)
  total_execs=$((total_execs + execs))
  total_findings=$((total_findings + ${#found[@]}))
  total_slow=$((total_slow + ${#slow[@]}))
  finding_paths+=("${found[@]}")
  slow_paths+=("${slow[@]}")
  lines+=("$(printf '%-18s %12s %10s %9s %6s' "$name" "$execs" "$((execs / elapsed))" "${#found[@]}" \
    "${#slow[@]}")")
done

printf '%-18s %12s %10s %9s %6s\n' target executions execs/s findings slow
printf '%s\n' "${lines[@]}"
echo
echo "summary: ${#TARGETS[@]} targets, $total_execs executions, $total_findings findings," \
  "$total_slow slow inputs (logs in $RUN/<target>/log)"
for path in "${finding_paths[@]}"; do
  echo "finding: $path"
done
for path in "${slow_paths[@]}"; do
  echo "slow input: $path"
done
