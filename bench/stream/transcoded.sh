#!/usr/bin/env bash
# A box playing a transcoded file: zelsms's CPU time per minute of media against ffmpeg
# making the same stream in real time: ffmpeg -re -i clip.avi told to do the transcoder's
# work (the letterbox's pad to 720x576, MPEG-2 at 6 Mbit/s, GOP 15 with two B-frames, MP2
# at 224 kbit/s, a DVD program stream) into /dev/null. The same thread rule for both: each
# codec picks its own automatic thread count (zelsms's libav codecs run with thread_count 0,
# ffmpeg without -threads).
# Goal: at most 1.3 times ffmpeg's CPU time.
# Also the time from the seek request to the first data. Goal: under 3.5 s.
# Each side runs REPEAT times; the figures are medians.
# Usage: bench/stream/transcoded.sh [SECONDS] [REPEAT]   (default 60 3: a 720x576 MPEG-4/MP3 AVI)
# Needs libQbxTranscoder.so in the program folder and an Ethernet adapter with IPv4.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
repeat=${2:-3}
build=build/bench-stream-transcoded
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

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

. bench/stream/ports.sh
free_ports "${QBX_BENCH_PORT:-47400}" 13
write_settings "$prog"
ssrv_port=$((base + 8))

clip=$work/clip.avi
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t "$seconds" -c:v mpeg4 -b:v 4M -c:a libmp3lame -b:a 192k -f avi "$clip"

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

(cd "$prog" && exec "$prog/zelsms") > "$state/out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do ss -Hltn "sport = :$ssrv_port" | grep -q . && break; sleep 0.1; done
ss -Hltn "sport = :$ssrv_port" | grep -q . || { echo "zelsms did not listen" >&2; tail "$state/debug.log" >&2 || true; exit 1; }

same_work=(-vf "pad=720:576:(ow-iw)/2:(oh-ih)/2" -r 25 -c:v mpeg2video -b:v 6000k -maxrate 9000k -minrate 0
  -bufsize 1835008 -g 15 -bf 2 -c:a mp2 -b:a 224k -ac 2 -f dvd -packetsize 2048)
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$work/ours"; : >"$work/theirs"; : >"$work/seek"
max_threads=0
for _ in $(seq "$repeat"); do
  before=$(cpu "$server_pid")
  seek_at=""
  first_data=""
  while IFS= read -r line; do
    now=$(date +%s.%N)
    case $line in
      SEEK*) seek_at=$now ;;
      READ*) [ -z "$first_data" ] && first_data=$now ;;
      bytes:*) echo "$line" ;;
    esac
    t=$(awk '/^Threads:/{print $2}' "/proc/$server_pid/status" 2>/dev/null || echo 0)
    [ "${t:-0}" -gt "$max_threads" ] && max_threads=$t
  done < <("$prog/box" --server 127.0.0.1 --port "$ssrv_port" play "$clip" --seek 0)
  after=$(cpu "$server_pid")
  awk -v a="$before" -v b="$after" -v hz="$hz" -v s="$seconds" 'BEGIN{printf "%.2f\n", (b - a) / hz / (s / 60)}' >>"$work/ours"
  awk -v a="$seek_at" -v b="$first_data" 'BEGIN{printf "%.0f\n", (b - a) * 1000}' >>"$work/seek"
  # ffmpeg's user and system time, as GNU time reports them; its own thread count.
  /usr/bin/time -f "%U %S" ffmpeg -nostdin -v error -re -i "$clip" "${same_work[@]}" -y /dev/null \
    2>&1 </dev/null >/dev/null | tail -n 1 | awk -v s="$seconds" '{printf "%.2f\n", ($1 + $2) / (s / 60)}' >>"$work/theirs"
done
ours=$(median <"$work/ours")
theirs=$(median <"$work/theirs")
seek_ms=$(median <"$work/seek")

echo "zelsms: $ours CPU s per media minute (up to $max_threads threads; runs: $(tr '\n' ' ' <"$work/ours"))"
echo "ffmpeg -re, the same work, automatic threads: $theirs CPU s per media minute (runs: $(tr '\n' ' ' <"$work/theirs"))"
awk -v o="$ours" -v t="$theirs" 'BEGIN{if (t <= 0) { print "ffmpeg used no measurable time: no ratio"; exit }
  r = o / t; printf "ours %.2f, ffmpeg %.2f, ratio %.2f (goal at most 1.30): %s\n", o, t, r, r <= 1.3 ? "met" : "missed"}'
echo "seek to first data: $seek_ms ms, median of $repeat (goal under 3500): $(awk -v m="$seek_ms" 'BEGIN{print m < 3500 ? "met" : "missed"}')"
