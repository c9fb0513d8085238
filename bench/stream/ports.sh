# Sourced by the zelsms benchmarks: free ports for a zelsms of their own, and its start.
# free_ports START COUNT: sets base to the first of COUNT ports free for TCP and UDP,
# trying START, START + 20, ...
port_free() { ! ss -Hantu "sport = :$1" | grep -q .; }
free_ports() {
  base=$1
  local ok="" i
  for _ in $(seq 50); do
    ok=1
    for i in $(seq 0 $(($2 - 1))); do port_free $((base + i)) || { ok=""; break; }; done
    [ -n "$ok" ] && break
    base=$((base + 20))
  done
  [ -n "$ok" ] || { echo "no free ports" >&2; exit 1; }
}
# write_settings PROGDIR: zelsms's thirteen ports from base on; the streaming port is base + 8.
write_settings() {
  cat > "$1/settings.dat" <<SETTINGS
DC_RPORT=$base,$((base + 1))
DC_APORT=$((base + 2)),$((base + 3))
DC_FLPORT=$((base + 4)),$((base + 5)),$((base + 6)),$((base + 7))
SSRV_PORT=$((base + 8))
RSRV_DPORT=$((base + 9))
RSRV_CPORT=$((base + 10))
CONS_PORT=$((base + 11))
GUI_PORT=$((base + 12))
SETTINGS
}
# wait_listening PID LOG...: waits until zelsms (PID) listens on the streaming port
#   ($ssrv_port); else says so with the end of the LOG files and ends the script.
wait_listening() {
  local pid=$1
  shift
  for _ in $(seq 100); do
    ss -Hltn "sport = :$ssrv_port" | grep -q . && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "zelsms did not listen on $ssrv_port (it needs an Ethernet adapter with an IPv4 address):" >&2
  tail -n 20 "$@" >&2 2>/dev/null || true
  exit 1
}
