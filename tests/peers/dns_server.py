#!/usr/bin/python3
"""A scripted DNS server on loopback (UDP and TCP) for the MX and SRV lookup tests.

The zone is a JSON object mapping a name to what a query for it answers:
  - a list of records, each [type, ...data], answered in list order
    whatever the query type (so an answer can carry CNAME or A records
    beside its MX records):
      ["MX", preference, "exchange.host"], ["A", "192.0.2.1"],
      ["CNAME", "target.name"], ["TXT", "text"],
      ["SRV", priority, weight, port, "target.host"]
    An empty list is an answer without records (NOERROR, no data).
  - an rcode name such as "SERVFAIL" or "REFUSED".
A name that is not in the zone is NXDOMAIN.

Usage: dns_server.py --port PORT --zone ZONE.json
Runs until it is terminated.
"""
import argparse
import json
import signal
import sys
import time

from dnslib import A, CNAME, MX, QTYPE, RCODE, RR, SRV, TXT
from dnslib.server import BaseResolver, DNSLogger, DNSServer


def make_rr(name, record):
    kind = record[0].upper()
    if kind == "MX":
        rdata = MX(record[2], int(record[1]))
    elif kind == "A":
        rdata = A(record[1])
    elif kind == "CNAME":
        rdata = CNAME(record[1])
    elif kind == "SRV":
        rdata = SRV(int(record[1]), int(record[2]), int(record[3]), record[4])
    elif kind == "TXT":
        rdata = TXT(record[1])
    else:
        raise ValueError("unsupported record type %s" % kind)
    return RR(name, getattr(QTYPE, kind), rdata=rdata, ttl=60)


class ScriptedResolver(BaseResolver):
    def __init__(self, zone):
        self.zone = {}
        for name, answer in zone.items():
            key = name.rstrip(".").lower()
            if isinstance(answer, str):
                self.zone[key] = getattr(RCODE, answer.upper())
            else:
                self.zone[key] = [make_rr(name, r) for r in answer]

    def resolve(self, request, handler):
        reply = request.reply()
        qname = str(request.q.qname).rstrip(".").lower()
        answer = self.zone.get(qname)
        if answer is None:
            reply.header.rcode = RCODE.NXDOMAIN
        elif isinstance(answer, int):
            reply.header.rcode = answer
        else:
            for rr in answer:
                reply.add_answer(rr)
        return reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--zone", required=True)
    args = parser.parse_args()
    with open(args.zone) as f:
        resolver = ScriptedResolver(json.load(f))
    logger = DNSLogger("request,reply,error", prefix=False)
    servers = [
        DNSServer(resolver, address="127.0.0.1", port=args.port, logger=logger),
        DNSServer(resolver, address="127.0.0.1", port=args.port, tcp=True, logger=logger),
    ]
    for s in servers:
        s.start_thread()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    while all(s.isAlive() for s in servers):
        time.sleep(0.2)
    return 1


if __name__ == "__main__":
    sys.exit(main())
