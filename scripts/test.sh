#!/usr/bin/env bash
# Builds everything and runs every test: unit, controller, fuzz replay,
# integration and end-to-end (the real app under Xvfb), side by side
# (ctest -j), then the long waiters (label soak) beside each other only,
# then the unit, controller and fuzz replay tests again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Every phase runs even when an earlier one failed, so a red run still
# reports all of them; the exit status is non-zero when any failed.
# BREVALO_TEST_JOBS sets how many tests run at once (default: cores + 1,
# since most tests spend their time waiting on the app or a service).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
bash scripts/setup.sh || exit 1

cores=$(nproc 2>/dev/null || echo 2)
test_jobs=${BREVALO_TEST_JOBS:-$((cores + 1))}
failed=()

# phase <name> <command...>: runs one phase, prints its wall time, and notes
# it when it fails.
phase() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name" >&2
  if "$@"; then
    echo "== $name: passed in $((SECONDS - start)) s" >&2
  else
    echo "== $name: FAILED after $((SECONDS - start)) s" >&2
    failed+=("$name")
  fi
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build build -j"$cores"
}
# Everything but the long waiters, side by side.
tests() {
  (cd build && ctest -j"$test_jobs" --output-on-failure --timeout 600 -LE soak)
}
# The long waiters beside each other and beside nothing else.
soak() {
  (cd build && ctest -j3 --output-on-failure --timeout 600 -L soak)
}
sanitize_build() {
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DBREVALO_WITH_GTK=OFF -DBREVALO_SANITIZE=ON &&
    cmake --build build-sanitize -j"$cores"
}
sanitize_tests() {
  (cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j"$cores" --output-on-failure --timeout 600)
}

phase build build
if [[ " ${failed[*]} " != *" build "* ]]; then
  phase tests tests
  phase soak soak
fi
phase sanitize-build sanitize_build
if [[ " ${failed[*]} " != *" sanitize-build "* ]]; then
  phase sanitize-tests sanitize_tests
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all phases passed" >&2
