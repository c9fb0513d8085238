#!/usr/bin/env bash
# The UI host against a bare QWebEngineView on the same page, offscreen:
#  - start to the first repaint after the page has loaded, both seen as the same log line
#    polled alike (goal: the host at most 1.2x the bare view);
#  - a copy-data page call from the engine's thread against a bare runJavaScript round
#    trip (goal: at most 1.5x).
# Each round runs the bare view and then the host: a pair. Wall time (these are round
# trips between threads and processes, which CPU time would not show); the ratio is the
# median of the rounds' ratios, each side's median is shown beside it.
#   bench/host/run.sh [ROUNDS] [CALLS]   (default 5 rounds, 200 calls)
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
rounds=${1:-5}
calls=${2:-200}
bench_build QbxMedia host_bench host_bench_engine
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The build tree's run paths find the libraries; the host takes its engine from its folder.
mkdir -p "$tmp/prog"
cp "$build/outside/production/host/QbxMedia" "$tmp/prog/"
cp "$build/bench/host/libhost_bench_engine.so" "$tmp/prog/libQbxMedia.so"
mkdir -p "$tmp/work"
cat >"$tmp/work/menu.htm" <<'HTML'
<!DOCTYPE html><html><head><style>html,body{margin:0;width:720px;height:576px;overflow:hidden;background:#2040a0}</style>
<script>function Args() { return arguments.length; }</script></head><body>Menu</body></html>
HTML
export QBX_ATOMS=$tmp/atoms TMPDIR=$tmp
ours_runs=() peer_runs=() host_ui=()
value() { local v; v=$(sed -n "s/^$1 //p" "$2" | head -1); echo "${v:--}"; }
for i in $(seq "$rounds"); do
  "$build/bench/host/host_bench" time "$build/bench/host/host_bench" bare "$tmp/work/menu.htm" "$calls" > "$tmp/bare"
  "$build/bench/host/host_bench" host "$tmp/prog" "$tmp/work" "$calls" > "$tmp/host"
  # Readings: start to repaint (ms), then the call (us).
  peer_runs+=("$(value start_to_repaint_ms "$tmp/bare") $(value roundtrip_us "$tmp/bare")")
  ours_runs+=("$(value start_to_repaint_ms "$tmp/host") $(value copydata_us "$tmp/host")")
  host_ui+=("$(value copydata_ui_thread_us "$tmp/host")")
  read -r bare_ms bare_us <<< "${peer_runs[-1]}"
  read -r host_ms host_us <<< "${ours_runs[-1]}"
  printf 'round %d: bare %s ms, %s us; host %s ms, %s us (host thread %s us)\n' "$i" "$bare_ms" "$bare_us" "$host_ms" \
    "$host_us" "${host_ui[-1]}"
done
printf '%d rounds, %d calls each\n' "$rounds" "$calls"
judge "start to first repaint" ms "bare view" 1 ours/peer at_most 1.2
judge "copy-data page call" us "runJS" 2 ours/peer at_most 1.5
printf '(the same call made on the host thread: %s us, median)\n' "$(median "${host_ui[@]}")"
