#!/usr/bin/env bash
# Boot-image fetch time: our TFTP loader against tftpd-hpa (Debian's), both serving the
# same file on loopback to the same client (the box program), at 512-byte blocks and at
# blksize 1428. Goal: ours at least as fast (ratio >= 1).
# Usage: bench/tftp/run.sh [SIZE_MIB] [RUNS]   (default 16 MiB, best of 5 runs)
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-16}
runs=${2:-5}
build=build/bench
ours_port=${QBX_BENCH_PORT:-46969}
hpa_port=$((ours_port + 1))

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" --target tftp_loader_host box >/dev/null

# tftpd-hpa is only needed here. Its package starts a service on port 69 when installed;
# a policy that forbids service starts keeps it from doing so.
if ! command -v in.tftpd >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  policy=/usr/sbin/policy-rc.d
  added_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    added_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends tftpd-hpa >/dev/null
  [ -n "$added_policy" ] && $sudo rm -f "$policy"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tftp_bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# tftpd-hpa drops to an unprivileged user: the file must be readable by anyone.
chmod 755 "$work"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/dongle.bin"
chmod 644 "$work/dongle.bin"

"$build/bench/tftp/tftp_loader_host" "$work" "$ours_port" & pids+=($!)
in.tftpd -L -a "127.0.0.1:$hpa_port" -u nobody -s "$work" & pids+=($!)
for port in "$ours_port" "$hpa_port"; do
  for _ in $(seq 50); do ss -Hlun "sport = :$port" | grep -q . && break; sleep 0.1; done
done

now() { date +%s.%N; }
# Seconds for one fetch from port; checks the copy. Sets $secs and $repeats.
fetch() {
  local port=$1; shift
  rm -f "$work/out"
  local t0 t1
  t0=$(now)
  "$build/outside/box/box" --server 127.0.0.1 --port "$port" tftp dongle.bin "$@" --out "$work/out" > "$work/log"
  t1=$(now)
  cmp -s "$work/dongle.bin" "$work/out" || { echo "copy differs (port $port)" >&2; exit 1; }
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  repeats=$(sed -n 's/^repeats: //p' "$work/log")
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

printf 'file %d MiB, best of %d fetches each, the two servers in turn\n' "$size_mib" "$runs"
printf '%-14s %10s %10s %8s %14s\n' "blocks" "ours s" "hpa s" "ratio" "repeats o/h"
for blk in 512 1428; do
  args=()
  [ "$blk" = 512 ] || args=(--blksize "$blk")
  ours="" hpa=""
  for _ in $(seq "$runs"); do
    fetch "$ours_port" "${args[@]}"; ours=$(min "$ours" "$secs"); ours_rep=$repeats
    fetch "$hpa_port" "${args[@]}"; hpa=$(min "$hpa" "$secs"); hpa_rep=$repeats
  done
  ratio=$(awk -v o="$ours" -v h="$hpa" 'BEGIN { printf "%.2f", h / o }')
  printf '%-14s %10.3f %10.3f %8s %14s\n' "$blk" "$ours" "$hpa" "$ratio" "$ours_rep/$hpa_rep"
done
echo "ratio = hpa time / our time (goal: >= 1); timings on a busy machine vary widely"
