#!/usr/bin/env bash
# Direct-file streaming speed of zelsms on loopback.
# (a) One box reads a SIZE_MIB video file in 64 KiB reads as fast as it can; socat sends
#     the same file over TCP to a reader with the same 64 KiB reads. 5 pairs of runs, ours
#     then socat's; the ratio is the median of the pairs' ratios. Goal: ours at least 80%
#     of socat.
# (b) BOXES boxes at once, each from its own address 127.0.0.x, each reading its own
#     BOX_MIB file: aggregate and per-box MB/s, server CPU seconds per GiB, and the
#     server's peak memory (VmHWM) with 1 box against BOXES boxes. Goal: no box starved
#     (no single read over 20 ms), memory within 1 MiB per box.
# Usage: bench/stream/run.sh [SIZE_MIB] [BOXES] [BOX_MIB]   (default 1024 20 256)
# Files: real MPEG-2 program streams (720x576 video at 8 Mbit/s and MP2 audio), a one-minute
# clip looped by ffmpeg into one stream of the size, kept in $QBX_BENCH_CACHE (default
# bench-cache in the build folder) for the next run; each box of (b) reads its own copy.
# Every file is read once before timing so it comes from the page cache.
# Every run stops after a time limit; zelsms needs an Ethernet adapter with an IPv4 address.
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
size_mib=${1:-1024}
boxes=${2:-20}
box_mib=${3:-256}
read_bytes=65536
runs_a=5
limit_a=50   # seconds per single-box run
limit_b=150  # seconds for the run of all boxes

if [ "$boxes" -lt 1 ] || [ "$boxes" -gt 250 ]; then echo "BOXES must be 1..250" >&2; exit 2; fi

# The install needs every program of the folder.
bench_build
bin=$build/bench/stream/stream_bench
cache=$(realpath -m "${QBX_BENCH_CACHE:-$build/bench-cache}")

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
  wait_listening "$server_pid" "$state/out" "$state/debug.log"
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
mkdir -p "$media" "$cache"
# stream_file MiB: the cached program stream of that size (made when missing), on stdout.
stream_file() {
  local f=$cache/stream_${1}MiB.mpg clip=$cache/stream_clip.vob
  if [ ! -s "$f" ]; then
    if [ ! -s "$clip" ]; then
      ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t 60 -c:v mpeg2video -g 12 -b:v 8000k -maxrate 9000k -bufsize 1835k -c:a mp2 -b:a 192k -f vob "$clip.part"
      mv "$clip.part" "$clip"
    fi
    ffmpeg -nostdin -v error -y -stream_loop -1 -i "$clip" -c copy -fs $(($1 * 1024 * 1024)) -f vob "$f.part"
    mv "$f.part" "$f"
  fi
  echo "$f"
}

big=$(stream_file "$size_mib")
cat "$big" > /dev/null
printf 'files: MPEG-2 program streams made by ffmpeg (720x576 at 8 Mbit/s, MP2), from the page cache\n'
printf 'reads: %d bytes; QBX_WINDOWS_VERSION=%s\n\n' "$read_bytes" "${QBX_WINDOWS_VERSION:-6 (default)}"

# (a) one box against socat
start_server
ours_line="" socat_cpu="" run=0
ours_read() {
  run=$((run + 1))
  local line
  line=$(run_boxes "$limit_a" "127.0.0.$((run + 1))=$big" | grep '^summary')
  if [ "$run" = 1 ]; then hwm_idle=$(field hwm_idle_kB "$line"); fi
  hwm_one=$(field hwm_after_kB "$line")  # the high-water mark only grows
  ours_line=$line
  reading=$(field 'MB/s' "$line")
  [ "$(field limited "$line")" = 0 ] || pairs_stop=1  # too slow to repeat within the time
}
socat_read() {
  ( TIMEFORMAT='%U %S'; time timeout $((limit_a + 30)) socat -u -b "$read_bytes" "OPEN:$big,rdonly" \
      "TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr" ) 2> "$work/socat.time" &
  socat_pid=$!
  local sink
  sink=$(timeout $((limit_a + 30)) "$bin" sink "$socat_port" "$read_bytes" "$limit_a")
  wait "$socat_pid" || true
  socat_pid=""
  reading=$(field 'MB/s' "$sink")
  socat_cpu=$(awk -v n="$(field bytes "$sink")" '{ printf "%.3f", ($1 + $2) / (n / 1073741824) }' "$work/socat.time")
}
pair_runs "$runs_a" ours_read socat_read
stop_server

printf '(a) one box, %d MiB, %d pairs (ours, then socat), MB/s\n' "$(($(stat -c %s "$big") / 1048576))" "${#ours_runs[@]}"
judge "one box" MB/s socat 1 ours/peer at_least 0.8
printf '  ours: server cpu %s s/GiB, longest read %s ms%s; socat cpu %s s/GiB (last run)\n\n' \
  "$(field cpu_s_per_GiB "$ours_line")" "$(field longest_read_ms_max "$ours_line")" \
  "$([ "$(field limited "$ours_line")" = 0 ] || echo " (stopped after ${limit_a} s)")" "$socat_cpu"

# (b) many boxes at once, one file each
args=()
one=$(stream_file "$box_mib")
for i in $(seq "$boxes"); do
  f=$media/box$i.mpg
  cp "$one" "$f"
  cat "$f" > /dev/null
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
