#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Vostrel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
exec ./build/vostrel
