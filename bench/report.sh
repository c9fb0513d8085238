# Sourced by the benchmarks that hold us against a peer: the Release build they run, the
# readings taken in pairs (ours, peer, ours, peer, ...) and the verdict line.
# A verdict is the median of the pairs' own ratios: a busy moment of a shared machine
# slows both halves of one pair alike, where the ratio of each side's median would set
# readings from different moments against each other.

# bench_build [TARGET...]: sets $build and builds the targets there (none: everything).
#   QBX_BENCH_BUILD names an existing Release build made with -DQBX_BENCH=ON; without it,
#   build/rel is configured here (Release, benchmarks, no tests, no sanitizers, ccache when
#   installed). QBX_BENCH_JOBS: parallel build jobs (default 4).
bench_build() {
  build=${QBX_BENCH_BUILD:-build/rel}
  local log targets=()
  log=$(mktemp "${TMPDIR:-/tmp}/bench_build.XXXXXX")
  [ "$#" -eq 0 ] || targets=(--target "$@")
  if [ -n "${QBX_BENCH_BUILD:-}" ]; then
    local cache=$build/CMakeCache.txt
    if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" 2>/dev/null || ! grep -qx 'QBX_BENCH:BOOL=ON' "$cache" ||
      grep -qx 'QBX_SANITIZE:BOOL=ON' "$cache"; then
      echo "QBX_BENCH_BUILD=$build is not a Release build with -DQBX_BENCH=ON and without sanitizers" >&2
      exit 2
    fi
  else
    local launch=()
    command -v ccache >/dev/null && launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF -DQBX_SANITIZE=OFF \
      "${launch[@]}" >"$log" 2>&1; then
      tail -n 30 "$log" >&2
      exit 1
    fi
  fi
  if ! cmake --build "$build" -j "${QBX_BENCH_JOBS:-4}" "${targets[@]}" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    exit 1
  fi
  rm -f "$log"
}

# median V1 V2 ...: the median of the numbers (the mean of the middle two for an even
# count); nothing for no numbers.
median() {
  [ "$#" -gt 0 ] || return 0
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'
}

# pair_runs N OURS PEER: calls the shell functions OURS and PEER in turn, N times each,
#   ours first. Each sets $reading to its measure: one or more numbers, the same fields on
#   both sides. The readings go to the arrays ours_runs and peer_runs in pair order. A
#   function that sets pairs_stop=1 (a failed check, no time left) ends the runs after
#   its pair. A script whose pairs come from elsewhere (the rounds of one program, which
#   alternate the two) fills the two arrays itself.
pair_runs() {
  local n=$1 i
  ours_runs=() peer_runs=() pairs_stop=0
  for ((i = 0; i < n; i++)); do
    reading=""
    "$2"
    ours_runs+=("$reading")
    reading=""
    "$3"
    peer_runs+=("$reading")
    [ "$pairs_stop" = 0 ] || break
  done
}

# side K ours|peer: field K of each of that side's readings, one a line; a field that is
#   not a number (a reading not taken: "-") gives none.
side() {
  local -n runs=${2}_runs
  [ "${#runs[@]}" -gt 0 ] || return 0
  printf '%s\n' "${runs[@]}" | awk -v k="$1" '$k ~ /^[0-9.eE+-]+$/ && $k != "-" { print $k }'
}

# pair_ratios K ORDER: each pair's ratio of field K, ours over the peer's (ORDER
#   ours/peer) or the peer's over ours (peer/ours), one a line; a pair with a field that
#   is not a number, or a zero divisor, gives none.
pair_ratios() {
  local -n o=ours_runs p=peer_runs
  local i n=${#o[@]}
  [ "${#p[@]}" -lt "$n" ] && n=${#p[@]}
  for ((i = 0; i < n; i++)); do printf '%s|%s\n' "${o[i]}" "${p[i]}"; done | awk -F'|' -v k="$1" -v order="$2" '{
    split($1, a, " "); split($2, b, " ")
    if (a[k] !~ /^[0-9.eE+-]+$/ || b[k] !~ /^[0-9.eE+-]+$/ || a[k] == "-" || b[k] == "-") next
    n = order == "ours/peer" ? a[k] : b[k]; d = order == "ours/peer" ? b[k] : a[k]
    if (d + 0 != 0) printf "%.3f\n", n / d }'
}

# at_most A B / at_least A B: 1 when A <= B (A >= B), else 0; nothing when A is empty.
at_most() { if [ -n "$1" ]; then awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; fi; }
at_least() { if [ -n "$1" ]; then awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? 1 : 0 }'; fi; }

# verdict WHAT OURS PEER_NAME PEER RATIO GOAL_TEXT MET
#   prints one line: what, ours, the peer, the ratio, the goal and whether it is met
#   (MET 1 or 0; empty: no verdict, e.g. no reading; any other text is shown as it is).
verdict() {
  local met
  case "$7" in 1) met=met ;; 0) met="NOT met" ;; "") met="no verdict" ;; *) met=$7 ;; esac
  printf '%-22s ours %-12s %-10s %-12s ratio %-7s goal %-16s %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$met"
}

# judge WHAT UNIT PEER_NAME K ORDER CMP GOAL [CHECK]: the verdict on field K of the pairs'
#   readings: the ratio is the median of the pairs' ratios (ORDER as for pair_ratios),
#   held to GOAL by CMP (at_most or at_least); each side's own median is shown beside it
#   for reference, and the pairs' ratios below. CHECK other than "ok" (what the outputs'
#   check found) makes the verdict "invalid: CHECK". Sets $judged to the verdict's MET and
#   $judged_ratio to the ratio.
judge() {
  local what=$1 unit=$2 peer=$3 k=$4 order=$5 cmp=$6 goal=$7 check=${8:-ok}
  local ratios r met sign om pm
  ratios=$(pair_ratios "$k" "$order")
  # shellcheck disable=SC2086
  r=$(median $ratios)
  met=$("$cmp" "$r" "$goal")
  [ "$check" = ok ] || met="invalid: $check"
  [ "$cmp" = at_most ] && sign="<=" || sign=">="
  # shellcheck disable=SC2046
  om=$(median $(side "$k" ours)) pm=$(median $(side "$k" peer))
  verdict "$what" "${om:-?}$unit" "$peer" "${pm:-?}$unit" "${r:-?}" "$sign $goal $order" "$met"
  printf '  ratio per pair (%s): %s\n' "$order" "$(tr '\n' ' ' <<< "$ratios")"
  # shellcheck disable=SC2034  # for the caller
  judged=$met judged_ratio=$r
}
