#!/usr/bin/env bash
# Builds everything and runs every test: unit, controller, fuzz replay,
# integration and end-to-end (the real app under Xvfb), side by side
# (ctest -j), then the long waiters (label soak) beside each other, then the
# unit, controller and fuzz replay tests again in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer. That build runs beside
# the tests and the long waiters, in the scheduler's idle class (SCHED_IDLE):
# it gets a core only while no test process wants one, so the tests run as on
# an idle machine, and the build takes the time they spend waiting.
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
# The sanitizer build at idle priority (run in a subshell of its own), its
# output kept in build-sanitize/build.log and shown when it ends.
sanitize_build_idle() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || true
  renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
  mkdir -p build-sanitize
  sanitize_build >build-sanitize/build.log 2>&1
}
sanitize_tests() {
  (cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest -j"$cores" --output-on-failure --timeout 600)
}

phase build build
if [[ " ${failed[*]} " != *" build "* ]]; then
  start=$SECONDS
  sanitize_build_idle &
  sanitize_pid=$!
  phase tests tests
  phase soak soak
  echo "== sanitize-build (beside the tests, at idle priority)" >&2
  if wait "$sanitize_pid"; then sanitize_status=0; else sanitize_status=1; fi
  cat build-sanitize/build.log
  if ((sanitize_status == 0)); then
    echo "== sanitize-build: passed in $((SECONDS - start)) s" >&2
  else
    echo "== sanitize-build: FAILED after $((SECONDS - start)) s" >&2
    failed+=(sanitize-build)
  fi
else
  phase sanitize-build sanitize_build
fi
if [[ " ${failed[*]} " != *" sanitize-build "* ]]; then
  phase sanitize-tests sanitize_tests
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all phases passed" >&2
