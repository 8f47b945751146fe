#!/bin/bash
# Runs a command on the searching side of two network namespaces of its own,
# joined by a veth pair: the searching side "vs" (192.0.2.1/24 and
# 192.0.2.4/31, default route) and the adapter side "va" (192.0.2.2/24 and
# 192.0.2.5/31). On the adapter side run tcpdump (UDP port 161, written to
# WORK/adapter.pcap) and the adapter: snmp_adapter.py in MODE, or with MODE
# "snmpd" the system's snmpd. Nothing of this reaches the host's namespace.
#
# usage: netns_search.sh WORK MODE COMMAND...
# Exit code: the command's; 77 when the namespaces or the tools are missing.
set -u
work=$1
mode=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

for tool in unshare nsenter ip tcpdump snmpd; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pysnmp' 2>/dev/null || { echo "missing python3-pysnmp4" >&2; exit 77; }

unshare -n sleep 120 & adapter=$!; pids+=("$adapter")
unshare -n sleep 120 & searcher=$!; pids+=("$searcher")
own=$(readlink /proc/self/ns/net)
# Waits below are bounded at 30 s, which a loaded machine never reaches.
for _ in $(seq 600); do
  if [ "$(readlink /proc/$adapter/ns/net 2>/dev/null)" != "$own" ] &&
     [ "$(readlink /proc/$searcher/ns/net 2>/dev/null)" != "$own" ]; then
    break
  fi
  sleep 0.05
done
[ "$(readlink /proc/$adapter/ns/net)" != "$own" ] || { echo "unshare -n failed" >&2; exit 77; }
[ "$(readlink /proc/$searcher/ns/net)" != "$own" ] || { echo "unshare -n failed" >&2; exit 77; }

ip link add vs netns "$searcher" type veth peer name va netns "$adapter" || exit 77
nsenter -t "$searcher" -n sh -c 'ip link set lo up && ip addr add 192.0.2.1/24 dev vs &&
  ip addr add 192.0.2.4/31 dev vs && ip link set vs up && ip route add default dev vs' || exit 77
nsenter -t "$adapter" -n sh -c 'ip link set lo up && ip addr add 192.0.2.2/24 dev va &&
  ip addr add 192.0.2.5/31 dev va && ip link set va up' || exit 77

nsenter -t "$adapter" -n tcpdump -i va -U -n -w "$work/adapter.pcap" udp port 161 2>"$work/tcpdump.log" &
tcpdump=$!; pids+=("$tcpdump")
for _ in $(seq 600); do grep -q "listening on" "$work/tcpdump.log" && break; sleep 0.05; done

if [ "$mode" = snmpd ]; then
  mkdir -p "$work/snmp"
  printf 'rocommunity public\nsysLocation Lab rack 3\nsysName adapter\n' >"$work/snmpd.conf"
  SNMP_PERSISTENT_DIR="$work/snmp" nsenter -t "$adapter" -n snmpd -f -Lf "$work/snmpd.log" -C \
    -m "" -c "$work/snmpd.conf" -p "$work/snmpd.pid" udp:161 &
  pids+=("$!")
  for _ in $(seq 600); do grep -q "NET-SNMP version" "$work/snmpd.log" 2>/dev/null && break; sleep 0.05; done
else
  nsenter -t "$adapter" -n /usr/bin/python3 "$here/snmp_adapter.py" "$mode" 192.0.2.2 1002 "$work/ready" &
  pids+=("$!")
  for _ in $(seq 600); do [ -e "$work/ready" ] && break; sleep 0.05; done
fi
# The links need a moment to come up.
for _ in $(seq 600); do
  nsenter -t "$searcher" -n ip link show vs | grep -q "LOWER_UP" && break
  sleep 0.05
done

nsenter -t "$searcher" -n "$@"
result=$?
sleep 0.3
kill -INT "$tcpdump" 2>/dev/null
wait "$tcpdump" 2>/dev/null
exit $result
