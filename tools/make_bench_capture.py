#!/usr/bin/env python3
"""Writes the captures `make bench` times tools/pcap_to_dump.py on: a busy
server's capture, about 292 MB, with one G.729 call of three minutes (20 ms
packets to one UDP port) among about 210 000 other packets, and a capture
of the call's own packets alone.

    tools/make_bench_capture.py PORT BUSY.pcap CALL.pcap

The other packets are what such a server carries: full-size TCP segments and
their acknowledgements, large UDP datagrams and other calls' RTP to other
ports, some of it over IPv6, some VLAN-tagged, and some large UDP datagrams
cut into IPv4 fragments. The same arguments always write the same bytes.
Standard library only."""

import random
import struct
import sys

CALL_SECONDS = 180
PACKET_TIME = 0.020
OTHER_PACKETS = 210000
G729_PAYLOAD = 20  # two 10 ms frames
SNAP = 262144
START = 1700000000  # arrival time of the first packet, in seconds

SERVER_V4 = bytes([192, 0, 2, 10])
SERVER_V6 = bytes.fromhex("20010db8000000000000000000000010")
MAC = b"\x02\x00\x00\x00\x00\x01\x02\x00\x00\x00\x00\x02"


def ethernet(ip, ethertype, vlan=None):
    head = MAC
    if vlan is not None:
        head += struct.pack(">HH", 0x8100, vlan)
    frame = head + struct.pack(">H", ethertype) + ip
    return frame + b"\0" * max(0, 60 - len(frame))


def ipv4(source, destination, protocol, body, ident, fragment=0):
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(body), ident & 0xFFFF, fragment, 64,
                       protocol, 0, source, destination) + body


def ipv6(source, destination, following, body):
    return struct.pack(">IHBB16s16s", 6 << 28, len(body), following, 64, source, destination) + body


def udp(source_port, destination_port, payload):
    return struct.pack(">HHHH", source_port, destination_port, 8 + len(payload), 0) + payload


def tcp(source_port, destination_port, sequence, payload):
    return struct.pack(">HHIIBBHHH", source_port, destination_port, sequence, 1, 5 << 4, 0x18,
                       65535, 0, 0) + payload


class Traffic:
    """Everything but the call, drawn from one seeded generator."""

    def __init__(self, port):
        self.random = random.Random(292)
        self.pool = self.random.randbytes(1 << 20)
        self.port = port
        self.ident = 0
        self.sequence = 0

    def bytes(self, count):
        at = self.random.randrange(len(self.pool) - count)
        return self.pool[at:at + count]

    def client_v4(self):
        return bytes([198, 51, 100, self.random.randrange(1, 255)])

    def client_v6(self):
        return SERVER_V6[:15] + bytes([self.random.randrange(0x20, 0xFF)])

    def other_port(self):
        # Never the call's port; other calls use ports near it.
        port = self.random.randrange(10000, 60000)
        return port + 1 if port == self.port else port

    def frames(self):
        """The frames of one event: one packet, or the fragments of one
        datagram."""
        r = self.random
        kind = r.random()
        vlan = 20 if r.random() < 0.15 else None
        self.ident += 1
        if kind < 0.66:
            # A full-size TCP segment of a download.
            self.sequence += 1448
            body = tcp(443, 50000 + r.randrange(2000), self.sequence, self.bytes(1448))
            return [ethernet(ipv4(SERVER_V4, self.client_v4(), 6, body, self.ident), 0x0800, vlan)]
        if kind < 0.68:
            body = tcp(50000 + r.randrange(2000), 443, 1, b"")
            return [ethernet(ipv4(self.client_v4(), SERVER_V4, 6, body, self.ident), 0x0800, vlan)]
        if kind < 0.80:
            body = udp(r.randrange(1024, 65536), self.other_port(), self.bytes(r.randrange(1000, 1473)))
            return [ethernet(ipv4(self.client_v4(), SERVER_V4, 17, body, self.ident), 0x0800, vlan)]
        if kind < 0.84:
            # Another call's RTP, to another port.
            body = udp(r.randrange(10000, 60000), self.other_port(),
                       struct.pack(">BBHII", 0x80, 18, r.randrange(65536), r.randrange(1 << 32),
                                   r.randrange(1 << 32)) + self.bytes(G729_PAYLOAD))
            return [ethernet(ipv4(self.client_v4(), SERVER_V4, 17, body, self.ident), 0x0800, vlan)]
        if kind < 0.93:
            self.sequence += 1428
            body = tcp(443, 50000 + r.randrange(2000), self.sequence, self.bytes(1428))
            return [ethernet(ipv6(SERVER_V6, self.client_v6(), 6, body), 0x86DD, vlan)]
        if kind < 0.97:
            body = udp(r.randrange(1024, 65536), self.other_port(), self.bytes(r.randrange(900, 1453)))
            return [ethernet(ipv6(self.client_v6(), SERVER_V6, 17, body), 0x86DD, vlan)]
        # A large UDP datagram in IPv4 fragments of 1480 bytes.
        datagram = udp(r.randrange(1024, 65536), self.other_port(), self.bytes(r.randrange(2000, 4400)))
        source = self.client_v4()
        out = []
        for at in range(0, len(datagram), 1480):
            more = 0x2000 if at + 1480 < len(datagram) else 0
            out.append(ethernet(ipv4(source, SERVER_V4, 17, datagram[at:at + 1480], self.ident,
                                     more | at // 8), 0x0800, vlan))
        return out


def call_frames(port):
    """(time, frame) of every packet of the call."""
    out = []
    for i in range(int(CALL_SECONDS / PACKET_TIME)):
        payload = bytes((i * 7 + k * 13) & 0xFF for k in range(G729_PAYLOAD))
        rtp = struct.pack(">BBHII", 0x80, 18, (1000 + i) & 0xFFFF, 160 * i, 0x5EED0729) + payload
        ip = ipv4(bytes([203, 0, 113, 7]), SERVER_V4, 17, udp(40000, port, rtp), 0x4000 + i)
        out.append((START + 0.5 + i * PACKET_TIME, ethernet(ip, 0x0800)))
    return out


def record(time, frame):
    microseconds = round(time * 1e6)
    return struct.pack("<IIII", microseconds // 1000000, microseconds % 1000000,
                       len(frame), len(frame)) + frame


def header():
    return struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, SNAP, 1)


def write(port, busy_path, call_path):
    call = call_frames(port)
    with open(call_path, "wb") as f:
        f.write(header())
        for time, frame in call:
            f.write(record(time, frame))
    traffic = Traffic(port)
    spacing = (CALL_SECONDS + 1.0) / OTHER_PACKETS
    with open(busy_path, "wb") as f:
        f.write(header())
        written, next_call = 0, 0
        while written < OTHER_PACKETS:
            time = START + written * spacing
            while next_call < len(call) and call[next_call][0] <= time:
                f.write(record(*call[next_call]))
                next_call += 1
            for frame in traffic.frames():
                f.write(record(time, frame))
                written += 1
        for item in call[next_call:]:
            f.write(record(*item))


def main(argv):
    if len(argv) != 3:
        print("usage: make_bench_capture.py PORT BUSY.pcap CALL.pcap", file=sys.stderr)
        return 2
    write(int(argv[0]), argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
