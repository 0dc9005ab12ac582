#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything into build/ and runs
# every test. Tests that need a window start their own Xvfb. Then the
# windowless native tests run again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), and the threaded ones under
# ThreadSanitizer (build-tsan/); any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
# --timeout covers any entry that has no time limit of its own.
ctest --test-dir build --output-on-failure --timeout 300

# sanitized <build dir> <sanitizer flags> <targets> -- <ctest selection...>
# Only the test programs are built; the page is the dist/ built above.
sanitized() {
  local dir=$1 flags="-O1 -g -fno-omit-frame-pointer $2" targets=$3
  shift 4
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DVOSTREL_BUILD_PAGE=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$(nproc)" --target $targets
  ctest --test-dir "$dir" --output-on-failure --timeout 300 "$@"
}

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitized build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all" \
  vostrel_native_tests -- -L native -LE "window|page"
sanitized build-tsan "-fsanitize=thread" \
  "wixal_async_test vostrel_jobs_test" -- -L threads
