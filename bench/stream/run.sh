#!/usr/bin/env bash
# Direct-file streaming speed of zelsms on loopback.
# (a) One box reads a SIZE_MIB video file in 64 KiB reads as fast as it can; socat sends
#     the same file over TCP to a reader with the same 64 KiB reads. 3 runs each, in turn;
#     the rates are medians. Goal: ours at least 80% of socat.
# (b) BOXES boxes at once, each from its own address 127.0.0.x, each reading its own
#     BOX_MIB file: aggregate and per-box MB/s, server CPU seconds per GiB, and the
#     server's peak memory (VmHWM) with 1 box against BOXES boxes. Goal: no box starved
#     (no single read over 20 ms), memory within 1 MiB per box.
# Usage: bench/stream/run.sh [SIZE_MIB] [BOXES] [BOX_MIB]   (default 1024 20 256)
# Files: a 4-second MPEG-2 clip grown to the size with truncate, so past the clip they are
# sparse (zeros); every file is read once before timing so it comes from the page cache.
# Every run stops after a time limit; zelsms needs an Ethernet adapter with an IPv4 address.
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-1024}
boxes=${2:-20}
box_mib=${3:-256}
read_bytes=65536
limit_a=50   # seconds per single-box run
limit_b=150  # seconds for the run of all boxes
build=build/bench-stream
bin=$build/bench/stream/stream_bench

if [ "$boxes" -lt 1 ] || [ "$boxes" -gt 250 ]; then echo "BOXES must be 1..250" >&2; exit 2; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
# The install needs every program of the folder.
cmake --build "$build" >/dev/null

if ! command -v socat >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  install() { DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends socat >/dev/null; }
  install || { $sudo apt-get update -q >/dev/null && install; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/stream_bench.XXXXXX")
server_pid=""
socat_pid=""
cleanup() {
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

prog=$work/prog
cmake --install "$build" --prefix "$prog" >/dev/null

# Thirteen server ports and one for socat, all free for TCP and UDP.
. bench/stream/ports.sh
free_ports "${QBX_BENCH_PORT:-47200}" 14
write_settings "$prog"
ssrv_port=$((base + 8))
socat_port=$((base + 13))

# A fresh zelsms each time, with its atoms, log and temporary files in a folder of its own.
runs=0
start_server() {
  runs=$((runs + 1))
  local state=$work/state$runs
  mkdir -p "$state/root" "$state/registry" "$state/tmp"
  QBX_ROOT=$state/root QBX_REGISTRY=$state/registry QBX_ATOMS=$state/atoms \
    QBX_DEBUG_LOG=$state/debug.log TMPDIR=$state/tmp "$prog/zelsms" > "$state/out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    ss -Hltn "sport = :$ssrv_port" | grep -q . && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "zelsms did not listen on $ssrv_port (it needs an Ethernet adapter with an IPv4 address):" >&2
  tail -n 20 "$state/out" "$state/debug.log" >&2 2>/dev/null || true
  exit 1
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
field() { sed -n "s|.* $1 \([^ ]*\).*|\1|p" <<< "$2"; }
# Runs the boxes; their output, or the output and the end of the script when one failed.
run_boxes() {  # limit FROM=FILE...
  local limit=$1; shift
  if ! timeout $((limit + 30)) "$bin" boxes "$ssrv_port" "$server_pid" "$read_bytes" "$limit" "$@" \
      > "$work/boxes.out" 2>&1; then
    cat "$work/boxes.out" >&2
    echo "the boxes failed" >&2
    exit 1
  fi
  cat "$work/boxes.out"
}

media=$work/media
mkdir -p "$media"
clip=$work/clip.mpg
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -t 4 -c:v mpeg2video -g 12 -an -f vob "$clip"
make_file() {  # path MiB
  cp "$clip" "$1"
  truncate -s $(($2 * 1024 * 1024)) "$1"
  cat "$1" > /dev/null
}

printf 'files: a 4 s MPEG-2 clip (%d bytes) grown with truncate (sparse zeros), from the page cache\n' \
  "$(stat -c %s "$clip")"
printf 'reads: %d bytes; QBX_WINDOWS_VERSION=%s\n\n' "$read_bytes" "${QBX_WINDOWS_VERSION:-6 (default)}"

# (a) one box against socat
big=$media/big.mpg
make_file "$big" "$size_mib"
start_server
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours_rates="" socat_rates="" ours_line="" socat_cpu=""
for run in 1 2 3; do
  line=$(run_boxes "$limit_a" "127.0.0.$((run + 1))=$big" | grep '^summary')
  if [ "$run" = 1 ]; then hwm_idle=$(field hwm_idle_kB "$line"); fi
  hwm_one=$(field hwm_after_kB "$line")  # the high-water mark only grows
  ours_rates="$ours_rates $(field 'MB/s' "$line")"
  ours_line=$line

  ( TIMEFORMAT='%U %S'; time timeout $((limit_a + 30)) socat -u -b "$read_bytes" "OPEN:$big,rdonly" \
      "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr" ) 2> "$work/socat.time" &
  socat_pid=$!
  sink=$(timeout $((limit_a + 30)) "$bin" sink "$socat_port" "$read_bytes" "$limit_a")
  wait "$socat_pid" || true
  socat_pid=""
  socat_rates="$socat_rates $(field 'MB/s' "$sink")"
  socat_cpu=$(awk -v n="$(field bytes "$sink")" '{ printf "%.3f", ($1 + $2) / (n / 1073741824) }' "$work/socat.time")
  [ "$(field limited "$line")" = 0 ] || break  # too slow to repeat within the time
done
stop_server

ours_mbs=$(tr ' ' '\n' <<< "$ours_rates" | grep . | median)
socat_mbs=$(tr ' ' '\n' <<< "$socat_rates" | grep . | median)
printf '(a) one box, %d MiB, medians of%s and%s MB/s\n' "$size_mib" "$ours_rates" "$socat_rates"
printf '  ours    %8.1f MB/s  server cpu %s s/GiB  longest read %s ms%s\n' "$ours_mbs" \
  "$(field cpu_s_per_GiB "$ours_line")" "$(field longest_read_ms_max "$ours_line")" \
  "$([ "$(field limited "$ours_line")" = 0 ] || echo "  (stopped after ${limit_a} s)")"
printf '  socat   %8.1f MB/s  socat cpu %s s/GiB (last run)\n' "$socat_mbs" "$socat_cpu"
awk -v o="$ours_mbs" -v s="$socat_mbs" 'BEGIN { r = s > 0 ? 100 * o / s : 0
  printf "  ratio   ours %.1f, socat %.1f MB/s: ours is %.0f%% of socat (goal: at least 80%%): %s\n\n", o, s, r, (r >= 80 ? "met" : "missed") }'

# (b) many boxes at once, one file each
args=()
for i in $(seq "$boxes"); do
  f=$media/box$i.mpg
  make_file "$f" "$box_mib"
  args+=("127.0.0.$((i + 1))=$f")
done
start_server
out=$(run_boxes "$limit_b" "${args[@]}")
stop_server
sum=$(grep '^summary' <<< "$out")

printf '(b) %d boxes at once, %d MiB each, each from its own 127.0.0.x\n' "$boxes" "$box_mib"
grep '^box' <<< "$out" | sed 's/^/  /'
printf '  aggregate %8.1f MB/s over %s s%s\n' "$(field 'MB/s' "$sum")" "$(field secs "$sum")" \
  "$([ "$(field limited "$sum")" = 0 ] || echo "  ($(field limited "$sum") boxes stopped after ${limit_b} s)")"
printf '  per box   min %s  max %s MB/s; longest single read %s..%s ms\n' "$(field box_min "$sum")" \
  "$(field box_max "$sum")" "$(field longest_read_ms_min "$sum")" "$(field longest_read_ms_max "$sum")"
printf '  server cpu %s s/GiB\n' "$(field cpu_s_per_GiB "$sum")"
printf '  VmHWM     idle %s kB, 1 box %s kB, %d boxes %s kB (%.0f kB more per added box)\n' "$hwm_idle" \
  "$hwm_one" "$boxes" "$(field hwm_after_kB "$sum")" \
  "$(awk -v a="$(field hwm_after_kB "$sum")" -v o="$hwm_one" -v n="$boxes" 'BEGIN { print (n > 1 ? (a - o) / (n - 1) : 0) }')"
awk -v l="$(field longest_read_ms_max "$sum")" -v a="$(field hwm_after_kB "$sum")" -v o="$hwm_one" -v n="$boxes" 'BEGIN {
  per = n > 1 ? (a - o) / (n - 1) : 0
  printf "  goals     longest read %s ms (at most 20): %s; %.0f kB per added box (at most 1024): %s\n", l,
    (l <= 20 ? "met" : "missed"), per, (per <= 1024 ? "met" : "missed") }'
