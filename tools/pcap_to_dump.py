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

ETHERNET = 1
LINUX_SLL = 113
LINUX_SLL2 = 276
ETHERTYPE_IPV4 = 0x0800
ETHERTYPE_IPV6 = 0x86DD
VLAN_TAGS = (0x8100, 0x88A8)
UDP = 17
IPV6_FRAGMENT = 44
IPV6_OPTION_HEADERS = (0, 43, 60)  # hop-by-hop, routing, destination options
MAX_PAYLOAD = 0x7FFF  # the largest count a dump can hold

# RFC 3550's limits of a sequence number that still belongs to the numbering.
MAX_DROPOUT = 3000
MAX_MISORDER = 100

# How far timestamps and arrival times may disagree about a gap before the
# arrival times count: both this many seconds and this share of the gap.
DISAGREE_SECONDS = 2.0
DISAGREE_SHARE = 0.1
MAX_WARNINGS = 20

# The first four bytes of a classic pcap file, with the byte order they
# announce and the timestamp fraction's unit.
PCAP_MAGIC = {
    b"\xd4\xc3\xb2\xa1": ("<", 1e-6), b"\xa1\xb2\xc3\xd4": (">", 1e-6),
    b"\x4d\x3c\xb2\xa1": ("<", 1e-9), b"\xa1\xb2\x3c\x4d": (">", 1e-9),
}
PCAPNG_SECTION = 0x0A0D0D0A
PCAPNG_BYTE_ORDER = 0x1A2B3C4D
PCAPNG_INTERFACE, PCAPNG_OLD_PACKET, PCAPNG_SIMPLE_PACKET, PCAPNG_PACKET = 1, 2, 3, 6
IF_TSRESOL, IF_TSOFFSET = 9, 14
LINK_TYPES_READ = (ETHERNET, LINUX_SLL, LINUX_SLL2)


class Refused(Exception):
    """A capture this tool cannot read; the message says why."""


class Short(Exception):
    """A frame ends before the headers that say what it holds."""


Frame = collections.namedtuple("Frame", "position time link data cut")
Packet = collections.namedtuple("Packet", "position time pt seq ts ssrc payload")


def pcap_frames(data):
    """The frames of a classic pcap file; a second item tells whether the
    file ends inside a record."""
    order, unit = PCAP_MAGIC[data[:4]]
    # The upper bits of the link type word may say whether frames end in a
    # checksum; the lengths inside the frame make that moot here.
    link = struct.unpack_from(order + "I", data, 20)[0] & 0xFFFF
    if link not in LINK_TYPES_READ:
        raise Refused("holds link type %d, not Ethernet or Linux cooked frames "
                      "(capture with tcpdump -i any, or on an Ethernet interface)" % link)
    frames, at, position = [], 24, 0
    while at < len(data):
        if at + 16 > len(data):
            return frames, True
        seconds, fraction, captured, original = struct.unpack_from(order + "IIII", data, at)
        if at + 16 + captured > len(data):
            return frames, True
        position += 1
        frames.append(Frame(position, seconds + fraction * unit, link,
                            data[at + 16:at + 16 + captured], captured < original))
        at += 16 + captured
    return frames, False


def pcapng_options(body, order):
    """The options at the end of a block's body, by code (first of each)."""
    options, at = {}, 0
    while at + 4 <= len(body):
        code, length = struct.unpack_from(order + "HH", body, at)
        if code == 0:
            break
        options.setdefault(code, body[at + 4:at + 4 + length])
        at += 4 + (length + 3) // 4 * 4
    return options


def pcapng_frames(data):
    """The frames of a pcapng file: every section with its own byte order and
    interfaces, each interface with its link type, snapshot length and clock;
    blocks of other types are stepped over."""
    frames, at, position = [], 0, 0
    order, interfaces = None, []
    while at < len(data):
        if at + 12 > len(data):
            return frames, True
        if struct.unpack_from("<I", data, at)[0] == PCAPNG_SECTION:
            magic = data[at + 8:at + 12]
            order = {struct.pack("<I", PCAPNG_BYTE_ORDER): "<",
                     struct.pack(">I", PCAPNG_BYTE_ORDER): ">"}.get(magic)
            if order is None:
                raise Refused("is a pcapng capture with an unknown byte order mark")
            interfaces = []
        elif order is None:
            raise Refused("is not a pcap or pcapng capture")
        kind, length = struct.unpack_from(order + "II", data, at)
        if length < 12 or length % 4 or at + length > len(data):
            return frames, True
        body = data[at + 8:at + length - 4]
        at += length
        if kind == PCAPNG_INTERFACE and len(body) >= 8:
            link, snap = struct.unpack_from(order + "H2xI", body)
            options = pcapng_options(body[8:], order)
            unit, offset = 1e-6, 0
            if len(options.get(IF_TSRESOL, b"")) == 1:
                r = options[IF_TSRESOL][0]
                unit = 2.0 ** -(r & 0x7F) if r & 0x80 else 10.0 ** -r
            if len(options.get(IF_TSOFFSET, b"")) == 8:
                offset = struct.unpack(order + "q", options[IF_TSOFFSET])[0]
            interfaces.append((link, snap, unit, offset))
        elif kind in (PCAPNG_PACKET, PCAPNG_OLD_PACKET) and len(body) >= 20:
            if kind == PCAPNG_PACKET:
                interface, high, low, captured, original = struct.unpack_from(order + "5I", body)
            else:
                interface, _, high, low, captured, original = struct.unpack_from(order + "HH4I", body)
            if interface >= len(interfaces) or 20 + captured > len(body):
                continue
            link, _, unit, offset = interfaces[interface]
            position += 1
            frames.append(Frame(position, offset + ((high << 32) | low) * unit, link,
                                body[20:20 + captured], captured < original))
        elif kind == PCAPNG_SIMPLE_PACKET and len(body) >= 4 and interfaces:
            # No timestamp here: the packet is placed by its RTP header alone.
            link, snap, _, _ = interfaces[0]
            original = struct.unpack_from(order + "I", body)[0]
            captured = min(original, snap or original, len(body) - 4)
            position += 1
            frames.append(Frame(position, None, link, body[4:4 + captured], captured < original))
    return frames, False


def ip_start(link, frame):
    """(ethertype, offset) of the network layer in a frame of `link`."""
    if link == ETHERNET:
        head, ethertype = 14, 12
    elif link == LINUX_SLL:
        head, ethertype = 16, 14
    else:
        head, ethertype = 20, 0
    if len(frame) < head:
        raise Short
    ethertype, at = struct.unpack_from(">H", frame, ethertype)[0], head
    while ethertype in VLAN_TAGS:
        if len(frame) < at + 4:
            raise Short
        ethertype, at = struct.unpack_from(">H", frame, at + 2)[0], at + 4
    return ethertype, at


def udp(link, frame):
    """(destination port, payload) of a frame holding one whole unfragmented
    UDP datagram over IPv4 or IPv6; None for anything else. Raises Short when
    the frame ends before it can tell."""
    ethertype, at = ip_start(link, frame)
    if ethertype == ETHERTYPE_IPV4:
        if len(frame) < at + 20:
            raise Short
        if frame[at] >> 4 != 4:
            return None
        header = (frame[at] & 15) * 4
        total, fragment = struct.unpack_from(">H2xH", frame, at + 2)
        # Fragments are left out: voice packets are never large enough to be cut up.
        if frame[at + 9] != UDP or fragment & 0x3FFF or total < header + 8:
            return None
    elif ethertype == ETHERTYPE_IPV6:
        if len(frame) < at + 40:
            raise Short
        if frame[at] >> 4 != 6:
            return None
        payload_length, following = struct.unpack_from(">HB", frame, at + 4)
        total, header = 40 + payload_length, 40
        while following != UDP:
            if len(frame) < at + header + 8:
                raise Short
            if following == IPV6_FRAGMENT:
                # A fragment header with offset 0 and no more fragments
                # carries a whole datagram.
                if struct.unpack_from(">H", frame, at + header + 2)[0] & 0xFFF9:
                    return None
                size = 8
            elif following in IPV6_OPTION_HEADERS:
                size = (frame[at + header + 1] + 1) * 8
            else:
                return None
            following, header = frame[at + header], header + size
        if total < header + 8:
            return None
    else:
        return None
    # Short frames are padded to Ethernet's 60 bytes: the lengths in the IP
    # and UDP headers, not the frame's, say where the datagram ends.
    ip = frame[at:at + total]
    if len(ip) < total:
        raise Short
    dest, length = struct.unpack_from(">2xHH", ip, header)
    if length < 8 or header + length > total:
        return None
    return dest, ip[header + 8:header + length]


class Capture:
    """The UDP datagrams of a capture, and what was passed over."""

    def __init__(self, data):
        if len(data) >= 24 and data[:4] in PCAP_MAGIC:
            self.frames, self.ends_early = pcap_frames(data)
        elif len(data) >= 12 and data[:4] == struct.pack("<I", PCAPNG_SECTION):
            self.frames, self.ends_early = pcapng_frames(data)
        else:
            raise Refused("is not a pcap or pcapng capture")
        self.ports = collections.Counter()  # destination ports of the datagrams
        self.cut = 0  # frames cut short by the capture's snapshot length
        self.links = collections.Counter(f.link for f in self.frames if f.link not in LINK_TYPES_READ)

    def datagrams(self, port):
        """(position, time, payload) of every whole UDP datagram to `port`,
        in capture order."""
        for f in self.frames:
            if f.link not in LINK_TYPES_READ:
                continue
            try:
                datagram = udp(f.link, f.data)
            except Short:
                if f.cut:
                    self.cut += 1
                continue
            if datagram is not None:
                dest, payload = datagram
                self.ports[dest] += 1
                if dest == port:
                    yield f.position, f.time, payload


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
    for position, time, datagram in capture.datagrams(port):
        rtp = parse_rtp(datagram)
        if rtp is not None:
            out.append(Packet(position, time, *rtp))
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
        with open(args.capture, "rb") as f:
            capture = Capture(f.read())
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
