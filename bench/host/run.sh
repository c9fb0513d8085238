#!/usr/bin/env bash
# The UI host against a bare QWebEngineView on the same page, offscreen:
#  - start to the first repaint after the page has loaded, both seen as the same log line
#    polled alike (goal: the host at most 1.2x the bare view);
#  - a copy-data page call from the engine's thread against a bare runJavaScript round
#    trip (goal: at most 1.5x).
# Reported: medians over the rounds (wall time; these are round trips between threads
# and processes, which CPU time would not show).
#   bench/host/run.sh [ROUNDS] [CALLS]   (default 5 rounds, 200 calls)
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
rounds=${1:-5}
calls=${2:-200}
build=${QBX_BENCH_BUILD:-build/rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF -DQBX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j3 --target QbxMedia host_bench host_bench_engine >/dev/null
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
bare_start=() bare_trip=() host_start=() host_call=() host_ui=()
value() { sed -n "s/^$1 //p" "$2" | head -1; }
for i in $(seq "$rounds"); do
  "$build/bench/host/host_bench" time "$build/bench/host/host_bench" bare "$tmp/work/menu.htm" "$calls" > "$tmp/bare"
  "$build/bench/host/host_bench" host "$tmp/prog" "$tmp/work" "$calls" > "$tmp/host"
  bare_start+=("$(value start_to_repaint_ms "$tmp/bare")") bare_trip+=("$(value roundtrip_us "$tmp/bare")")
  host_start+=("$(value start_to_repaint_ms "$tmp/host")") host_call+=("$(value copydata_us "$tmp/host")")
  host_ui+=("$(value copydata_ui_thread_us "$tmp/host")")
  printf 'round %d: bare %s ms, %s us; host %s ms, %s us (host thread %s us)\n' "$i" "${bare_start[-1]}" \
    "${bare_trip[-1]}" "${host_start[-1]}" "${host_call[-1]}" "${host_ui[-1]}"
done
bs=$(median "${bare_start[@]}") bt=$(median "${bare_trip[@]}")
hs=$(median "${host_start[@]}") hc=$(median "${host_call[@]}") hu=$(median "${host_ui[@]}")
printf 'medians of %d rounds, %d calls each\n' "$rounds" "$calls"
r=$(ratio "$hs" "$bs")
verdict "start to first repaint" "${hs}ms" "bare view" "${bs}ms" "${r:-?}x" "<= 1.2x bare" "$(at_most "$r" 1.2)"
r=$(ratio "$hc" "$bt")
verdict "copy-data page call" "${hc}us" "runJS" "${bt}us" "${r:-?}x" "<= 1.5x runJS" "$(at_most "$r" 1.5)"
printf '(the same call made on the host thread: %s us)\n' "$hu"
