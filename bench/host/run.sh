#!/usr/bin/env bash
# The UI host against a bare QWebEngineView on the same page: start to first repaint
# (goal: at most 1.2 x the bare view) and a copy-data page call against a bare
# runJavaScript round trip (goal: at most 1.5 x). Runs offscreen.
#   bench/host/run.sh [ROUNDS] [CALLS]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
calls=${2:-200}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target QbxMedia host_bench host_bench_engine >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The build tree's run paths find the libraries; the host takes its engine from its folder.
mkdir -p "$tmp/prog"
cp "$build/outside/host/web/QbxMedia" "$tmp/prog/"
cp "$build/bench/host/libhost_bench_engine.so" "$tmp/prog/libQbxMedia.so"
mkdir -p "$tmp/work"
cat >"$tmp/work/menu.htm" <<'HTML'
<!DOCTYPE html><html><head><style>html,body{margin:0;width:720px;height:576px;overflow:hidden;background:#2040a0}</style>
<script>function Args() { return arguments.length; }</script></head><body>Menu</body></html>
HTML
export QBX_ATOMS=$tmp/atoms TMPDIR=$tmp
for i in $(seq "$rounds"); do
  echo "round $i"
  "$build/bench/host/host_bench" time "$build/bench/host/host_bench" bare "$tmp/work/menu.htm" "$calls" | sed 's/^/  bare /'
  "$build/bench/host/host_bench" host "$tmp/prog" "$tmp/work" "$calls" | sed 's/^/  host /'
done
