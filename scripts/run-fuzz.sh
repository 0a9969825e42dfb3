#!/usr/bin/env bash
# Builds the JSON reader's fuzz target with clang in its own build directory and runs it for a
# bounded time. Usage: scripts/run-fuzz.sh [seconds]   (default 60)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$here/build-fuzz"
corpus="$build/corpus/json_reader"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALINE_BUILD_FUZZ=ON -DTESSALINE_BUILD_TESTS=OFF -DTESSALINE_BUILD_WINDOW=OFF -DTESSALINE_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" json_reader_fuzz >/dev/null

# A few well-formed starting points; the fuzzer keeps what it finds next to them.
mkdir -p "$corpus"
seed() { printf '%s' "$2" >"$corpus/seed-$1"; }
seed mirror '{"local":"/l","remote":"/r","soft_delete":false,"excludes":["*.o"],"conflict_resolution":"local"}'
seed tunnels '[{"type":"local","local":"8080","remote":"db:5432"},["dynamic","1080"]]'
seed settings '[5,10,8,3,true,false,10]'
seed metrics '[{"id":"a","name":"b","command":"c","parse":"d","regex":null,"display":"e","unit":"%"}]'
seed escapes '["\u00e9\ud83d\ude00\n\"", -0.5e-3, 18446744073709551616, {"a":{"b":[null,true]}}]'

cd "$build"
# The fuzzer's progress lines go to a log; only the outcome is printed, or the log's end on a fault.
log="$build/json_reader_fuzz.log"
if ASAN_OPTIONS=detect_leaks=1 ./fuzz/json_reader_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 "$corpus" >"$log" 2>&1; then
  echo "json_reader_fuzz: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs, no fault (log: $log)"
else
  tail -n 60 "$log"
  echo "json_reader_fuzz: FAULT (log: $log)"
  exit 1
fi
