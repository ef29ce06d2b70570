"""The call's timeline: the payloads of the call's streams in order, and
between them as many lost packets as the time that went by without one
holds. Standard library only.

A lost packet in a dump lasts as long as the packet received before it, so
each stretch without packets is counted in the duration of the packet before
it. A packet's duration is the timestamp step to the next packet where
nothing is missing and no talkspurt starts, or, before a gap, that of packets
like it."""

import bisect
import collections
import statistics

# RFC 3550's limits of a sequence number that still belongs to the numbering.
MAX_DROPOUT = 3000
MAX_MISORDER = 100

# How far timestamps and arrival times may disagree about a gap before the
# arrival times count: both this many seconds and this share of the gap.
DISAGREE_SECONDS = 2.0
DISAGREE_SHARE = 0.1
# A gap in the arrival times longer than this that the timestamps do not
# show is a step of the capture's clock (an NTP step, a resumed machine), not
# time that went by in the call.
CLOCK_STEP_SECONDS = 3600.0
# How many packets either side of a restart or a change of stream place it in
# time: the median of their arrival times against their timestamps, so the
# jitter of single packets cancels out.
ORIGIN_PACKETS = 50
# A step between packets that stands for a packet's duration comes back: at
# least this many times, or this share of the steps measured.
COMMON_STEP_TIMES = 2
COMMON_STEP_SHARE = 0.05
# How much longer a step may claim than the arrival times show and still be
# a packet's duration.
STEP_JITTER_SECONDS = 0.1
# How many packets' worth of rounding may be carried from gap to gap.
MAX_CARRIED = 10
# RTP clock rates a measured clock is taken for when it lies this close.
CLOCK_RATES = (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 90000)
CLOCK_SNAP = 0.04
# Payload types of RTP/AVP whose clock runs at 8 kHz.
STATIC_8K_TYPES = (0, 3, 4, 8, 9, 13, 15, 18)

# A packet to write and its duration in timestamp units (None where nothing
# tells it).
Payload = collections.namedtuple("Payload", "packet duration")
# `count` lost packets, each as long as the packet before them, whose
# duration is `duration`; `ts` timestamp units in all.
Lost = collections.namedtuple("Lost", "count ts duration")


def signed32(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value >= 0x80000000 else value


def frames_duration(pt, payload):
    """The timestamp units a packet of a static payload type lasts as the
    converter decodes it, from its frames; None where its size says nothing,
    and for a G.729 silence descriptor alone, which lasts as long as the
    packet before it."""
    n = len(payload)
    if pt == 3 and n >= 33:
        return 160 * (n // 33)
    if pt == 18 and n >= 10:
        # A silence descriptor after speech frames is one frame more.
        return 80 * (n // 10 + (1 if n % 10 == 2 else 0))
    if pt == 4 and n > 0:
        frames, at = 0, 0
        while at < n:
            at += (24, 20, 4, 1)[payload[at] & 3]
            if at > n:
                break
            frames += 1
        return 240 * frames or None
    return None


def number(packets, warn):
    """(numbering, extended sequence number, packet) of the packets of one
    stream in capture order. A number outside RFC 3550's window around the
    highest seen starts a new numbering when the packet after it carries on
    from it. A lone one far ahead is dropped; a lone one far behind is a late
    packet where its place lies within the numbering seen, and is dropped
    where it would lie before the numbering's first packet."""
    out, highest, lowest, numbering = [], None, None, 0
    for i, p in enumerate(packets):
        if highest is None:
            highest = lowest = p.seq
            out.append((numbering, highest, p))
            continue
        ahead = (p.seq - highest) & 0xFFFF
        if ahead < MAX_DROPOUT:
            highest += ahead
            out.append((numbering, highest, p))
            continue
        behind = 0x10000 - ahead
        if behind <= MAX_MISORDER:
            lowest = min(lowest, highest - behind)
            out.append((numbering, highest - behind, p))
            continue
        following = packets[i + 1] if i + 1 < len(packets) else None
        if following is not None and 0 < (following.seq - p.seq) & 0xFFFF <= MAX_MISORDER:
            warn("packet %d: sequence number %d after %d, taken as a new numbering"
                 % (p.position, p.seq, highest & 0xFFFF))
            numbering, highest, lowest = numbering + 1, p.seq, p.seq
            out.append((numbering, highest, p))
        elif ahead < 0x8000:
            warn("packet %d: sequence number %d far ahead of %d and not followed, dropped"
                 % (p.position, p.seq, highest & 0xFFFF))
        elif highest - behind >= lowest:
            out.append((numbering, highest - behind, p))
        else:
            warn("packet %d: sequence number %d far behind %d, before the first of its numbering, "
                 "and not followed, dropped" % (p.position, p.seq, highest & 0xFFFF))
    return out


class Segment:
    """The packets of one stream and one numbering, in sequence order: those
    of the call's payload type (`kept`, with their extended numbers and
    timestamps counted on from the first) and the extended numbers of the
    others, which are no losses."""

    def __init__(self, stream):
        self.stream = stream
        self.kept, self.numbers, self.unwrapped = [], [], []
        self.other_numbers = []

    def add(self, extended, packet, payload_type):
        if packet.pt != payload_type:
            self.other_numbers.append(extended)
            return
        if self.kept:
            self.unwrapped.append(self.unwrapped[-1] + signed32(packet.ts - self.kept[-1].ts))
        else:
            self.unwrapped.append(0)
        self.kept.append(packet)
        self.numbers.append(extended)

    def others_between(self, low, high):
        # The numbers come in order, so the count is a matter of two searches.
        return max(0, bisect.bisect_left(self.other_numbers, high) - bisect.bisect_right(self.other_numbers, low))


def segments_of(stream, payload_type, warn, stats):
    """The stream's segments: duplicates dropped, packets put in order."""
    seen, unique = set(), []
    for p in stream.packets:
        key = (p.seq, p.ts, p.pt, p.payload)
        if key in seen:
            stats["duplicates"] += 1
        else:
            seen.add(key)
            unique.append(p)
    ordered = sorted(number(unique, warn), key=lambda e: (e[0], e[1]))
    last_position = 0
    for _, _, p in ordered:
        if p.position < last_position:
            stats["reordered"] += 1
        last_position = max(last_position, p.position)
    segments = {}
    for numbering, extended, p in ordered:
        if numbering not in segments:
            segments[numbering] = Segment(stream)
        segments[numbering].add(extended, p, payload_type)
    return [s for _, s in sorted(segments.items()) if s.kept]


def clean_steps(segment, pace):
    """(index, step) for each packet of the segment followed by the next with
    nothing missing between them and no talkspurt starting, where the arrival
    times do not belie the step (a sender's timestamp jump)."""
    out = []
    for i in range(len(segment.kept) - 1):
        a, b = segment.numbers[i], segment.numbers[i + 1]
        if b - a - 1 != segment.others_between(a, b) or segment.kept[i + 1].marker:
            continue
        step = segment.unwrapped[i + 1] - segment.unwrapped[i]
        if step <= 0:
            continue
        first, second = segment.kept[i].time, segment.kept[i + 1].time
        if pace is not None and first is not None and second is not None and \
                step * pace - (second - first) > max(STEP_JITTER_SECONDS, step * pace / 2):
            continue
        out.append((i, step))
    return out


def seconds_per_unit(segments, payload_type):
    """The RTP clock of the call in seconds per timestamp unit: 8 kHz for the
    static types that run on it, else measured from the arrival times over
    ten packets at a time and taken for a usual clock rate near it; None
    where the capture keeps no arrival times."""
    if payload_type in STATIC_8K_TYPES:
        return 1 / 8000
    ratios = []
    for s in segments:
        for i in range(len(s.kept) - 10):
            j = i + 10
            a, b = s.kept[i], s.kept[j]
            units = s.unwrapped[j] - s.unwrapped[i]
            if a.time is not None and b.time is not None and units > 0 and b.time > a.time:
                ratios.append((b.time - a.time) / units)
    if not ratios:
        return None
    measured = 1 / statistics.median(ratios)
    nearest = min(CLOCK_RATES, key=lambda r: abs(measured / r - 1))
    return 1 / nearest if abs(measured / nearest - 1) <= CLOCK_SNAP else 1 / measured


def durations(segments, payload_type, pace):
    """Each kept packet's duration in timestamp units, segment by segment;
    None where nothing tells it."""
    steps = {}
    counted = collections.Counter()
    for k, s in enumerate(segments):
        for i, step in clean_steps(s, pace):
            steps[(k, i)] = step
            counted[step] += 1
    total = sum(counted.values())
    common = {step for step, n in counted.items()
              if n >= COMMON_STEP_TIMES and n >= COMMON_STEP_SHARE * total}
    if not common and counted:
        common = {counted.most_common(1)[0][0]}
    by_size = collections.defaultdict(collections.Counter)
    for (k, i), step in steps.items():
        if step in common:
            by_size[len(segments[k].kept[i].payload)][step] += 1
    usual = max(common, key=lambda step: counted[step]) if common else None
    # The static types' frames say how long a packet lasts where no step
    # does, in the units the stream's own steps show for them.
    scales = [step / frames_duration(payload_type, segments[k].kept[i].payload)
              for (k, i), step in steps.items()
              if step in common and frames_duration(payload_type, segments[k].kept[i].payload)]
    frame_scale = statistics.median(scales) if scales else 1

    out = []
    for k, s in enumerate(segments):
        measured = [steps.get((k, i)) if steps.get((k, i)) in common else None
                    for i in range(len(s.kept))]
        # The nearest measured duration before and after each packet.
        before_of, after_of, last = [], [None] * len(measured), None
        for m in measured:
            before_of.append(last)
            last = m if m is not None else last
        last = None
        for i in range(len(measured) - 1, -1, -1):
            after_of[i] = last
            last = measured[i] if measured[i] is not None else last
        own = []
        for i, p in enumerate(s.kept):
            if measured[i] is not None:
                own.append(measured[i])
                continue
            frames = frames_duration(payload_type, p.payload)
            if frames is not None:
                own.append(round(frames * frame_scale))
                continue
            if payload_type == 18 and len(p.payload) == 2:
                # A G.729 silence descriptor alone lasts as long as the packet before it.
                own.append(own[-1] if own else (out[-1][-1] if out and out[-1] else None))
                continue
            before, after = before_of[i], after_of[i]
            sizes = by_size.get(len(p.payload))
            if before is not None and before == after:
                own.append(before)
            elif sizes and len(sizes) == 1:
                own.append(next(iter(sizes)))
            else:
                own.append(before or after or usual)
        out.append(own)
    return out


def origin(segment, pace, first):
    """The arrival time of timestamp 0 of the segment (counted from its first
    kept packet), from the median over the ORIGIN_PACKETS at its start or its
    end; None without arrival times."""
    indices = range(min(ORIGIN_PACKETS, len(segment.kept))) if first else \
        range(max(0, len(segment.kept) - ORIGIN_PACKETS), len(segment.kept))
    offsets = [segment.kept[i].time - segment.unwrapped[i] * pace
               for i in indices if segment.kept[i].time is not None]
    return statistics.median(offsets) if offsets else None


class Timeline:
    """The events of the call's dump, and what was counted on the way."""

    def __init__(self, streams, payload_type, warn):
        self.warn = warn
        self.stats = collections.Counter()
        self.other_types = collections.Counter()
        self.segments = []
        for s in streams:
            for p in s.packets:
                if p.pt != payload_type:
                    self.other_types[p.pt] += 1
            self.segments += segments_of(s, payload_type, warn, self.stats)
        self.payload_type = payload_type
        self.pace = seconds_per_unit(self.segments, payload_type)
        self.durations = durations(self.segments, payload_type, self.pace)
        self.carried = 0

    def events(self):
        """Payload and Lost events in the order the dump holds them."""
        previous = None  # (segment index, packet index)
        for k, s in enumerate(self.segments):
            for i, p in enumerate(s.kept):
                if previous is not None:
                    duration = self.durations[previous[0]][previous[1]]
                    count, units = self.lost_between(previous, (k, i), duration)
                    if count > 0:
                        self.stats["lost"] += count
                        yield Lost(count, units, duration)
                yield Payload(p, self.durations[k][i])
                self.stats["written"] += 1
                previous = (k, i)

    def lost_between(self, a, b, duration):
        """(lost packets, timestamp units they stand for) between two kept
        packets. Where the time without packets is known, the part of a packet
        that rounding leaves over is carried to the next gap, so the call's
        time is kept within half a packet however many gaps it has."""
        (ka, ia), (kb, ib) = a, b
        if ka == kb:
            units, by_sequence = self.gap_in_segment(self.segments[ka], ia, ib, duration)
        else:
            units, by_sequence = self.gap_between_segments(self.segments[ka], self.segments[kb], duration)
        if units is None or not duration:
            self.carried = 0
            return by_sequence, by_sequence * (duration or 0)
        wanted = units + self.carried
        count = max(0, round(wanted / duration))
        self.carried = max(-MAX_CARRIED * duration, min(MAX_CARRIED * duration, wanted - count * duration))
        if count > by_sequence:
            self.stats["from_timestamps"] += count - by_sequence
        return count, max(0, units)

    def gap_in_segment(self, s, ia, ib, duration):
        """(timestamp units without packets, or None where the timestamps
        cannot tell, and the packets the sequence numbers say are missing)."""
        pa, pb = s.kept[ia], s.kept[ib]
        by_sequence = max(0, s.numbers[ib] - s.numbers[ia] - 1
                          - s.others_between(s.numbers[ia], s.numbers[ib]))
        units = s.unwrapped[ib] - s.unwrapped[ia]
        if duration is None or units <= 0:
            return None, by_sequence
        if self.pace is not None and pa.time is not None and pb.time is not None:
            claimed, arrived = units * self.pace, pb.time - pa.time
            # A late packet arrives before the one it follows; a pause the
            # timestamps show that ends before it began is a clock that stepped back.
            stepped = arrived - claimed > CLOCK_STEP_SECONDS
            pause = round((units - duration) / duration) > by_sequence
            if stepped or (pause and arrived < 0):
                self.warn("packet %d: the arrival times put %.0f s before it, the timestamps "
                          "%.2f s; taken as a step of the capture's clock, the timestamps are kept"
                          % (pb.position, arrived, claimed))
            elif pause:
                apart = abs(claimed - arrived)
                if apart > DISAGREE_SECONDS and apart > DISAGREE_SHARE * max(claimed, arrived):
                    self.warn("packet %d: the timestamps put %.2f s before it, the arrival "
                              "times %.2f s; the arrival times are kept"
                              % (pb.position, claimed, arrived))
                    by_arrival = round((arrived - duration * self.pace) / (duration * self.pace))
                    return None, max(by_sequence, by_arrival)
        return units - duration, by_sequence

    def gap_between_segments(self, sa, sb, duration):
        """The same across a restart of the numbering or a change of stream:
        the arrival times tell the pause, unless the timestamps carry on and
        agree with them."""
        pa, pb = sa.kept[-1], sb.kept[0]
        same_stream = sa.stream is sb.stream
        if same_stream:
            self.stats["restarts"] += 1
        if duration is None:
            return None, 0
        units = signed32(pb.ts - pa.ts) - duration
        if self.pace is None or pa.time is None or pb.time is None:
            return (units, 0) if units > -duration else (None, 0)
        start_a = origin(sa, self.pace, False) + sa.unwrapped[-1] * self.pace
        start_b = origin(sb, self.pace, True)
        pause = start_b - (start_a + duration * self.pace)
        if not same_stream:
            sb.stream.pause_before = pause
        if units > -duration and abs(units * self.pace - pause) <= max(0.1, 2 * duration * self.pace):
            return units, 0
        if abs(pause) > CLOCK_STEP_SECONDS:
            self.warn("packet %d: the arrival times put %.0f s before it; taken as a step of "
                      "the capture's clock, no pause written" % (pb.position, pause))
            return None, 0
        return max(0, pause) / self.pace, 0
