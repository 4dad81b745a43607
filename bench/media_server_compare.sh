#!/usr/bin/env bash
# Serving speed and memory of the media server, against references measured in the same
# run on loopback:
#   1. one 1 GiB download from our server, nginx (sendfile on) and python3 -m http.server,
#      as bytes per second and as ratios to nginx and to python (target: >= 0.7 x nginx);
#   2. peak resident memory of our server while four clients download the file at once
#      (target: < 40 MiB);
#   3. live bridge fan-out: one ingest feeding 8 HTTP clients, bytes per second per
#      client and in total, and the server's peak resident memory.
# nginx is installed with apt-get when missing and we are root; otherwise its part is
# skipped. Environment: BUILD_DIR (default build-bench), RUNS (downloads per server, 3),
# LIVE_SECONDS (10).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-3}"
live_seconds="${LIVE_SECONDS:-10}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELORA_BUILD_BENCHMARKS=ON \
    -DPELORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target media_server_bench >/dev/null
bench="$build/bench/media_server_bench"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() { for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done; return 1; }
# Bytes per second of one download.
speed() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
gbps() { awk -v b="$1" 'BEGIN {printf "%.2f GB/s", b / 1e9}'; }
# Peak resident memory (VmHWM) of a process, in MiB.
peak_mib() { awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

file="$work/movie.mp4"
echo "Writing a 1 GiB test file..."
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null  # every server reads it from the page cache

# Our server.
port="$(free_port)"
"$bench" file "$file" "$port" >"$work/ours.out" &
ours_pid=$!
pids+=("$ours_pid")
for _ in $(seq 100); do grep -q '^URL ' "$work/ours.out" && break; sleep 0.1; done
ours_url="$(awk '/^URL / {print $2}' "$work/ours.out")"
wait_http "$ours_url"

# nginx, default sendfile on, one worker.
nginx_url=""
if ! command -v nginx >/dev/null && [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y nginx >/dev/null 2>&1 || true
fi
if command -v nginx >/dev/null; then
    nport="$(free_port)"
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
user $(id -un);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    sendfile on;
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server { listen 127.0.0.1:$nport; root $work; }
}
CONF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
    pids+=("$!")
    nginx_url="http://127.0.0.1:$nport/movie.mp4"
    wait_http "$nginx_url" || nginx_url=""
fi
[ -n "$nginx_url" ] || echo "nginx unavailable: its comparison is skipped"

# python3 -m http.server.
pport="$(free_port)"
(cd "$work" && exec python3 -m http.server "$pport" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=("$!")
python_url="http://127.0.0.1:$pport/movie.mp4"
wait_http "$python_url"

echo
echo "== One 1 GiB download over loopback (median of $runs)"
measure() {
    local url="$1" i
    for i in $(seq "$runs"); do speed "$url"; echo; done | median
}
ours="$(measure "$ours_url")"
python="$(measure "$python_url")"
echo "pelora : $(gbps "$ours")"
if [ -n "$nginx_url" ]; then
    nginx="$(measure "$nginx_url")"
    echo "nginx  : $(gbps "$nginx")"
fi
echo "python : $(gbps "$python")"
[ -n "$nginx_url" ] && awk -v a="$ours" -v b="$nginx" 'BEGIN {printf "pelora / nginx  = %.2f (target >= 0.70)\n", a / b}'
awk -v a="$ours" -v b="$python" 'BEGIN {printf "pelora / python = %.2f\n", a / b}'

echo
echo "== Four concurrent downloads from pelora"
start=$(date +%s.%N)
for i in 1 2 3 4; do speed "$ours_url" >"$work/par.$i" & done
wait $(jobs -p | tail -4) 2>/dev/null || true
for i in 1 2 3 4; do while [ ! -s "$work/par.$i" ]; do sleep 0.1; done; done
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
awk -v t="$elapsed" 'BEGIN {printf "4 x 1 GiB in %.2f s: %.2f GB/s together\n", t, 4 * 1073741824 / t / 1e9}'
echo "peak resident memory of pelora: $(peak_mib "$ours_pid") MiB (target < 40)"
kill "$ours_pid"

echo
echo "== Live bridge: one ingest, 8 clients, ${live_seconds} s"
lport="$(free_port)"
"$bench" live "$lport" >"$work/live.out" &
live_pid=$!
pids+=("$live_pid")
for _ in $(seq 100); do grep -q '^URL ' "$work/live.out" && break; sleep 0.1; done
live_url="$(awk '/^URL / {print $2}' "$work/live.out")"
ingest_port="$(awk '/^INGEST / {print $2}' "$work/live.out")"
for i in $(seq 8); do
    curl -s -o /dev/null --max-time "$live_seconds" -w '%{size_download}' "$live_url" \
        >"$work/live.$i" 2>/dev/null &
done
sleep 0.5
python3 - "$ingest_port" "$((live_seconds + 1))" <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
block = b"\x47" + bytes(187)
chunk = block * (1024 * 1024 // 188)
end = time.time() + float(sys.argv[2])
try:
    while time.time() < end:
        s.sendall(chunk)
except OSError:
    pass
PY
feeder=$!
sleep "$live_seconds"
sleep 1
total=0
for i in $(seq 8); do
    bytes="$(cat "$work/live.$i" 2>/dev/null || echo 0)"
    total=$((total + ${bytes%.*}))
done
awk -v t="$total" -v s="$live_seconds" \
    'BEGIN {printf "per client %.2f GB/s, all 8 clients %.2f GB/s\n", t / 8 / s / 1e9, t / s / 1e9}'
echo "peak resident memory of pelora: $(peak_mib "$live_pid") MiB"
kill "$feeder" 2>/dev/null || true
