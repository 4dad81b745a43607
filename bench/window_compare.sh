#!/usr/bin/env bash
# Window benchmarks (start-up to first frame, idle CPU, wake-ups, memory) of pelora
# against a minimal gtkmm window, in a private network namespace (discovery stays off
# the real network), with a display and a session bus of their own. Needs root for the
# namespace. Usage: bench/window_compare.sh BUILD_DIR [RUNS] [IDLE_SECONDS]
# (BUILD_DIR configured with -DPELORA_BUILD_BENCHMARKS=ON, a release build for figures).
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
runs="${2:-15}"
idle="${3:-30}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
exec unshare --net bash -c '
set -euo pipefail
build=$1 runs=$2 idle=$3 scratch=$4
ip link set lo up
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/run" "$scratch/config/gtk-3.0"
chmod 700 "$scratch/run"
export HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/run" \
    XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-system-bus"
exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
xvfb=$!
trap "kill $xvfb" EXIT
for _ in $(seq 100); do [[ -s "$scratch/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$scratch/display")"
dbus-run-session -- "$build/bench/window_startup_bench" "$build/pelora" \
    "$build/bench/minimal_gtkmm_window" "$runs" "$idle"
' bash "$build" "$runs" "$idle" "$scratch"
