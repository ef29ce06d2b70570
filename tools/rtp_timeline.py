"""The call's timeline: the payloads of the call's streams in order, and
between them as many lost packets as the time that went by without one
holds. Standard library only.

A lost packet in a dump lasts as long as the packet received before it, so
each stretch without packets is counted in the duration of the packet before
it. A packet's duration is the timestamp step to the next packet where
nothing is missing and no talkspurt starts, or, before a gap, that of packets
like it.

Two clocks say how long a stretch lasts: the sender's timestamps and the
capture's arrival times, and either can lie. The timestamps count, unless
the arrival times, measured over many packets either side so that no single
packet decides, stay shifted against them: then the sender's clock stopped
(a hold) or jumped, and the arrival times count. Packets that arrive late
and then in a burst (the network held them) move the arrival times only for
a while, and add no time. A packet whose timestamp or arrival time lies far
from where the packets either side of it put it is placed by its sequence
number, so that no stretch of the call rests on one packet alone."""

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
# A packet's timestamp may lie this far outside the range the packets either
# side of it give, its arrival time DISAGREE_SECONDS, before it is out of
# place; up to STRAY_RUN packets in a row may be.
STRAY_SECONDS = 0.1
STRAY_RUN = 3
# After a stall, a packet still belongs to the burst of held packets while
# one of the next SETTLE_PACKETS arrived this much earlier against its
# timestamp: the network was still catching up.
SETTLE_PACKETS = 10
SETTLE_SECONDS = 0.05
# How many packets' worth of rounding may be carried from gap to gap.
MAX_CARRIED = 10
# RTP clock rates a measured clock is taken for when it lies this close.
CLOCK_RATES = (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 90000)
CLOCK_SNAP = 0.04
# Payload types of RTP/AVP whose clock runs at 8 kHz.
STATIC_8K_TYPES = (0, 3, 4, 8, 9, 13, 15, 18)
STATIC_CLOCK = 8000
# A static type's stream is taken to run on another clock (a sender that
# stamps G.722 at 16 kHz) only where at least this many windows of packets
# show that clock, and this many times as many as show its own.
OTHER_CLOCK_WINDOWS = 20
OTHER_CLOCK_RATIO = 3
# Packets a window of arrival times against timestamps spans.
CLOCK_WINDOW = 10

# A packet to write and its duration in timestamp units (None where nothing
# tells it).
Payload = collections.namedtuple("Payload", "packet duration")
# `count` lost packets, each as long as the packet before them, whose
# duration is `duration`; `ts` timestamp units in all.
Lost = collections.namedtuple("Lost", "count ts duration")


def signed32(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value >= 0x80000000 else value


def disagree_bound(claimed, arrived):
    """How far the two clocks may disagree about a stretch (seconds) before
    the arrival times can count."""
    return max(DISAGREE_SECONDS, DISAGREE_SHARE * max(abs(claimed), abs(arrived)))


def clocks_disagree(segment, p, q, pace):
    """Whether the arrival times and the timestamps of the segment's packets
    p and q disagree about the time between them by more than the bound;
    False where either arrival time is unknown."""
    u, t = segment.unwrapped, segment.times
    if pace is None or t[p] is None or t[q] is None:
        return False
    claimed, arrived = (u[q] - u[p]) * pace, t[q] - t[p]
    return abs(arrived - claimed) > disagree_bound(claimed, arrived)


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
    of the call's payload type (`kept`, with their extended numbers, their
    timestamps counted on from the first and their arrival times, None where
    the capture keeps none) and the extended numbers of the others, which
    are no losses."""

    def __init__(self, stream):
        self.stream = stream
        self.kept, self.numbers, self.unwrapped, self.times = [], [], [], []
        self.other_numbers = []
        self.breaks = []  # i where the clocks disagree from packet i to i + 1
        self.levels = {}  # ((start, end), first): level

    def add(self, extended, packet, payload_type):
        if packet.pt != payload_type:
            self.other_numbers.append(extended)
            return
        if self.kept:
            # Counted on from the median of the last three, so that one
            # corrupt timestamp does not shift every one after it.
            recent = self.unwrapped[-3:]
            reference = sorted(recent)[1] if len(recent) == 3 else recent[-1]
            self.unwrapped.append(reference + signed32(packet.ts - self.kept[0].ts - reference))
        else:
            self.unwrapped.append(0)
        self.kept.append(packet)
        self.numbers.append(extended)
        self.times.append(packet.time)

    def others_between(self, low, high):
        # The numbers come in order, so the count is a matter of two searches.
        return max(0, bisect.bisect_left(self.other_numbers, high) - bisect.bisect_right(self.other_numbers, low))

    def run(self, run):
        """(start, end) of the run-th stretch between breaks (-1 the last)."""
        run %= len(self.breaks) + 1
        return (self.breaks[run - 1] + 1 if run else 0,
                self.breaks[run] + 1 if run < len(self.breaks) else len(self.kept))

    def alone(self, run):
        """Whether the run-th stretch between breaks is one packet."""
        start, end = self.run(run)
        return end - start == 1

    def level(self, run, pace, first):
        """`level` of the run-th stretch between breaks (-1 the last):
        (the arrival time of unwrapped timestamp 0, whether its packets
        settle)."""
        key = (self.run(run), first)
        if key not in self.levels:
            self.levels[key] = level(self, *key[0], pace, first)
        return self.levels[key]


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


def window_rates(segments):
    """The RTP clock in timestamp units per second that the arrival times
    show over each CLOCK_WINDOW packets in a row."""
    rates = []
    for s in segments:
        for i in range(len(s.kept) - CLOCK_WINDOW):
            j = i + CLOCK_WINDOW
            units = s.unwrapped[j] - s.unwrapped[i]
            if s.times[i] is not None and s.times[j] is not None and units > 0 and s.times[j] > s.times[i]:
                rates.append(units / (s.times[j] - s.times[i]))
    return rates


def near(rate, clock):
    return abs(rate / clock - 1) <= CLOCK_SNAP


def clock_rate(segments, payload_type):
    """(the call's RTP clock in timestamp units per second, or None where
    the capture keeps no arrival times and the payload type does not say,
    and whether a static type's clock was measured instead of taken from
    RFC 3551). A dynamic type's clock is measured and taken for a usual
    rate near it; a static type's is 8 kHz unless the stream's own steps
    and arrival times clearly show another usual rate."""
    rates = window_rates(segments)
    static = STATIC_CLOCK if payload_type in STATIC_8K_TYPES else None
    if not rates:
        return static, False
    measured = statistics.median(rates)
    nearest = min(CLOCK_RATES, key=lambda r: abs(measured / r - 1))
    if static is not None:
        showing = sum(1 for r in rates if near(r, nearest))
        if nearest != static and showing >= OTHER_CLOCK_WINDOWS and \
                showing >= OTHER_CLOCK_RATIO * sum(1 for r in rates if near(r, static)):
            return nearest, True
        return static, False
    return (nearest if near(measured, nearest) else measured), False


def typical_step(segment):
    """The median timestamp step from one sequence number to the next,
    None where no step moves on."""
    steps = [(segment.unwrapped[i + 1] - segment.unwrapped[i]) / (segment.numbers[i + 1] - segment.numbers[i])
             for i in range(len(segment.kept) - 1)
             if segment.numbers[i + 1] > segment.numbers[i] and segment.unwrapped[i + 1] > segment.unwrapped[i]]
    return statistics.median(steps) if steps else None


class Strays:
    """Places the packets of a segment whose timestamp or arrival time lies
    far from where the packets either side of them put it, while those
    agree with each other: by their sequence numbers, between their
    neighbours. A packet at either end of a segment has neighbours on one
    side only: there a stretch of more than DISAGREE_SECONDS that rests on
    it alone is taken out. Either way the packet adds no time."""

    def __init__(self, segment, pace, warn):
        self.s, self.pace, self.warn = segment, pace, warn
        self.step = typical_step(segment)
        # How far a timestamp may lie outside its neighbours' range, and one
        # at an end from its neighbour's, in timestamp units.
        self.far = self.far_end = None
        if pace is not None:
            self.far, self.far_end = STRAY_SECONDS / pace, DISAGREE_SECONDS / pace
        elif self.step is not None:
            self.far, self.far_end = 5 * self.step, 100 * self.step
        self.placed = 0

    def place(self):
        n = len(self.s.kept)
        if n < 3 or self.step is None:
            return 0
        k = 1
        while k < n - 1:
            k = self.between(k) or k + 1
        self.end(0, 1, 2)
        self.end(n - 1, n - 2, n - 3)
        return self.placed

    def agree(self, p, q):
        """Whether packets p and q (p first) agree with each other."""
        return self.s.unwrapped[q] >= self.s.unwrapped[p] and not clocks_disagree(self.s, p, q, self.pace)

    def between(self, k):
        """Places the run of packets from k whose neighbours agree and that
        all lie outside their range; the index after the run, or None."""
        u, t = self.s.unwrapped, self.s.times
        p = k - 1
        for q in range(k + 1, min(k + STRAY_RUN, len(u) - 1) + 1):
            if not self.agree(p, q):
                continue
            outside = [(max(u[p] - u[i], u[i] - u[q], 0) > self.far,
                        t[i] is not None and t[p] is not None and t[q] is not None and
                        max(t[p] - t[i], t[i] - t[q], 0) > DISAGREE_SECONDS)
                       for i in range(k, q)]
            if not all(ts or arrival for ts, arrival in outside):
                return None
            n, kept = self.s.numbers, self.s.kept
            for i, (ts, arrival) in zip(range(k, q), outside):
                share = (n[i] - n[p]) / (n[q] - n[p]) if n[q] > n[p] else 0
                time = t[p] + (t[q] - t[p]) * share if arrival else None
                if not ts and not kept[p].position < kept[i].position < kept[q].position:
                    # A packet that came after a later one, or before an
                    # earlier one, was put back in order: its arrival time
                    # says when it came, not when it was sent.
                    t[i] = time
                else:
                    self.move(i, u[p] + round((u[q] - u[p]) * share) if ts else None, time)
            return q
        return None

    def end(self, k, q, q2):
        """Takes out the stretch between the packet at an end of the segment
        (k) and its neighbour q where it is longer than DISAGREE_SECONDS by
        the packet's timestamp or arrival time, or longer by its timestamp
        than its arrival time shows: that stretch would rest on the packet
        alone. The packet is then one step from its neighbour, so that it
        adds no time; so is one whose timestamp lies on the wrong side of its
        neighbour's."""
        u, t = self.s.unwrapped, self.s.times
        if not self.agree(min(q, q2), max(q, q2)):
            return
        direction = 1 if k > q else -1
        forward = (u[k] - u[q]) * direction
        # A stretch the timestamps show and the arrival times do not rests
        # on the timestamp alone.
        unshown = t[k] is not None and t[q] is not None and self.pace is not None and \
            forward * self.pace - (t[k] - t[q]) * direction > STRAY_SECONDS
        units = None
        # A timestamp on the wrong side of its neighbour's is out of place
        # as in the middle of the segment.
        if forward > self.far_end or unshown and forward > self.step or forward < -self.far:
            units = round(u[q] + direction * self.step)
        time = None
        if t[k] is not None and t[q] is not None and self.pace is not None:
            expected = t[q] + ((u[k] if units is None else units) - u[q]) * self.pace
            if abs(t[k] - expected) > DISAGREE_SECONDS:
                time = expected
        if units is not None or time is not None:
            self.move(k, units, time)

    def move(self, i, units, time):
        """Gives packet i the timestamp `units` and the arrival time `time`,
        each None where it keeps its own."""
        s, parts = self.s, []
        if units is not None:
            away = s.unwrapped[i] - units
            parts.append("its timestamp (%s)" % ("%+.2f s" % (away * self.pace) if self.pace else "%+d units" % away))
            s.unwrapped[i] = units
        if time is not None:
            parts.append("its arrival time (%+.2f s)" % (s.times[i] - time))
            s.times[i] = time
        self.placed += 1
        self.warn("packet %d: %s far from where the packets either side put it; placed by its sequence number"
                  % (s.kept[i].position, " and ".join(parts) + (" lie" if len(parts) > 1 else " lies")))


def find_breaks(segment, pace):
    """The packets after which the arrival times and the timestamps
    disagree about the time to the next packet."""
    return [i for i in range(len(segment.kept) - 1) if clocks_disagree(segment, i, i + 1, pace)]


def level(segment, start, end, pace, first):
    """(the arrival time of the segment's unwrapped timestamp 0 as the
    packets from start to end show it, and whether they settle). It is the
    median over the ORIGIN_PACKETS at their start or their end once a burst
    of held packets at their start has passed, so that neither a stall nor
    the jitter of single packets moves it; the packets do not settle where
    they still arrive faster than they were sent when they end. None
    without arrival times."""
    offsets = [segment.times[i] - segment.unwrapped[i] * pace for i in range(start, end)
               if segment.times[i] is not None]
    if not offsets:
        return None, True
    settled = 0
    while settled < len(offsets) - 1 and \
            min(offsets[settled + 1:settled + 1 + SETTLE_PACKETS]) < offsets[settled] - SETTLE_SECONDS:
        settled += 1
    window = offsets[settled:settled + ORIGIN_PACKETS] if first else \
        offsets[max(settled, len(offsets) - ORIGIN_PACKETS):]
    # A walk that ran to the last packets never saw the arrivals catch up.
    return statistics.median(window), settled == 0 or settled < len(offsets) - SETTLE_PACKETS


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
        first, second = segment.times[i], segment.times[i + 1]
        if pace is not None and first is not None and second is not None and \
                step * pace - (second - first) > max(STEP_JITTER_SECONDS, step * pace / 2):
            continue
        out.append((i, step))
    return out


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
        self.clock, self.clock_measured = clock_rate(self.segments, payload_type)
        self.pace = 1 / self.clock if self.clock else None
        for s in self.segments:
            self.stats["strays"] += Strays(s, self.pace, warn).place()
            if self.pace is not None:
                s.breaks = find_breaks(s, self.pace)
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
        sa, sb = self.segments[ka], self.segments[kb]
        if ka == kb:
            units, by_sequence = self.gap_in_segment(sa, ia, ib, duration)
            others = sa.others_between(sa.numbers[ia], sa.numbers[ib]) > 0
        else:
            units, by_sequence = self.gap_between_segments(sa, sb, duration)
            others = bool(sa.other_numbers and sa.other_numbers[-1] > sa.numbers[-1] or
                          sb.other_numbers and sb.other_numbers[0] < sb.numbers[0])
        if units is None or not duration:
            self.carried = 0
            count, units = by_sequence, by_sequence * (duration or 0)
        else:
            wanted = units + self.carried
            count = max(0, round(wanted / duration))
            self.carried = max(-MAX_CARRIED * duration, min(MAX_CARRIED * duration, wanted - count * duration))
            units = max(0, units)
        network = min(count, by_sequence)
        self.stats["network"] += network
        if count > network:
            self.stats["pauses with others" if others else "pauses"] += count - network
        return count, units

    def gap_in_segment(self, s, ia, ib, duration):
        """(timestamp units without packets, or None where the clocks cannot
        tell, and the packets the sequence numbers say are missing)."""
        by_sequence = max(0, s.numbers[ib] - s.numbers[ia] - 1
                          - s.others_between(s.numbers[ia], s.numbers[ib]))
        units = s.unwrapped[ib] - s.unwrapped[ia]
        if duration is None:
            return None, by_sequence
        run = bisect.bisect_left(s.breaks, ia)
        if run < len(s.breaks) and s.breaks[run] == ia:
            kept = self.arrival_kept(s, run, units * self.pace)
            if kept is not None:
                return kept / self.pace - duration, by_sequence
        if units <= 0:
            # The timestamps cannot tell; the sequence numbers can, but not
            # for longer than the arrival times show.
            ta, tb = s.times[ia], s.times[ib]
            if self.pace is not None and ta is not None and tb is not None:
                by_sequence = min(by_sequence, max(0, round((tb - ta) / (duration * self.pace)) - 1))
            return None, by_sequence
        return units - duration, by_sequence

    def arrival_kept(self, s, run, claimed):
        """The seconds from the packet at the run-th break to the next, where
        the clocks disagree about them and the arrival times count; else
        None. The arrival times count where, over the packets either side,
        they stay shifted against the timestamps by more than the bound (the
        sender's clock stopped or jumped), but for a shift of more than an
        hour, or one that puts the packet before the one it follows (the
        capture's clock stepped); not where the packets after arrive faster
        than they were sent until they are on time again (the network held
        them)."""
        ia = s.breaks[run]
        position = s.kept[ia + 1].position
        if s.alone(run) or s.alone(run + 1):
            # A packet alone between two breaks shows no level: neither
            # clock is borne out by others, and the stretch is the shorter
            # of the two.
            arrived = s.times[ia + 1] - s.times[ia]
            if not 0 <= arrived < claimed:
                return None
        else:
            after, settled = s.level(run + 1, self.pace, True)
            shift = after - s.level(run, self.pace, False)[0]
            arrived = claimed + shift
            if abs(shift) <= disagree_bound(claimed, arrived) or not settled:
                return None
            if arrived < 0 or shift > CLOCK_STEP_SECONDS:
                self.warn("packet %d: the arrival times put %.0f s before it, the timestamps %.2f s; "
                          "taken as a step of the capture's clock, the timestamps are kept"
                          % (position, arrived, claimed))
                return None
        self.warn("packet %d: the timestamps put %.2f s before it, the arrival times %.2f s; "
                  "the arrival times are kept" % (position, claimed, arrived))
        return arrived

    def gap_between_segments(self, sa, sb, duration):
        """The same across a restart of the numbering or a change of stream:
        the arrival times tell the pause, unless the timestamps carry on and
        agree with them."""
        same_stream = sa.stream is sb.stream
        if same_stream:
            self.stats["restarts"] += 1
        if duration is None:
            return None, 0
        # The timestamps as placed, which a packet out of place does not keep.
        units = signed32(sb.kept[0].ts + sb.unwrapped[0] - sa.kept[0].ts - sa.unwrapped[-1]) - duration
        end_a, start_b = (sa.level(-1, self.pace, False)[0], sb.level(0, self.pace, True)[0]) \
            if self.pace is not None else (None, None)
        if end_a is None or start_b is None:
            return (units, 0) if units > -duration else (None, 0)
        pause = start_b + sb.unwrapped[0] * self.pace - (end_a + (sa.unwrapped[-1] + duration) * self.pace)
        if not same_stream:
            sb.stream.pause_before = pause
        if units > -duration and abs(units * self.pace - pause) <= max(0.1, 2 * duration * self.pace):
            return units, 0
        if abs(pause) > CLOCK_STEP_SECONDS:
            self.warn("packet %d: the arrival times put %.0f s before it; taken as a step of "
                      "the capture's clock, no pause written" % (sb.kept[0].position, pause))
            return None, 0
        return max(0, pause) / self.pace, 0
