#!/usr/bin/env bash
# A box playing a transcoded file: zelsms's CPU time per minute of media against ffmpeg
# making the same stream in real time: ffmpeg -re -i clip.avi told to do the transcoder's
# work (the letterbox's pad to 720x576, MPEG-2 at 6 Mbit/s, GOP 15 with two B-frames, MP2
# at 224 kbit/s, a DVD program stream; bench/transcode/same_work.sh) into a file. The same
# thread rule for both: each codec picks its own automatic thread count (zelsms's libav
# codecs run with thread_count 0, ffmpeg without -threads).
# Goal: at most 1.3 times ffmpeg's CPU time.
# Also the time from the seek request to the first data. Goal: under 3.5 s.
# REPEAT pairs: the box's play, then ffmpeg's run; the ratio is the median of the pairs'
# ratios. Every pair's two outputs, what the box received (--save) and what ffmpeg wrote,
# are checked with ffprobe (720x576 MPEG-2 and MP2, packet counts, durations); a bad one
# makes the verdict invalid.
# zelsms ends itself when a transcoded stream is closed unless the global atom
# "@SMS_CONTINUE@" is there: the script adds it (qbxatom, in zelsms's own atom table). Should
# zelsms end all the same, it is counted and started again before the next play (as
# scripts/run does); a play with which it ended gives no reading.
# Usage: bench/stream/transcoded.sh [SECONDS] [REPEAT]   (default 60 3: a 720x576 MPEG-4/MP3 AVI)
# Needs an Ethernet adapter with IPv4. QBX_BENCH_BUILD names an existing Release build
# (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
. bench/transcode/same_work.sh
. bench/stream/ports.sh
seconds=${1:-60}
repeat=${2:-3}
# The install needs every program of the folder.
bench_build

work=$(mktemp -d "${TMPDIR:-/tmp}/transcode_bench.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

prog=$work/prog
cmake --install "$build" --prefix "$prog" >/dev/null
if [ ! -f "$prog/libQbxTranscoder.so" ]; then echo "no libQbxTranscoder.so was built" >&2; exit 1; fi
state=$work/state
mkdir -p "$state/root" "$state/registry" "$state/tmp"
export QBX_ROOT=$state/root QBX_REGISTRY=$state/registry QBX_ATOMS=$state/atoms \
  QBX_DEBUG_LOG=$state/debug.log TMPDIR=$state/tmp
"$prog/qbxregsvr" /s --all
"$prog/qbxatom" add "@SMS_CONTINUE@"

free_ports "${QBX_BENCH_PORT:-47400}" 13
write_settings "$prog"
ssrv_port=$((base + 8))

clip=$work/clip.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t "$seconds" -c:v mpeg4 -b:v 4M -c:a libmp3lame -b:a 192k -f avi "$clip"

# zelsms's own ends: counted, and it is started again before the next play.
ends=0
ended() {  # true (and counted) when zelsms has ended
  if [ -z "$server_pid" ] || kill -0 "$server_pid" 2>/dev/null; then return 1; fi
  local code=0
  wait "$server_pid" || code=$?
  server_pid=""
  ends=$((ends + 1))
  echo "zelsms ended by itself (exit code $code)" >&2
}
ensure_server() {
  ended || true
  if [ -n "$server_pid" ]; then return 0; fi
  (cd "$prog" && exec "$prog/zelsms") >> "$state/out" 2>&1 &
  server_pid=$!
  wait_listening "$server_pid" "$state/out" "$state/debug.log"
}

cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
per_minute() { awk -v c="$1" -v s="$seconds" 'BEGIN { printf "%.2f\n", c / (s / 60) }'; }

# Reads the box's lines: the milliseconds from the seek's answer to the first data, and
# the most threads zelsms (PID) had meanwhile.
watch_play() {
  local pid=$1 seek_at="" first="" line k v threads=0
  while IFS= read -r line; do
    case $line in
      SEEK*) seek_at=$EPOCHREALTIME ;;
      READ*) [ -n "$first" ] || first=$EPOCHREALTIME ;;
    esac
    while read -r k v _; do
      if [ "$k" = Threads: ]; then
        [ "$v" -le "$threads" ] || threads=$v
        break
      fi
    done < "/proc/$pid/status" 2>/dev/null || true
  done
  awk -v a="$seek_at" -v b="$first" -v t="$threads" 'BEGIN {
    if (a == "" || b == "") print "-", t; else printf "%.0f %d\n", (b - a) * 1000, t }'
}

max_threads=0
ours_play() {
  ensure_server
  local pid=$server_pid before after watched seek_ms threads
  before=$(cpu "$pid")
  watched=$("$prog/box" --server 127.0.0.1 --port "$ssrv_port" play "$clip" --seek 0 --save "$work/ours.mpg" |
    watch_play "$pid")
  read -r seek_ms threads <<< "$watched"
  [ "$threads" -le "$max_threads" ] || max_threads=$threads
  if ended || ! after=$(cpu "$pid" 2>/dev/null); then
    echo "zelsms ended with the play: no reading" >&2
    reading="- $seek_ms"
    return 0
  fi
  reading="$(per_minute "$(awk -v a="$before" -v b="$after" -v hz="$hz" 'BEGIN { print (b - a) / hz }')") $seek_ms"
}
ffmpeg_play() {
  # ffmpeg's user and system time, as GNU time reports them; its own thread count.
  local t
  t=$(/usr/bin/time -f "%U %S" ffmpeg -nostdin -v error -re -i "$clip" "${same_work[@]}" -y "$work/theirs.mpg" \
    2>&1 </dev/null >/dev/null | tail -n 1)
  reading="$(per_minute "$(awk '{ print $1 + $2 }' <<< "$t")") -"
  checks="box received $(check_program_stream "$work/ours.mpg" "$seconds"),"
  checks+=" ffmpeg $(check_program_stream "$work/theirs.mpg" "$seconds")"
  # The first bad pair makes the verdict invalid; the runs go on for the figures.
  case $checks in *BAD*) [ "$check" != ok ] || check=$checks ;; esac
}
checks="" check=ok
pair_runs "$repeat" ours_play ffmpeg_play

printf '%d s 720x576 MPEG-4/MP3 AVI, %d pairs (the box, then ffmpeg -re), CPU s per media minute\n' "$seconds" \
  "${#ours_runs[@]}"
judge "transcoded play" s/min "ffmpeg -re" 1 ours/peer at_most 1.3 "$check"
# shellcheck disable=SC2046
seek_ms=$(median $(side 2 ours))
verdict "seek to first data" "${seek_ms:-?}ms" - - - "< 3500 ms" \
  "$([ -n "$seek_ms" ] && awk -v m="$seek_ms" 'BEGIN { print (m < 3500) ? 1 : 0 }')"
printf '  seek per play (ms): %s\n' "$(side 2 ours | tr '\n' ' ')"
echo "checks (last pair): $checks"
ended || true
echo "zelsms: up to $max_threads threads; ended by itself: $ends (each time started again before the next play)"
