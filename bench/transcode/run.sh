#!/usr/bin/env bash
# Transcoding speed as a realtime factor (media seconds per wall-clock second): a 2-minute
# 640x480 25 fps clip, once as DivX + MP3 in AVI and once as WMV2 + WMA2, to an MPEG-2
# program stream through the transcoder object (trclient, no reference clock) against
# `ffmpeg -target pal-dvd`. The transcoder runs with bIsNTSC 0 and "~MHz" 3000, so both
# write 720x576 at 25 fps. Each pair runs with the default threads and pinned to one core
# (taskset -c 0; ffmpeg -threads 1). Goal: at least ffmpeg's factor in every run.
# Each output is checked with ffprobe: 720x576 25/1 video plus audio, starting within 40 ms.
# Usage: bench/transcode/run.sh [SECONDS]   (default 120)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-120}
build=build/bench-transcode
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target trclient QbxTranscoder qbxdshow qbxcodecs ZelLetterbox qbxregsvr >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/transcode_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QBX_REGISTRY=$work/registry QBX_DEBUG_LOG=$work/debug.log TMPDIR=$work
mkdir -p "$QBX_REGISTRY"
for so in platform/dshow/libqbxdshow.so outside/codecs/libqbxcodecs.so filters/letterbox/libZelLetterbox.so \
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
ffmpeg -v error $src -c:v mpeg4 -vtag DIVX -b:v 2M -c:a libmp3lame -ac 2 "$work/clip.avi"
# shellcheck disable=SC2086
ffmpeg -v error $src -c:v wmv2 -b:v 2M -c:a wmav2 -ac 2 -f asf "$work/clip.wmv"

check() {
  local f=$1 v a
  v=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate,start_time -of csv=p=0 "$f")
  a=$(ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 "$f")
  awk -v v="$v" -v a="$a" 'BEGIN {
    split(v, f, ",")
    if (v == "" || a == "") { print "BAD missing stream"; exit }
    if (f[1] != 720 || f[2] != 576 || f[3] != "25/1") { print "BAD video " v; exit }
    d = f[4] - a
    if (d > 0.040 || d < -0.040) { print "BAD starts " f[4] " and " a; exit }
    print "ok"
  }'
}

elapsed() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

printf "%-6s %-8s %10s %10s %8s  %s\n" clip threads ours ffmpeg ratio check
for clip in avi wmv; do
  for pin in default one; do
    rm -f "$work/ours.mpg" "$work/theirs.mpg"
    if [ "$pin" = one ]; then
      ours=$(elapsed taskset -c 0 "$build/outside/trclient/trclient" "$work/clip.$clip" "$work/ours.mpg" SetClock=0 Start end Stop)
      theirs=$(elapsed taskset -c 0 ffmpeg -v error -i "$work/clip.$clip" -threads 1 -target pal-dvd -y "$work/theirs.mpg")
    else
      ours=$(elapsed "$build/outside/trclient/trclient" "$work/clip.$clip" "$work/ours.mpg" SetClock=0 Start end Stop)
      theirs=$(elapsed ffmpeg -v error -i "$work/clip.$clip" -target pal-dvd -y "$work/theirs.mpg")
    fi
    awk -v s="$seconds" -v o="$ours" -v t="$theirs" -v c="$clip" -v p="$pin" -v k="$(check "$work/ours.mpg")" \
      'BEGIN { printf "%-6s %-8s %9.1fx %9.1fx %7.0f%%  %s\n", c, p, s / o, s / t, 100 * t / o, k }'
  done
done
