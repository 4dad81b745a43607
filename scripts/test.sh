#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the
# whole test suite. Extra arguments go to ctest (for example -R Registry).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-asan"
# The benchmarks are built too (not run), so that a change cannot leave them broken.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DPELORA_SANITIZE=ON \
    -DPELORA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
# The Debian package check makes a release build of its own; it is part of the full run.
export PELORA_CHECK_PACKAGE=1
exec xvfb-run -a -s "-screen 0 1280x800x24" ctest --output-on-failure -j"$(nproc)" "$@"
