# Sourced by benchmarks that hold us against a peer: medians and the verdict line.
# median V1 V2 ...: the median of the numbers (the mean of the middle two for an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'
}
# verdict WHAT OURS PEER_NAME PEER RATIO GOAL_TEXT MET(1/0/"")
#   prints one line: what, ours, the peer, the ratio, the goal and whether it is met
#   (an empty MET: no verdict, e.g. a reading of zero).
verdict() {
  local met
  case "$7" in 1) met=met ;; 0) met="NOT met" ;; *) met="no verdict" ;; esac
  printf '%-22s ours %-12s %-10s %-12s ratio %-7s goal %-16s %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$met"
}
# at_most A B / at_least A B: 1 when A <= B (A >= B), else 0; "" when A is empty.
at_most() { [ -n "$1" ] && awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }
at_least() { [ -n "$1" ] && awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? 1 : 0 }'; }
# ratio A B [DIGITS]: A / B, or "" when B is zero.
ratio() { awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (b + 0 == 0) print ""; else printf "%.*f\n", d, a / b }'; }
