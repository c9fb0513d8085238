#!/usr/bin/env bash
# Speed of the filter roles against ffmpeg doing the same work, both at their automatic
# thread counts. Goal: ours at least 80% of ffmpeg's speed.
# (a) The decode graph of a 60-second 720x576 MPEG-4 (XVID) + MP3 AVI into YV12 and PCM
#     (the transcoder's types) without a clock, against: ffmpeg -i FILE -f null - (its
#     decoders' own yuv420p, no conversion either). Our frame count must equal ffprobe's.
# (b) The MPEG encoder fed FRAMES raw 720x576 frames and their silent 48 kHz PCM through
#     the push sources, against ffmpeg with the encoder's settings: MPEG-2 at 6 Mbit/s, GOP
#     15 with two B-frames, MP2 at 224 kbit/s, a DVD program stream. Both read the same raw
#     I420 file from the page cache, and both make their silence. Both outputs are checked
#     with ffprobe: FRAMES video frames, mp2.
# The machine may be shared: the speed is CPU time (user + system, GNU time). Each case
# runs REPEAT pairs, ours then ffmpeg's; the verdict is the median of the pairs' ratios.
# Usage: bench/filters/run.sh [SECONDS] [FRAMES] [REPEAT]   (default 60 750 3)
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
seconds=${1:-60}
frames=${2:-750}
repeat=${3:-3}
bench_build filters_bench qbxdshow qbxavroles qbxcodecs qbxregsvr
work=$(mktemp -d "${TMPDIR:-/tmp}/filters_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QBX_REGISTRY=$work/registry QBX_ROOT=$work/root
for so in platform/dshow/libqbxdshow.so platform/dshow/libqbxavroles.so outside/production/codecs/libqbxcodecs.so; do
  "$build/platform/com/qbxregsvr" /s "$(realpath "$build/$so")"
done
bin=$build/bench/filters/filters_bench

cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.2f\n", $1 + $2 }'; }
packets() {  # STREAM FILE: codec and packet count of the first such stream
  ffprobe -v error -count_packets -select_streams "$1:0" -show_entries stream=codec_name,nb_read_packets \
    -of csv=p=0 "$2"
}
printf 'CPU seconds (user + system), %d pairs each, ours then ffmpeg\n' "$repeat"

clip=$work/clip.avi
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v mpeg4 -vtag XVID -q:v 4 -c:a libmp3lame -b:a 128k "$clip"
cat "$clip" >/dev/null
want=$(packets v "$clip" | cut -d, -f2)
got=$("$bin" decode "$clip" | sed -n 's/^frames //p')
check=ok
[ "$got" = "$want" ] || check="decoded $got frames, ffprobe counts $want"
ours_decode() { reading=$(cpu "$bin" decode "$clip"); }
ffmpeg_decode() { reading=$(cpu ffmpeg -nostdin -v error -i "$clip" -f null -); }
pair_runs "$repeat" ours_decode ffmpeg_decode
judge "(a) decode ${seconds}s" s ffmpeg 1 peer/ours at_least 0.8 "$check"

raw=$work/frames.yuv
"$bin" frames "$raw" "$frames"
cat "$raw" >/dev/null
ours_encode() { reading=$(cpu "$bin" encode "$raw" "$work/ours.mpg"); }
ffmpeg_encode() {
  reading=$(cpu ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i "$raw" \
    -f lavfi -i "anullsrc=r=48000:cl=stereo" -shortest -c:v mpeg2video -b:v 6000k -maxrate 9000k -minrate 0 \
    -bufsize 1835008 -g 15 -bf 2 -c:a mp2 -b:a 224k -f dvd -packetsize 2048 "$work/theirs.mpg")
}
pair_runs "$repeat" ours_encode ffmpeg_encode
check=ok
for side in ours theirs; do
  v=$(packets v "$work/$side.mpg" | cut -d, -f1,2); a=$(packets a "$work/$side.mpg" | cut -d, -f1)
  [ "$v" = "mpeg2video,$frames" ] && [ "$a" = mp2 ] || check="$side: video $v, audio $a"
done
judge "(b) encode $frames frames" s ffmpeg 1 peer/ours at_least 0.8 "$check"
echo "(a) 720x576 MPEG-4+MP3 AVI, $got frames decoded; (b) 720x576 raw frames to a PAL DVD program stream"
