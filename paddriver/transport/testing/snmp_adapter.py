#!/usr/bin/python3
"""A network adapter for the pad search tests, run inside a network
namespace of the test's own: answers SNMP GetRequests on UDP port 161 with a
GetResponse built by pysnmp and accepts TCP connections at the pad port.

usage: snmp_adapter.py MODE ADDRESS PAD_PORT READY_FILE
MODE: adapter (sysLocation with the adapter marker, ipAdEntAddr ADDRESS),
      twice (the same answer two times), nomarker (no marker in the
      location), foreign (ipAdEntAddr of a host outside the subnet).
Ends by itself after 60 s."""
import select
import socket
import sys
import time

from pyasn1.codec.ber import decoder, encoder
from pysnmp.proto import api

mode, address, pad_port, ready_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
v1 = api.protoModules[api.protoVersion1]

snmp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
snmp.bind(("0.0.0.0", 161))  # broadcasts reach only sockets on the wildcard
pad = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
pad.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
pad.bind((address, pad_port))
pad.listen(8)
with open(ready_file, "w") as ready:
    ready.write("ready\n")

location = "Lab rack 3" if mode == "nomarker" else "XT-MICRO-0815 lab"
reported = "198.51.100.7" if mode == "foreign" else address
accepted = []
end = time.monotonic() + 60
while time.monotonic() < end:
    readable, _, _ = select.select([snmp, pad], [], [], 0.5)
    if pad in readable:
        accepted.append(pad.accept()[0])
    if snmp in readable:
        data, sender = snmp.recvfrom(2048)
        request, _ = decoder.decode(data, asn1Spec=v1.Message())
        response = v1.apiMessage.getResponse(request)
        pdu = v1.apiMessage.getPDU(response)
        v1.apiPDU.setVarBinds(pdu, [((1, 3, 6, 1, 2, 1, 1, 6, 0), v1.OctetString(location)),
                                    ((1, 3, 6, 1, 2, 1, 4, 20, 1, 1), v1.IpAddress(reported))])
        answer = encoder.encode(response)
        for _ in range(2 if mode == "twice" else 1):
            snmp.sendto(answer, sender)
