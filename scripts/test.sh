#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything into build/ and runs
# every test. Tests that need a window start their own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure
