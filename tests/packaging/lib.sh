# Helpers for the installation and packaging checks. Each check is a bash script run by
# ctest as `CHECK BUILD_DIR SOURCE_DIR`; exit status 77 means skipped.
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
source_dir="$(cd "$2" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/pelora-packaging.XXXXXX")"
cleanups=()
cleanup() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Re-runs the calling script in a network namespace of its own, where only loopback
# exists: nothing the program does reaches the machine's network.
skip() {
    echo "SKIP: $*"
    exit 77
}

isolate_network() {
    if [[ -z ${PELORA_PRIVATE_NETWORK:-} ]]; then
        rm -rf "$scratch"
        trap - EXIT
        exec unshare --net env PELORA_PRIVATE_NETWORK=1 bash "$0" "$build_dir" "$source_dir"
    fi
    ip link set lo up
}

install_into() {
    cmake --install "$build_dir" --prefix "$1" >/dev/null
}

# A one-second H.264 + AAC MP4.
generate_video() {
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
        -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -y "$1"
}

# A display and a session bus of this check's own, plus a scratch home.
start_desktop_session() {
    local display_file="$scratch/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$display_file" 2>/dev/null &
    cleanups+=("kill $!")
    local i
    for ((i = 0; i < 500; i++)); do
        [[ -s $display_file ]] && break
        sleep 0.01
    done
    [[ -s $display_file ]] || fail "Xvfb did not start"
    export DISPLAY=":$(<"$display_file")"

    local bus
    bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
    export DBUS_SESSION_BUS_ADDRESS="${bus%%$'\n'*}"
    cleanups+=("kill ${bus##*$'\n'}")

    export HOME="$scratch/home" TMPDIR="$scratch/tmp"
    export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
    export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$scratch/runtime"
    export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
    mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

# Waits up to $2 seconds (default 20) for the shell condition $1.
wait_until() {
    local limit=$(( ${2:-20} * 20 )) i
    for ((i = 0; i < limit; i++)); do
        eval "$1" && return 0
        sleep 0.05
    done
    return 1
}

# Lines of standard error that tell of a file the program looked for and did not find.
missing_file_warnings() {
    grep -iE 'no such file|not found|could not (open|load|find)|failed to (open|load)|unable to (open|load|find)|missing' "$1" || true
}
