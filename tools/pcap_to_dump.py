#!/usr/bin/env python3
"""Writes the RTP stream sent to one UDP port of a capture as a payload dump
that voipconv reads: per packet a signed 16-bit little-endian byte count, then
the RTP payload; a count of 0 stands for a lost packet.

    tools/pcap_to_dump.py call.pcap 5004 call.dump

The capture is a classic pcap file (tcpdump -w) of Ethernet frames, with or
without a VLAN tag, carrying IPv4 and UDP. Standard library only.

The dump follows the RTP sequence numbers, since a count of 0 lasts as long as
the packet it replaces:
- a gap writes one lost packet per missing number;
- a packet that is not ahead of the last one written (a duplicate, or one that
  came late, after its slot was given up as lost) is dropped;
- one payload type is kept: the first seen, or --payload-type. Packets of
  other types sent in the stream (telephone events, comfort noise) take their
  slots as lost packets;
- one stream is kept: the SSRC of the first packet of that type, or --ssrc.
  Packets of other streams to the port are left out and counted.
"""

import argparse
import collections
import struct
import sys

ETHERNET = 1
ETHERTYPE_IPV4 = 0x0800
VLAN_TAGS = (0x8100, 0x88A8)
UDP = 17
MAX_PAYLOAD = 0x7FFF  # the largest count a dump can hold

# The first four bytes of a classic pcap file (microsecond and nanosecond
# timestamps) and the byte order they announce.
PCAP_MAGIC = {
    b"\xd4\xc3\xb2\xa1": "<", b"\xa1\xb2\xc3\xd4": ">",
    b"\x4d\x3c\xb2\xa1": "<", b"\xa1\xb2\x3c\x4d": ">",
}
PCAPNG_MAGIC = b"\x0a\x0d\x0d\x0a"


class Refused(Exception):
    """A capture this tool cannot read; the message says why."""


class Capture:
    """The UDP datagrams of a classic pcap capture, and what was passed over."""

    def __init__(self, data):
        if len(data) < 24 or data[:4] not in PCAP_MAGIC:
            if data[:4] == PCAPNG_MAGIC:
                raise Refused("is a pcapng capture; write it as classic pcap first "
                              "(editcap -F pcap, or tcpdump -w)")
            raise Refused("is not a pcap capture")
        self.order = PCAP_MAGIC[data[:4]]
        # The upper bits of the link type word may say whether frames end in a
        # checksum; the lengths inside the frame make that moot here.
        link = struct.unpack_from(self.order + "I", data, 20)[0] & 0xFFFF
        if link != ETHERNET:
            raise Refused("holds link type %d, not Ethernet (capture on one "
                          "interface: tcpdump -i eth0 -w call.pcap udp)" % link)
        self.data = data
        self.ports = collections.Counter()  # destination ports of the datagrams
        self.cut = 0  # datagrams cut short by the capture's snapshot length
        self.ends_early = False

    def datagrams(self, port):
        """Yields the payload of every whole, unfragmented IPv4 UDP datagram
        to `port`, in capture order."""
        data, at = self.data, 24
        while at < len(data):
            captured = struct.unpack_from(self.order + "I", data, at + 8)[0] \
                if at + 16 <= len(data) else None
            if captured is None or at + 16 + captured > len(data):
                self.ends_early = True
                return
            frame = data[at + 16:at + 16 + captured]
            at += 16 + captured
            datagram = self.udp(frame)
            if datagram is not None:
                dest, payload = datagram
                self.ports[dest] += 1
                if dest == port:
                    yield payload

    def udp(self, frame):
        """(destination port, payload) of an Ethernet frame holding an IPv4
        UDP datagram; None for anything else."""
        if len(frame) < 14:
            return None
        ethertype, at = struct.unpack_from(">H", frame, 12)[0], 14
        while ethertype in VLAN_TAGS and len(frame) >= at + 4:
            ethertype, at = struct.unpack_from(">H", frame, at + 2)[0], at + 4
        if ethertype != ETHERTYPE_IPV4 or len(frame) < at + 20 or frame[at] >> 4 != 4:
            return None
        header = (frame[at] & 15) * 4
        total, fragment = struct.unpack_from(">H2xH", frame, at + 2)
        if frame[at + 9] != UDP or fragment & 0x3FFF or total < header + 8:
            return None  # fragments too: voice packets are never large enough to be cut up
        # Short frames are padded to Ethernet's 60 bytes: the lengths in the IP
        # and UDP headers, not the frame's, say where the datagram ends.
        ip = frame[at:at + total]
        if len(ip) < total:
            self.cut += 1
            return None
        dest, length = struct.unpack_from(">2xHH", ip, header)
        if length < 8 or header + length > total:
            return None
        return dest, ip[header + 8:header + length]


def parse_rtp(packet):
    """(payload type, sequence number, SSRC, payload) of an RTP packet with its
    CSRC list, header extension and padding taken off; None for a packet that
    is not RTP, or is RTCP sent on the same port."""
    if len(packet) < 12 or packet[0] >> 6 != 2 or 192 <= packet[1] <= 223:
        return None
    first, second, seq, _, ssrc = struct.unpack_from(">BBHII", packet)
    at = 12 + (first & 15) * 4
    if first & 0x10:
        if len(packet) < at + 4:
            return None
        at += 4 + struct.unpack_from(">H", packet, at + 2)[0] * 4
    end = len(packet)
    if first & 0x20:
        if packet[-1] == 0:
            return None
        end -= packet[-1]  # the last padding byte counts the padding, itself included
    if at > end:
        return None
    return second & 0x7F, seq, ssrc, packet[at:end]


class Dump:
    """The dump as it grows, and what went into it."""

    def __init__(self):
        self.out = bytearray()
        self.written = self.lost = self.late = self.other_type = self.too_long = 0

    def payload(self, payload):
        if len(payload) > MAX_PAYLOAD:
            self.too_long += 1
            self.lost_packets(1)
        elif not payload:
            self.lost_packets(1)
        else:
            self.out += struct.pack("<h", len(payload)) + payload
            self.written += 1

    def lost_packets(self, count):
        self.out += b"\0\0" * count
        self.lost += count


def convert(capture, port, payload_type=None, ssrc=None):
    """The dump of the chosen stream to `port`; the payload type and SSRC it
    holds (None when no packet was chosen) and the packets left out, counted
    by (SSRC, payload type)."""
    dump, last = Dump(), None
    others = collections.Counter()
    for datagram in capture.datagrams(port):
        rtp = parse_rtp(datagram)
        if rtp is None:
            continue
        pt, seq, source, payload = rtp
        if last is None:
            if (payload_type is not None and pt != payload_type) or \
                    (ssrc is not None and source != ssrc):
                others[(source, pt)] += 1
                continue
            payload_type, ssrc, last = pt, source, seq
            dump.payload(payload)
            continue
        if source != ssrc:
            others[(source, pt)] += 1
            continue
        ahead = (seq - last) & 0xFFFF
        if ahead == 0 or ahead >= 0x8000:
            dump.late += 1
            continue
        dump.lost_packets(ahead - 1)
        if pt == payload_type:
            dump.payload(payload)
        else:
            dump.other_type += 1
            dump.lost_packets(1)
        last = seq
    if last is None:
        payload_type = ssrc = None
    return dump, payload_type, ssrc, others


def warn(text):
    print("pcap_to_dump: " + text, file=sys.stderr)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="pcap_to_dump.py",
        description="Writes the RTP stream to one UDP port of a pcap capture "
                    "as a payload dump for voipconv.")
    parser.add_argument("capture", help="classic pcap file (tcpdump -w)")
    parser.add_argument("port", type=int, help="UDP destination port of the stream")
    parser.add_argument("dump", help="payload dump to write (replaced)")
    parser.add_argument("--payload-type", type=int, metavar="PT",
                        help="RTP payload type to keep (default: the first seen)")
    parser.add_argument("--ssrc", type=lambda s: int(s, 0),
                        help="stream to keep (default: the first of that payload type)")
    args = parser.parse_args(argv)

    try:
        with open(args.capture, "rb") as f:
            capture = Capture(f.read())
    except OSError as e:
        warn("cannot read %s: %s" % (args.capture, e.strerror))
        return 1
    except Refused as e:
        warn("%s %s" % (args.capture, e))
        return 1
    dump, pt, ssrc, others = convert(capture, args.port, args.payload_type, args.ssrc)
    if capture.ends_early:
        warn("%s ends inside a packet; read up to there" % args.capture)
    if capture.cut:
        warn("%d UDP packets cut short by the capture's snapshot length were "
             "left out (capture with tcpdump -s 0)" % capture.cut)
    if pt is None:
        wanted = "RTP stream"
        if args.payload_type is not None:
            wanted += " of payload type %d" % args.payload_type
        if args.ssrc is not None:
            wanted += " with SSRC 0x%08x" % args.ssrc
        seen = ", ".join("SSRC 0x%08x payload type %d" % k for k in sorted(others))
        ports = ", ".join(str(p) for p, _ in capture.ports.most_common(10))
        warn("no %s to UDP port %d in %s%s" % (
            wanted, args.port, args.capture,
            " (seen there: %s)" % seen if seen else
            " (UDP ports seen: %s)" % ports if ports else " (no UDP packets seen)"))
        return 1
    try:
        with open(args.dump, "wb") as f:
            f.write(dump.out)
    except OSError as e:
        warn("cannot write %s: %s" % (args.dump, e.strerror))
        return 1

    print("%s: SSRC 0x%08x, payload type %d: %d packets, %d lost" % (
        args.dump, ssrc, pt, dump.written, dump.lost))
    if dump.other_type:
        print("  %d packets of other payload types written as lost" % dump.other_type)
    if dump.late:
        print("  %d duplicate or late packets dropped" % dump.late)
    if dump.too_long:
        print("  %d payloads longer than %d bytes written as lost" % (dump.too_long, MAX_PAYLOAD))
    for (source, other_pt), count in sorted(others.items()):
        print("  left out: %d packets of SSRC 0x%08x, payload type %d" % (count, source, other_pt))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
