#!/usr/bin/env bash
# Builds the benchmark and runs it: stages, then the pipeline against Pillow.
# Extra arguments go to the benchmark (e.g. --rounds 3 --images 20, --no-tune).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target vostrel_bench
exec "$BUILD_DIR/vostrel_bench" "$@"
