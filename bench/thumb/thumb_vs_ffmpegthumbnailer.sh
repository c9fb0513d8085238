#!/bin/sh
# The same 100 videos through ffmpegthumbnailer -s 128, timed per file.
# usage: thumb_vs_ffmpegthumbnailer.sh BUILD_DIR   (run thumb_bench first: it makes the videos)
set -e
dir=${THUMB_BENCH_DIR:-/tmp/thumb-bench}
out=$(mktemp -d)
start=$(date +%s%N)
for f in "$dir"/v*.mp4; do
  ffmpegthumbnailer -s 128 -i "$f" -o "$out/$(basename "$f").png" >/dev/null 2>&1
done
end=$(date +%s%N)
n=$(ls "$dir"/v*.mp4 | wc -l)
echo "ffmpegthumbnailer: $n files, $(( (end - start) / n / 1000 )) us per file"
rm -rf "$out"
"$1/bench/thumb/thumb_bench"
