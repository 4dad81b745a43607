#!/bin/sh
# Builds the comparison of discovery with and without a flood of SSDP answers (Release)
# and runs it as root; the hosts are network namespaces of its own.
# Usage: bench/ssdp_flood_compare.sh [PAIRS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j5 --target ssdp_flood_compare pelora-cli >/dev/null
exec "$build/bench/ssdp_flood_compare" "${1:-5}"
