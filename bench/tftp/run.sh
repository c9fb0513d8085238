#!/usr/bin/env bash
# Boot-image fetch time: our TFTP loader against tftpd-hpa (Debian's), both serving the
# same file on loopback, fetched by the box program, curl and atftp, at 512-byte blocks
# and at blksize 1428 and 8192 (curl asks "tsize" before "blksize", atftp is told to do
# the same). Each fetch is checked against the file.
# Usage: bench/tftp/run.sh [SIZE_MIB] [RUNS]   (default 16 MiB, 5 runs)
# Measured: the wall time of a whole fetch, the two servers in turn (ours, then hpa's, RUNS
# pairs), so that a busy moment hits both halves of a pair alike; the ratio is the median
# of the pairs' ratios, each side's median is shown beside it.
# Goal: ours at least 1.2x as fast as tftpd-hpa (hpa's time / ours >= 1.2).
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
size_mib=${1:-16}
runs=${2:-5}
ours_port=${QBX_BENCH_PORT:-46969}
hpa_port=$((ours_port + 1))
bench_build tftp_loader_host box

# tftpd-hpa is only needed here. Its package starts a service on port 69 when installed;
# a policy that forbids service starts keeps it from doing so.
if ! command -v in.tftpd >/dev/null && [ ! -x /usr/sbin/in.tftpd ]; then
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
tftpd=$(command -v in.tftpd || echo /usr/sbin/in.tftpd)
clients=(box)
command -v curl >/dev/null && clients+=(curl) || echo "curl not installed: left out"
command -v atftp >/dev/null && clients+=(atftp) || echo "atftp not installed: left out"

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
"$tftpd" -L -a "127.0.0.1:$hpa_port" -u nobody -s "$work" & pids+=($!)
for port in "$ours_port" "$hpa_port"; do
  for _ in $(seq 50); do ss -Hlun "sport = :$port" | grep -q . && break; sleep 0.1; done
done

# fetch CLIENT PORT BLKSIZE: seconds for one fetch into $secs; checks the copy. Timed by
# the shell's own clock: a date process at either end would add its start-up to the fetch.
fetch() {
  local client=$1 port=$2 blk=$3 t0 t1
  rm -f "$work/out"
  t0=$EPOCHREALTIME
  case $client in
    box)
      local args=()
      [ "$blk" = 512 ] || args=(--blksize "$blk")
      "$build/outside/standins/box/box" --server 127.0.0.1 --port "$port" tftp dongle.bin "${args[@]}" --out "$work/out" > "$work/log" ;;
    curl)
      local args=(--tftp-no-options)
      [ "$blk" = 512 ] || args=(--tftp-blksize "$blk")
      curl -sS "${args[@]}" -o "$work/out" "tftp://127.0.0.1:$port/dongle.bin" ;;
    atftp)
      local args=()
      [ "$blk" = 512 ] || args=(--option "tsize 0" --option "blksize $blk")
      atftp "${args[@]}" -g -r dongle.bin -l "$work/out" 127.0.0.1 "$port" > "$work/log" 2>&1 ;;
  esac
  t1=$EPOCHREALTIME
  cmp -s "$work/dongle.bin" "$work/out" || { echo "$client: copy differs (port $port, blocks $blk)" >&2; exit 1; }
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
}

printf 'file %d MiB, %d pairs of fetches (ours, then hpa), wall time\n' "$size_mib" "$runs"
ours_fetch() { fetch "$client" "$ours_port" "$blk"; reading=$secs; }
hpa_fetch() { fetch "$client" "$hpa_port" "$blk"; reading=$secs; }
all_met=1
for client in "${clients[@]}"; do
  for blk in 512 1428 8192; do
    pair_runs "$runs" ours_fetch hpa_fetch
    judge "$client, blocks $blk" s tftpd-hpa 1 peer/ours at_least 1.2
    [ "$judged" = 1 ] || all_met=0
  done
done
echo "ratio = tftpd-hpa's time / ours; every case met: $([ "$all_met" = 1 ] && echo yes || echo no)"
