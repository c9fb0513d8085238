#!/usr/bin/env bash
# Transcoding speed against ffmpeg doing the same work: a 640x480 25 fps clip, once as
# DivX + MP3 in AVI and once as WMV2 + WMA2, to an MPEG-2 program stream. Ours goes through
# the transcoder object (trclient, no reference clock) with bIsNTSC 0 and "~MHz" 3000, so it
# pads the picture into 720x576 (no scaling) and writes MPEG-2 at 6 Mbit/s (9 max, VBV
# 112 KiB), GOP 15 with two B-frames, and MP2 at 224 kbit/s at the source's sample rate in
# a DVD program stream. ffmpeg is told exactly that (pad, the same rates, -bf 2, -g 15,
# -c:a mp2 -b:a 224k, -f dvd). Both write the output file through a buffer (trclient's 64 KiB).
# Each row runs REPEAT pairs (ours, then ffmpeg) with the same thread rule for both: default
# threads (each picks its own automatic count), and pinned to one core (taskset -c 0, and
# -threads 1 for ffmpeg). The machine may be shared, so the verdict compares CPU time (user
# + system, GNU time): the ratio is the median of the pairs' ratios of ffmpeg's CPU time
# to ours. The realtime factors (media seconds per CPU second, per wall second beside
# them) are each side's medians, for reference.
# Goal: ours at least 100% of ffmpeg's speed in every row.
# Both outputs of every run are checked with ffprobe: 720x576, 25/1, mpeg2video and mp2,
# video frames within 2 of SECONDS x 25, audio duration within 0.1 s of SECONDS; ours also
# with the two streams starting within 40 ms of each other (ffmpeg keeps the source's own
# offsets, which for the WMV clip put its audio 80 ms after the picture).
# Usage: bench/transcode/run.sh [SECONDS] [REPEAT]   (default 120 3)
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
. bench/transcode/same_work.sh
seconds=${1:-120}
repeat=${2:-3}
bench_build trclient QbxTranscoder qbxdshow qbxavroles qbxcodecs ZelLetterbox qbxregsvr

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

# "CPU WALL" seconds of a command, from GNU time.
measure() { /usr/bin/time -f "%U %S %e" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }'; }
trclient=$build/outside/standins/trclient/trclient
ours_run() {
  rm -f "$work/ours.mpg"
  if [ "$pin" = one ]; then
    reading=$(measure taskset -c 0 "$trclient" "$work/clip.$clip" "$work/ours.mpg" SetClock=0 Start end Stop)
  else
    reading=$(measure "$trclient" "$work/clip.$clip" "$work/ours.mpg" SetClock=0 Start end Stop)
  fi
}
ffmpeg_run() {
  rm -f "$work/theirs.mpg"
  if [ "$pin" = one ]; then
    reading=$(measure taskset -c 0 ffmpeg -nostdin -v error -i "$work/clip.$clip" -threads 1 "${same_work[@]}" \
      -y "$work/theirs.mpg")
  else
    reading=$(measure ffmpeg -nostdin -v error -i "$work/clip.$clip" "${same_work[@]}" -y "$work/theirs.mpg")
  fi
  # Every pair's outputs are checked; a bad one ends the row.
  checks="ours $(check_program_stream "$work/ours.mpg" "$seconds" starts)"
  checks+=" ffmpeg $(check_program_stream "$work/theirs.mpg" "$seconds")"
  case $checks in *BAD*) pairs_stop=1 ;; esac
}

printf "%-4s %-7s %14s %14s %7s %5s %-7s  %s\n" clip threads "ours cpu(wall)" "ffmpeg cpu(wall)" ratio goal verdict checks
for clip in avi wmv; do
  for pin in default one; do
    checks=""
    pair_runs "$repeat" ours_run ffmpeg_run
    # shellcheck disable=SC2046
    oc=$(median $(side 1 ours)) ow=$(median $(side 2 ours)) tc=$(median $(side 1 peer)) tw=$(median $(side 2 peer))
    # shellcheck disable=SC2046
    r=$(median $(pair_ratios 1 peer/ours))
    awk -v s="$seconds" -v oc="$oc" -v ow="$ow" -v tc="$tc" -v tw="$tw" -v c="$clip" -v p="$pin" -v k="$checks" -v r="$r" 'BEGIN {
      bad = k ~ /BAD/
      printf "%-4s %-7s %6.1fx(%5.1fx) %6.1fx(%5.1fx) %6.0f%% %4s%% %-7s  %s\n", c, p, s / oc, s / ow, s / tc, s / tw, 100 * r, 100,
        bad ? "invalid" : (r >= 1 ? "met" : "NOT met"), k }'
    printf '     ratio per pair (ffmpeg cpu / ours): %s\n' "$(pair_ratios 1 peer/ours | tr '\n' ' ')"
  done
done
echo "factors: media seconds per CPU second (per wall second), each side's median; ratio: the median of the pairs' ffmpeg CPU / ours"
