#!/usr/bin/env python3
"""Writes the RTP stream sent to one UDP port of a capture as a payload dump
that voipconv reads: per packet a signed 16-bit little-endian byte count, then
the RTP payload; a count of 0 stands for a lost packet.

    tools/pcap_to_dump.py call.pcap 5004 call.dump

The capture is a classic pcap file (microsecond or nanosecond timestamps,
either byte order) or a pcapng file, as tcpdump, dumpcap and tshark write
them, of Ethernet frames (with or without VLAN tags) or Linux cooked frames
(tcpdump -i any, versions 1 and 2), carrying UDP over IPv4 or IPv6. Standard
library only.

A count of 0 lasts as long as the packet before it, so the dump keeps the
call's time by writing one lost packet per packet time that went by without a
packet of the stream:
- packets are put in order by their extended sequence number; only a true
  duplicate (same number, timestamp, payload type and payload) is dropped;
- between two packets, max(sequence gap, timestamp gap / packet time) - 1
  lost packets are written, the packet time being the stream's most common
  timestamp step between consecutive packets. A sender that sends nothing
  during pauses moves its timestamp on, so its pauses keep their length;
- a sequence number 3000 or more ahead of the highest seen, or more than 100
  behind it, starts a new numbering (a restart, or a jump) when the packet
  after it carries on from it; the gap there comes from the timestamps;
- where the timestamps claim a gap that the arrival times in the capture
  contradict by more than 2 s and more than a tenth of the gap, the arrival
  times count: a sender's timestamp jump does not become minutes of silence;
- one payload type is kept: the one that carries most of the stream's
  packets, or --payload-type. Packets of other types sent in the stream
  (telephone events, comfort noise) take their slots as lost packets;
- one stream is kept: the SSRC of the first packet (of --payload-type, when
  given), or --ssrc. Packets of other streams to the port are left out and
  counted.
A pause after the last packet sent leaves nothing in the capture to measure,
so it cannot reach the dump.
"""

import argparse
import collections
import os
import stat
import struct
import sys
import tempfile

from capture_reading import Capture, Refused

MAX_PAYLOAD = 0x7FFF  # the largest count a dump can hold

# RFC 3550's limits of a sequence number that still belongs to the numbering.
MAX_DROPOUT = 3000
MAX_MISORDER = 100

# How far timestamps and arrival times may disagree about a gap before the
# arrival times count: both this many seconds and this share of the gap.
DISAGREE_SECONDS = 2.0
DISAGREE_SHARE = 0.1
MAX_WARNINGS = 20

Packet = collections.namedtuple("Packet", "position time pt seq ts ssrc payload")


def parse_rtp(packet):
    """(payload type, sequence number, timestamp, SSRC, payload) of an RTP
    packet with its CSRC list, header extension and padding taken off; None
    for a packet that is not RTP, or is RTCP sent on the same port."""
    if len(packet) < 12 or packet[0] >> 6 != 2 or 192 <= packet[1] <= 223:
        return None
    first, second, seq, ts, ssrc = struct.unpack_from(">BBHII", packet)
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
    return second & 0x7F, seq, ts, ssrc, packet[at:end]


def warn(text):
    print("pcap_to_dump: " + text, file=sys.stderr)


class Warnings:
    """Warnings about single packets, the first MAX_WARNINGS of them printed."""

    def __init__(self):
        self.count = 0

    def __call__(self, text):
        self.count += 1
        if self.count <= MAX_WARNINGS:
            warn(text)

    def close(self):
        if self.count > MAX_WARNINGS:
            warn("%d more warnings like these" % (self.count - MAX_WARNINGS))


def stream_packets(capture, port):
    """Every RTP packet to `port`, in capture order."""
    out = []
    for d in capture.datagrams(port):
        rtp = parse_rtp(d.payload)
        if rtp is not None:
            out.append(Packet(d.position, d.time, *rtp))
    return out


def number(packets, warnings):
    """(numbering, extended sequence number, packet) of the packets of one
    stream in capture order. A number outside RFC 3550's window around the
    highest seen starts a new numbering when the packet after it carries on
    from it; a lone one far ahead is dropped, a lone one far behind is a late
    packet."""
    out, highest, numbering = [], None, 0
    for i, p in enumerate(packets):
        if highest is None:
            highest = p.seq
            out.append((numbering, highest, p))
            continue
        ahead = (p.seq - highest) & 0xFFFF
        if ahead < MAX_DROPOUT:
            highest += ahead
            out.append((numbering, highest, p))
            continue
        behind = 0x10000 - ahead
        if behind <= MAX_MISORDER:
            out.append((numbering, highest - behind, p))
            continue
        following = packets[i + 1] if i + 1 < len(packets) else None
        if following is not None and 0 < (following.seq - p.seq) & 0xFFFF <= MAX_MISORDER:
            warnings("packet %d: sequence number %d after %d, taken as a new numbering; "
                     "the gap comes from the timestamps" % (p.position, p.seq, highest & 0xFFFF))
            numbering, highest = numbering + 1, p.seq
            out.append((numbering, highest, p))
        elif ahead < 0x8000:
            warnings("packet %d: sequence number %d far ahead of %d and not followed, "
                     "dropped" % (p.position, p.seq, highest & 0xFFFF))
        else:
            out.append((numbering, highest - behind, p))
    return out


def packet_time(ordered, payload_type):
    """The stream's packet time in timestamp units, its most common step
    between consecutive packets of the kept type, and the average arrival
    spacing of those steps in seconds; None for what the capture cannot tell."""
    steps, spacing = collections.Counter(), collections.defaultdict(list)
    for (n0, e0, p0), (n1, e1, p1) in zip(ordered, ordered[1:]):
        if n0 == n1 and e1 - e0 == 1 and p0.pt == p1.pt == payload_type:
            step = (p1.ts - p0.ts) & 0xFFFFFFFF
            if 0 < step < 0x80000000:
                steps[step] += 1
                if p0.time is not None and p1.time is not None:
                    spacing[step].append(p1.time - p0.time)
    if not steps:
        return None, None
    step = steps.most_common(1)[0][0]
    # Averaged, the jitter of single packets cancels out.
    pace = sum(spacing[step]) / len(spacing[step]) if spacing[step] else None
    return step, pace if pace and pace > 0 else None


class Dump:
    """The dump as it grows, and what went into it."""

    def __init__(self):
        self.out = bytearray()
        self.written = self.lost = self.other_type = self.too_long = 0
        self.duplicates = self.reordered = self.from_timestamps = 0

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


def place(ordered, payload_type, warnings):
    """The slot of each packet in the dump, in the order of `ordered`: a
    packet's slot lies as many packet times after the last one's as the
    sequence numbers or the timestamps say, whichever says more, unless the
    arrival times say otherwise by far."""
    step, pace = packet_time(ordered, payload_type)
    slots, anchor = [], None  # anchor: (slot, packet) of the last of the kept type
    for i, (numbering, extended, p) in enumerate(ordered):
        if i == 0:
            slot = 0
        else:
            previous_numbering, previous_extended, previous = ordered[i - 1]
            last = slots[-1]
            by_timestamp = None
            # Only the kept type's timestamps tell time: a telephone event
            # keeps the timestamp of its start.
            if p.pt == payload_type and step is not None and anchor is not None:
                ahead = (p.ts - anchor[1].ts) & 0xFFFFFFFF
                if ahead < 0x80000000:
                    by_timestamp = anchor[0] + round(ahead / step)
            if numbering == previous_numbering:
                by_sequence = last + max(extended - previous_extended, 1)
                slot = max(by_sequence, by_timestamp or 0)
                # Packets that came in a burst after a stall keep the places
                # their numbers and timestamps agree on.
                check_arrival = slot > by_sequence
            else:
                by_sequence = last + 1
                slot = by_timestamp if by_timestamp is not None and by_timestamp > last else by_sequence
                check_arrival = True
            if check_arrival and pace is not None and p.time is not None and previous.time is not None:
                claimed, arrived = (slot - last) * pace, p.time - previous.time
                apart = abs(claimed - arrived)
                if apart > DISAGREE_SECONDS and apart > DISAGREE_SHARE * max(claimed, arrived):
                    by_arrival = last + max(1, round(arrived / pace))
                    warnings("packet %d: the timestamps put %.2f s before it, the arrival "
                             "times %.2f s; the arrival times are kept" % (p.position, claimed, arrived))
                    slot = by_arrival
        slots.append(slot)
        if p.pt == payload_type:
            anchor = (slot, p)
    return slots


def convert(capture, port, payload_type=None, ssrc=None, warnings=None):
    """The dump of the chosen stream to `port`; the payload type and SSRC it
    holds (None when no packet was chosen) and the packets left out, counted
    by (SSRC, payload type)."""
    warnings = warnings or Warnings()
    dump, others = Dump(), collections.Counter()
    packets = stream_packets(capture, port)
    if ssrc is None:
        ssrc = next((p.ssrc for p in packets if payload_type is None or p.pt == payload_type), None)
    chosen, seen = [], set()
    for p in packets:
        if p.ssrc != ssrc:
            others[(p.ssrc, p.pt)] += 1
        elif (p.seq, p.ts, p.pt, p.payload) in seen:
            dump.duplicates += 1
        else:
            seen.add((p.seq, p.ts, p.pt, p.payload))
            chosen.append(p)
    if payload_type is None and chosen:
        payload_type = collections.Counter(p.pt for p in chosen).most_common(1)[0][0]
    ordered = sorted(number(chosen, warnings), key=lambda e: (e[0], e[1]))
    # The dump starts with the first packet of the kept type.
    first = next((i for i, e in enumerate(ordered) if e[2].pt == payload_type), None)
    if first is None:
        for p in chosen:
            others[(p.ssrc, p.pt)] += 1
        return dump, None, None, others
    ordered = ordered[first:]
    slots = place(ordered, payload_type, warnings)
    last_position, last_slot, last_extended = 0, -1, None
    for (numbering, extended, p), slot in zip(ordered, slots):
        if p.position < last_position:
            dump.reordered += 1
        last_position = max(last_position, p.position)
        missing = slot - last_slot - 1
        if last_extended is not None and numbering == last_extended[0]:
            dump.from_timestamps += max(0, missing - (extended - last_extended[1] - 1))
        dump.lost_packets(missing)
        if p.pt == payload_type:
            dump.payload(p.payload)
        else:
            dump.other_type += 1
            dump.lost_packets(1)
        last_slot, last_extended = slot, (numbering, extended)
    return dump, payload_type, ssrc, others


def same_file(a, b):
    """Whether two paths name one file, through links too."""
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


def write_whole(path, data):
    """Writes `data` to `path` (through a symbolic link) by way of a file
    beside it, renamed at the end, so a failed run leaves no half dump."""
    target = os.path.realpath(path)
    try:
        status = os.stat(target)
        if not stat.S_ISREG(status.st_mode):
            # A device or a pipe is written into, not replaced.
            with open(target, "wb") as f:
                f.write(data)
            return
        mode = status.st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target),
                                     prefix="." + os.path.basename(target) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, mode)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(
        prog="pcap_to_dump.py",
        description="Writes the RTP stream to one UDP port of a pcap or pcapng "
                    "capture as a payload dump for voipconv.")
    parser.add_argument("capture", help="pcap or pcapng file (tcpdump -w, tshark -w)")
    parser.add_argument("port", type=int, help="UDP destination port of the stream")
    parser.add_argument("dump", help="payload dump to write (replaced)")
    parser.add_argument("--payload-type", type=int, metavar="PT",
                        help="RTP payload type to keep (default: the one most packets carry)")
    parser.add_argument("--ssrc", type=lambda s: int(s, 0),
                        help="stream to keep (default: the first, of that payload type if given)")
    args = parser.parse_args(argv)

    if same_file(args.capture, args.dump):
        warn("%s is the capture %s; give the dump another name" % (args.dump, args.capture))
        return 1
    try:
        capture = Capture(args.capture)
    except OSError as e:
        warn("cannot read %s: %s" % (args.capture, e.strerror))
        return 1
    except Refused as e:
        warn("%s %s" % (args.capture, e))
        return 1
    warnings = Warnings()
    dump, pt, ssrc, others = convert(capture, args.port, args.payload_type, args.ssrc, warnings)
    warnings.close()
    if capture.ends_early:
        warn("%s ends inside a packet; read up to there" % args.capture)
    for link, count in sorted(capture.links.items()):
        warn("%d packets of link type %d left out (read: Ethernet, Linux cooked)" % (count, link))
    if pt is None:
        wanted = "RTP stream"
        if args.payload_type is not None:
            wanted += " of payload type %d" % args.payload_type
        if args.ssrc is not None:
            wanted += " with SSRC 0x%08x" % args.ssrc
        seen = ", ".join("SSRC 0x%08x payload type %d" % k for k in sorted(others))
        ports = ", ".join(str(p) for p, _ in capture.ports.most_common(10))
        if capture.cut:
            why = " (%d packets were cut short by the capture's snapshot length; " \
                  "capture with tcpdump -s 0)" % capture.cut
        elif seen:
            why = " (seen there: %s)" % seen
        elif ports:
            why = " (UDP ports seen: %s)" % ports
        else:
            why = " (no UDP packets seen)"
        warn("no %s to UDP port %d in %s%s" % (wanted, args.port, args.capture, why))
        return 1
    if capture.cut:
        warn("%d packets cut short by the capture's snapshot length were left out "
             "(capture with tcpdump -s 0)" % capture.cut)
    try:
        write_whole(args.dump, dump.out)
    except OSError as e:
        warn("cannot write %s: %s" % (args.dump, e.strerror))
        return 1

    print("%s: SSRC 0x%08x, payload type %d: %d packets, %d lost" % (
        args.dump, ssrc, pt, dump.written, dump.lost))
    if dump.from_timestamps:
        print("  %d of the lost packets fill pauses the timestamps show" % dump.from_timestamps)
    if dump.other_type:
        print("  %d packets of other payload types written as lost" % dump.other_type)
    if dump.reordered:
        print("  %d packets put back in order" % dump.reordered)
    if dump.duplicates:
        print("  %d duplicate packets dropped" % dump.duplicates)
    if dump.too_long:
        print("  %d payloads longer than %d bytes written as lost" % (dump.too_long, MAX_PAYLOAD))
    for (source, other_pt), count in sorted(others.items()):
        print("  left out: %d packets of SSRC 0x%08x, payload type %d" % (count, source, other_pt))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
