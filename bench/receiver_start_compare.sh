#!/bin/sh
# Builds the comparison of cast start times (Release), installs the minimal Cast sender's
# package next to its script (git-ignored), and runs it as root in a network namespace of
# its own. Usage: bench/receiver_start_compare.sh [PAIRS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
senders="$root/bench/minimal_senders"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j8 --target receiver_start_compare pelora-cli >/dev/null
if [ ! -d "$senders/node_modules/castv2-client" ]; then
  npm install --no-audit --no-fund --prefix "$senders" castv2-client@1.2.0 >/dev/null
fi
exec "$build/bench/receiver_start_compare" "$senders" "${1:-12}"
