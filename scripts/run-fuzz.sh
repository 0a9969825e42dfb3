#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build directory and runs each for a bounded
# time: the JSON reader for half of it, the command envelope and its argument walk for a quarter,
# the proxy handshakes of a dynamic tunnel for the rest. Usage: scripts/run-fuzz.sh [seconds]
# (default 60 in all)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
reader_seconds=$((seconds / 2))
ipc_seconds=$((seconds / 4))
proxy_seconds=$((seconds - reader_seconds - ipc_seconds))
build="$here/build-fuzz"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALINE_BUILD_FUZZ=ON -DTESSALINE_BUILD_TESTS=OFF -DTESSALINE_BUILD_WINDOW=OFF -DTESSALINE_BUILD_BENCH=OFF >/dev/null
if ! ninja -C "$build" json_reader_fuzz ipc_message_fuzz proxy_handshake_fuzz >"$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log"
  echo "fuzz targets: BUILD FAILED (log: $build/build.log)"
  exit 1
fi

# A few well-formed starting points per target; the fuzzer keeps what it finds next to them.
seed() { mkdir -p "$build/corpus/$1" && printf '%s' "$3" >"$build/corpus/$1/seed-$2"; }
seed json_reader mirror '{"local":"/l","remote":"/r","soft_delete":false,"excludes":["*.o"],"conflict_resolution":"local"}'
seed json_reader tunnels '[{"type":"local","local":"8080","remote":"db:5432"},["dynamic","1080"]]'
seed json_reader settings '[5,10,8,3,true,false,10]'
seed json_reader metrics '[{"id":"a","name":"b","command":"c","parse":"d","regex":null,"display":"e","unit":"%"}]'
seed json_reader escapes '["\u00e9\ud83d\ude00\n\"", -0.5e-3, 18446744073709551616, {"a":{"b":[null,true]}}]'
seed ipc_message plain '{"cmd":"get_servers","args":{}}'
seed ipc_message no-args '{"cmd":"app_info"}'
seed ipc_message server '{"cmd":"add_server","args":{"name":"w","port":22,"tunnels":[{"type":"local","local":"8080","remote":"db:5432"}],"mirrors":[{"local":"/l","remote":"/r"}]}}'
seed ipc_message bytes '{"cmd":"terminal_input","args":{"id":"s-1","data":[104,105,13]}}'
seed ipc_message strings '{"cmd":"x","args":"[[{\"\\\"}]]"}'
seed_bytes() { mkdir -p "$build/corpus/$1" && printf "$3" >"$build/corpus/$1/seed-$2"; }
seed_bytes proxy_handshake socks4 '\001\004\001\037\220\177\000\000\001user\000after'
seed_bytes proxy_handshake socks4a '\001\004\001\000\120\000\000\000\011\000example.org\000'
seed_bytes proxy_handshake socks5 '\001\005\002\002\000\005\001\000\003\004host\000\120data'
seed_bytes proxy_handshake socks5-v6 '\000\005\001\000\005\001\000\004 \001\015\270\000\000\000\000\000\000\000\000\000\000\000\001\001\273'
seed proxy_handshake connect $'\001CONNECT [::1]:443 HTTP/1.1\r\nHost: x\r\n\r\nTLS'
seed proxy_handshake get $'\001GET http://u@web:8080/a?b=1 HTTP/1.0\r\nConnection: keep-alive\r\nTE: x\r\n\r\nbody'
seed ipc_message deep "{\"cmd\":\"x\",\"args\":$(printf '[%.0s' {1..127})$(printf ']%.0s' {1..127})}"

cd "$build"
# Each fuzzer's progress lines go to its log; only the outcome is printed, or the log's end on a fault.
run_target() {
  local name="$1" run_seconds="$2" max_len="$3"
  local log="$build/$name.log"
  if ASAN_OPTIONS=detect_leaks=1 "./fuzz/$name" -max_total_time="$run_seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 "$build/corpus/${name%_fuzz}" >"$log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs, no fault (log: $log)"
  else
    tail -n 60 "$log"
    echo "$name: FAULT (log: $log)"
    return 1
  fi
}
status=0
run_target json_reader_fuzz "$reader_seconds" 4096 || status=1
run_target ipc_message_fuzz "$ipc_seconds" 8192 || status=1
run_target proxy_handshake_fuzz "$proxy_seconds" 20000 || status=1
exit "$status"
