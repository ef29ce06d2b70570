"""Picking the call's streams: the RTP packets sent to one port, grouped into
streams, and the streams that make the call. Standard library only."""

import collections
import struct

from capture_reading import counted
from rtp_numbering import MAX_MISORDER
from rtp_placing import Filed, place_call, span_of

Packet = collections.namedtuple("Packet", "position time source destination pt seq ts ssrc marker payload")

# How far two streams may overlap in time and still follow one another: a
# packet or two of the earlier one arriving after the first of the next.
OVERLAP_SECONDS = 0.2

SSRCS = {}

# Why a source whose datagrams merely look like RTP is left out.
NOT_A_STREAM = "not a stream: no two packets close in sequence"

# Names of the payload types of RTP/AVP (RFC 3551) that can turn up in a call,
# and those of speech that no keyword of voipconv converts.
STATIC_NAMES = {0: "PCMU", 3: "GSM", 4: "G.723.1", 8: "PCMA", 9: "G.722", 13: "comfort noise", 18: "G.729"}
UNCONVERTED_TYPES = (0, 8)


def parse_rtp(datagram):
    """The `Packet` a datagram carries, with its CSRC list, header extension
    and padding taken off; None for a datagram that is not RTP, or is RTCP
    sent on the same port."""
    data = datagram.payload
    if len(data) < 12 or data[0] >> 6 != 2 or is_rtcp(datagram):
        return None
    first, second, seq, ts, ssrc = struct.unpack_from(">BBHII", data)
    ssrc = SSRCS.setdefault(ssrc, ssrc)  # one object for a stream's many packets
    at = 12 + (first & 15) * 4
    if first & 0x10:
        if len(data) < at + 4:
            return None
        at += 4 + struct.unpack_from(">H", data, at + 2)[0] * 4
    end = len(data) - (data[-1] if first & 0x20 else 0)  # the last padding byte counts the padding, itself included
    if first & 0x20 and data[-1] == 0 or at > end:
        return None
    return Packet(datagram.position, datagram.time, datagram.source, datagram.destination,
                  second & 0x7F, seq, ts, ssrc, bool(second & 0x80), bytes(data[at:end]))


def is_rtcp(datagram):
    """Whether a datagram is RTCP, which may share the port with RTP."""
    data = datagram.payload
    return len(data) >= 4 and data[0] >> 6 == 2 and 192 <= data[1] <= 223


def endpoint_text(endpoint):
    return ("[%s]:%d" if ":" in endpoint[0] else "%s:%d") % endpoint


def payload_type_text(pt):
    return "payload type %d" % pt + (" (%s)" % STATIC_NAMES[pt] if pt in STATIC_NAMES else "")


class Stream:
    """The packets of one source: one SSRC from one address and port to one
    address and port, in capture order."""

    def __init__(self, key):
        self.source, self.destination, self.ssrc = key
        self.packets = []
        self.why_left_out = None  # None while kept
        self.pause_before = None  # seconds from the stream kept before, once joined
        # The packets left out where a stream with more packets sent at the
        # same moments, and its SSRC; the turns it takes in the call.
        self.cut, self.cut_for, self.turns = 0, None, []
        self.written = None  # (first, last) arrival time of its packets written, as placed
        self.call_type = None  # the call's payload type, once chosen
        self.placings = {}  # the stream's segments placed, by payload type and clock
        self.spanned = self.counted = (False, None), (None, None)  # (call's type, span), (packets, types) as counted
        self.filed = Filed(self.packets)  # which of its records stand where their times put them

    def in_place(self):
        """The arrival times of its packets in place (on the lines of its
        numberings that have one, of all where none has) and of other types;
        None before the call's payload type is chosen."""
        if self.call_type is None:
            return None
        segments, _ = place_call([self], self.call_type)
        placed = [s for s in segments if s.steady] or segments
        return [p.time for p in self.packets if p.pt != self.call_type and p.time is not None] + [
            t for s in placed for t, here in zip(s.times, s.in_place) if here and t is not None]

    @property
    def types(self):
        if self.counted[0] != len(self.packets):
            self.counted = len(self.packets), collections.Counter(p.pt for p in self.packets)
        return self.counted[1]

    @property
    def payload_type(self):
        return self.types.most_common(1)[0][0]

    def times(self):
        return [p.time for p in self.packets if p.time is not None]

    def span(self):
        """(first, last) arrival time of its packets in place, or capture
        positions where the capture keeps no times: a record its clocks
        place elsewhere does not stretch it."""
        if self.spanned[0] != self.call_type:
            self.spanned = self.call_type, span_of(self.in_place() or []) or span_of(self.times()) or \
                (self.packets[0].position, self.packets[-1].position)
        return self.spanned[1]

    def in_sequence(self):
        """Whether two of its packets lie close together in one numbering
        (MAX_MISORDER), as a real sender's do; a lone datagram that looks
        like RTP does not."""
        numbers = sorted({p.seq for p in self.packets})
        pairs = zip(numbers, numbers[1:] + numbers[:1])
        return len(numbers) > 1 and any((b - a) & 0xFFFF <= MAX_MISORDER for a, b in pairs)

    def describe(self, origin):
        first, last = self.written or self.span()
        when = "packets %d to %d of the capture" % (first, last) if not self.times() else \
            "%.2f to %.2f s" % (first - origin, last - origin) if origin is not None else ""
        others = ", ".join("%d of payload type %d" % (n, pt) for pt, n in sorted(self.types.items())
                           if pt != self.payload_type)
        return "%s -> %s SSRC 0x%08x, %s, %s%s, %s" % (
            endpoint_text(self.source), endpoint_text(self.destination), self.ssrc,
            payload_type_text(self.payload_type), counted(len(self.packets), "packet"),
            " (%s)" % others if others else "", when)


def streams_of(packets):
    """The streams the packets belong to, in the order of their first packet,
    each in the order its packets arrived, so that the order of the records
    in the file changes nothing."""
    if all(p.time is not None for p in packets):
        packets = sorted(packets, key=lambda p: p.time)
    streams, every = {}, Filed(packets)
    for p in packets:
        if (key := (p.source, p.destination, p.ssrc)) not in streams:
            streams[key] = Stream(key)
            streams[key].filed.wider = every
        streams[key].packets.append(p)
    return list(streams.values())


class SeveralAddresses(Exception):
    """Streams reach the port at more than one address: both ends of a call
    use the same port number, and the port alone does not say which."""

    def __init__(self, by_address):
        super().__init__()
        self.by_address = by_address


def overlap(a, b):
    """How long two streams overlap in time (seconds to the microsecond a
    capture keeps, or capture positions)."""
    (a0, a1), (b0, b1) = a.span(), b.span()
    return round(min(a1, b1) - max(a0, b0), 6)


def choose_call(streams, payload_type=None, ssrc=None, address=None):
    """The streams that make the call, in time order, and its payload type
    (by default the one most packets carry of those voipconv converts, where
    there are such); every other stream gets the reason it was left out in
    `why_left_out`. A call is the streams that carry the payload type, taking
    turns by their packets (rtp_timeline).
    `ssrc` is the SSRCs asked for. Raises SeveralAddresses when streams reach
    the port at more than one address and `address` picks none."""
    candidates = []
    for s in streams:
        if address is not None and s.destination[0] != address:
            s.why_left_out = "sent to another address"
        elif ssrc is not None and s.ssrc not in ssrc:
            s.why_left_out = "another SSRC than the one asked for"
        elif ssrc is None and not s.in_sequence():
            s.why_left_out = NOT_A_STREAM
        else:
            candidates.append(s)
    # Both ends of a call sending to one port number: streams to two
    # addresses at once. Streams that follow one another are one call.
    if address is None and any(a.destination[0] != b.destination[0] and overlap(a, b) > (
            OVERLAP_SECONDS if a.packets[0].time is not None else 0) for a in candidates for b in candidates):
        by_address = {}
        for s in candidates:
            by_address.setdefault(s.destination[0], []).append(s)
        raise SeveralAddresses(by_address)
    counts = sum((s.types for s in candidates), collections.Counter())
    if payload_type is None:
        payload_type = max(counts, key=lambda pt: (pt not in UNCONVERTED_TYPES, counts[pt]), default=None)
    carrying = []
    for s in candidates:
        if payload_type not in s.types:
            s.why_left_out = "no packet of %s" % payload_type_text(payload_type)
        else:
            carrying.append(s)
            s.call_type = payload_type
    return sorted(carrying, key=lambda s: s.span()[0]), payload_type
