#!/usr/bin/env bash
# I-frame indexing speed against plain reading from the page cache.
# Usage: bench/mpeg_index/run.sh [SIZE_MIB]   (default 1024: 1 GiB)
# Makes an MPEG-2 program stream with ffmpeg (a clip repeated up to the size), reads it
# once so it sits in the page cache, then times `cat file > /dev/null` and the index
# scan over the same file. Goal: the scan within 2x of cat.
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-1024}
build=build/bench
work=$(mktemp -d "${TMPDIR:-/tmp}/mpeg_index.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" --target mpeg_index_bench >/dev/null

clip=$work/clip.vob
file=$work/big.vob
ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -c:v mpeg2video -g 12 -b:v 8000k -maxrate 9000k -bufsize 1835k -c:a mp2 -b:a 192k -f vob "$clip"
want=$((size_mib * 1024 * 1024))
: > "$file"
while [ "$(stat -c %s "$file")" -lt "$want" ]; do cat "$clip" >> "$file"; done
truncate -s "$want" "$file"

cat "$file" > /dev/null
cat "$file" > /dev/null

# Best of three runs each, both from the page cache.
now() { date +%s.%N; }
cat_secs=
for _ in 1 2 3; do
  t0=$(now); cat "$file" > /dev/null; t1=$(now)
  cat_secs=$(awk -v a="$t0" -v b="$t1" -v best="$cat_secs" 'BEGIN { d = b - a; print (best == "" || d < best) ? d : best }')
done
cat_mbs=$(awk -v n="$want" -v s="$cat_secs" 'BEGIN { print n / 1000000 / s }')

out=
scan_mbs=0
for _ in 1 2 3; do
  run=$("$build/bench/mpeg_index/mpeg_index_bench" "$file")
  mbs=$(echo "$run" | sed -n 's/.*MB\/s \([0-9.]*\).*/\1/p')
  if awk -v a="$mbs" -v b="$scan_mbs" 'BEGIN { exit !(a > b) }'; then scan_mbs=$mbs; out=$run; fi
done

printf 'file     %d MiB\n' "$size_mib"
printf 'cat      %.3f s  %.1f MB/s\n' "$cat_secs" "$cat_mbs"
printf 'index    %s\n' "$out"
printf 'ratio    cat is %.2fx the index speed (goal: at most 2x)\n' "$(awk -v c="$cat_mbs" -v s="$scan_mbs" 'BEGIN { print c / s }')"
