#!/usr/bin/env bash
# Transcoding speed against ffmpeg doing the same work: a 640x480 25 fps clip, once as
# DivX + MP3 in AVI and once as WMV2 + WMA2, to an MPEG-2 program stream. Ours goes through
# the transcoder object (trclient, no reference clock) with bIsNTSC 0 and "~MHz" 3000, so it
# pads the picture into 720x576 (no scaling) and writes MPEG-2 at 6 Mbit/s (9 max, VBV
# 112 KiB), GOP 15 with two B-frames, and MP2 at 224 kbit/s at the source's sample rate in
# a DVD program stream. ffmpeg is told exactly that (pad, the same rates, -bf 2, -g 15,
# -c:a mp2 -b:a 224k, -f dvd). Both write the output file through a buffer (trclient's 64 KiB).
# Each pairing runs REPEAT times with the same thread rule for both: default threads
# (each picks its own automatic count), and pinned to one core (taskset -c 0, and
# -threads 1 for ffmpeg). The machine may be shared, so the verdict compares CPU time (user
# + system, GNU time): the realtime factor is media seconds per CPU second; wall-clock
# factors are shown beside it. All figures are medians.
# Goal: ours at least 100% of ffmpeg's speed in every row.
# Both outputs of every run are checked with ffprobe: 720x576, 25/1, mpeg2video and mp2,
# video frames within 2 of SECONDS x 25, audio duration within 0.1 s of SECONDS; ours also
# with the two streams starting within 40 ms of each other (ffmpeg keeps the source's own
# offsets, which for the WMV clip put its audio 80 ms after the picture).
# Usage: bench/transcode/run.sh [SECONDS] [REPEAT]   (default 120 3)
# QBX_BENCH_BUILD names an existing Release build to use instead of build/bench-transcode.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-120}
repeat=${2:-3}
build=${QBX_BENCH_BUILD:-build/bench-transcode}
if [ -z "${QBX_BENCH_BUILD:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_TESTS=OFF >/dev/null
  cmake --build "$build" -j3 --target trclient QbxTranscoder qbxdshow qbxavroles qbxcodecs ZelLetterbox qbxregsvr >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/transcode_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QBX_REGISTRY=$work/registry QBX_DEBUG_LOG=$work/debug.log TMPDIR=$work
mkdir -p "$QBX_REGISTRY"
for so in platform/dshow/libqbxdshow.so platform/dshow/libqbxavroles.so outside/production/codecs/libqbxcodecs.so filters/letterbox/libZelLetterbox.so \
  transcoder/libQbxTranscoder.so; do
  "$build/platform/com/qbxregsvr" /s "$(realpath "$build/$so")"
done
cat >"$QBX_REGISTRY/HKEY_LOCAL_MACHINE.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0]
"~MHz"=dword:00000bb8

[HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\Quorvale\Transcode\File]
"bIsNTSC"=dword:00000000
REG

src="-f lavfi -i testsrc=size=640x480:rate=25:duration=$seconds -f lavfi -i sine=sample_rate=44100:duration=$seconds"
# shellcheck disable=SC2086
ffmpeg -nostdin -v error $src -c:v mpeg4 -vtag DIVX -b:v 2M -c:a libmp3lame -ac 2 "$work/clip.avi"
# shellcheck disable=SC2086
ffmpeg -nostdin -v error $src -c:v wmv2 -b:v 2M -c:a wmav2 -ac 2 -f asf "$work/clip.wmv"

# Our work, spelled out for ffmpeg.
same_work=(-vf "pad=720:576:(ow-iw)/2:(oh-ih)/2" -r 25 -c:v mpeg2video -b:v 6000k -maxrate 9000k -minrate 0
  -bufsize 1835008 -g 15 -bf 2 -c:a mp2 -b:a 224k -ac 2 -f dvd -packetsize 2048)

check() {  # FILE [STARTS]: STARTS also checks that the two streams start together
  local f=$1 starts=${2:-} v a
  v=$(ffprobe -v error -count_packets -select_streams v:0 \
    -show_entries stream=codec_name,width,height,r_frame_rate,start_time,nb_read_packets -of csv=p=0 "$f")
  a=$(ffprobe -v error -count_packets -select_streams a:0 \
    -show_entries stream=codec_name,sample_rate,start_time,nb_read_packets -of csv=p=0 "$f")
  # ffprobe's own field order: codec, width, height, rate, start, frames / codec, rate, start, frames.
  awk -v v="$v" -v a="$a" -v s="$seconds" -v starts="$starts" 'BEGIN {
    if (v == "" || a == "") { print "BAD(missing stream)"; exit }
    split(v, f, ","); split(a, g, ",")
    if (f[1] != "mpeg2video" || f[2] != 720 || f[3] != 576 || f[4] != "25/1") { print "BAD(video " v ")"; exit }
    if (g[1] != "mp2") { print "BAD(audio " a ")"; exit }
    if (f[6] < s * 25 - 2 || f[6] > s * 25 + 2) { print "BAD(" f[6] " frames)"; exit }
    adur = g[4] * 1152 / g[2]
    if (adur < s - 0.1 || adur > s + 0.1) { print "BAD(audio " adur " s)"; exit }
    d = f[5] - g[3]
    if (starts && (d > 0.040 || d < -0.040)) { print "BAD(starts " f[5] " and " g[3] ")"; exit }
    printf "ok(%d frames, %.2f s audio)", f[6], adur
  }'
}

# "CPU WALL" seconds of a command, from GNU time.
measure() { /usr/bin/time -f "%U %S %e" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-4s %-7s %14s %14s %7s %5s %-7s  %s\n" clip threads "ours cpu(wall)" "ffmpeg cpu(wall)" ratio goal verdict checks
for clip in avi wmv; do
  for pin in default one; do
    : >"$work/ours.t"
    : >"$work/theirs.t"
    checks=""
    for _ in $(seq "$repeat"); do
      rm -f "$work/ours.mpg" "$work/theirs.mpg"
      if [ "$pin" = one ]; then
        measure taskset -c 0 "$build/outside/standins/trclient/trclient" "$work/clip.$clip" "$work/ours.mpg" \
          SetClock=0 Start end Stop >>"$work/ours.t"
        measure taskset -c 0 ffmpeg -nostdin -v error -i "$work/clip.$clip" -threads 1 "${same_work[@]}" \
          -y "$work/theirs.mpg" >>"$work/theirs.t"
      else
        measure "$build/outside/standins/trclient/trclient" "$work/clip.$clip" "$work/ours.mpg" \
          SetClock=0 Start end Stop >>"$work/ours.t"
        measure ffmpeg -nostdin -v error -i "$work/clip.$clip" "${same_work[@]}" -y "$work/theirs.mpg" >>"$work/theirs.t"
      fi
      checks="ours $(check "$work/ours.mpg" starts) ffmpeg $(check "$work/theirs.mpg")"
      case $checks in *BAD*) break ;; esac
    done
    oc=$(cut -d' ' -f1 "$work/ours.t" | median); ow=$(cut -d' ' -f2 "$work/ours.t" | median)
    tc=$(cut -d' ' -f1 "$work/theirs.t" | median); tw=$(cut -d' ' -f2 "$work/theirs.t" | median)
    awk -v s="$seconds" -v oc="$oc" -v ow="$ow" -v tc="$tc" -v tw="$tw" -v c="$clip" -v p="$pin" -v k="$checks" 'BEGIN {
      r = 100 * tc / oc
      bad = k ~ /BAD/
      printf "%-4s %-7s %6.1fx(%5.1fx) %6.1fx(%5.1fx) %6.0f%% %4s%% %-7s  %s\n", c, p, s / oc, s / ow, s / tc, s / tw, r, 100,
        bad ? "invalid" : (r >= 100 ? "met" : "missed"), k }'
  done
done
echo "factors: media seconds per CPU second (per wall second); ratio = ffmpeg CPU / ours CPU"
