"""The call's timeline: the payloads of the call's streams in order, and
between them as many lost packets as the time that went by without one
holds. Standard library only.

A lost packet in a dump lasts as long as the packet received before it, so
each stretch without packets is counted in the duration of the packet before
it. A packet's duration is the timestamp step to the next packet where
nothing is missing and no talkspurt starts, or, before a gap, that of packets
like it.

A packet carries three clocks, its sequence number, its timestamp and its
arrival time, and any of them can lie: a packet is placed where they agree.
One that came late by any amount belongs where its number and timestamp fit
together, and its arrival time carries no time; one whose number alone is
off takes the number its timestamp and arrival time put it at; one whose
timestamp or arrival time alone is off is placed by its number. What holds
for one packet holds for a run of up to STRAY_RUN in a row: it is judged
against the packets outside it, so that no stretch of the call rests on a
few packets.

Over longer stretches the timestamps count, unless the arrival times,
measured over many packets either side, stay shifted against them: then the
sender's clock stopped (a hold) or jumped, and the arrival times count.
Packets that arrive late and then in a burst (the network held them) move
the arrival times only for a while, and add no time. Whatever these decide,
the call never lasts much longer than its packets' arrival times span."""

import bisect
import collections
import statistics

from capture_reading import counted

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
# How many packets in a row may leave the call's clocks and come back and
# still be out of place, not a change of the call.
STRAY_RUN = 3
# How closely the arrival times must bear out the timestamps: a stretch at
# the end of a segment they show this much shorter rests on the timestamps
# alone, and a packet whose number is off takes a missing number only where
# its arrival time puts it this close to where its timestamp does.
STRAY_SECONDS = 0.1
# After a stall, a packet still belongs to the burst of held packets while
# one of the next SETTLE_PACKETS arrived this much earlier against its
# timestamp: the network was still catching up.
SETTLE_PACKETS = 10
SETTLE_SECONDS = 0.05
# How many packets' worth of rounding may be carried from gap to gap.
MAX_CARRIED = 10
# How much longer a call may last than the arrival times of its packets span:
# what a network can hold back at the call's start, and a sender's clock
# drift.
BORNE_SECONDS = 5.0
BORNE_SHARE = 0.01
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


def disagree(claimed, arrived):
    """Whether the timestamps and the arrival times disagree about a stretch
    (seconds) by more than both DISAGREE_SECONDS and DISAGREE_SHARE of it."""
    return abs(arrived - claimed) > max(DISAGREE_SECONDS, DISAGREE_SHARE * max(abs(claimed), abs(arrived)))


def clocks_disagree(segment, p, q, pace):
    """Whether the timestamps and the arrival times of the segment's packets
    p and q disagree about the time between them; False where either
    arrival time is unknown."""
    u, t = segment.unwrapped, segment.times
    if pace is None or t[p] is None or t[q] is None:
        return False
    return disagree((u[q] - u[p]) * pace, t[q] - t[p])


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


def signed16(value):
    value &= 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


class Numbering:
    """What is known of one numbering while the capture is read: where it
    stands, the median of its last 2 * STRAY_RUN + 1 numbers, so that a run
    of wrong numbers does not move it; and the numbers and timestamps of
    its packets of the call's payload type, in order, to place a packet that
    came later than RFC 3550's window allows."""

    def __init__(self, index, packet, payload_type):
        self.index, self.payload_type = index, payload_type
        self.recent, self.ordered, self.highest, self.count = [], True, packet.seq, 0
        self.numbers, self.stamps = [], []
        self.last_ts = self.last_stamp = None
        self.add(packet.seq, packet)

    def stamp(self, packet):
        """The packet's timestamp counted on from the numbering's first."""
        return 0 if self.last_ts is None else self.last_stamp + signed32(packet.ts - self.last_ts)

    def fits(self, packet):
        """The packet's extended number where it belongs to the numbering:
        within RFC 3550's window of where the numbering stands, or further
        back with a timestamp between those of the packets either side of
        its place (an event keeps its digit's start, so only the packet
        after bounds it); else None."""
        place = self.place
        extended = place + signed16(packet.seq - place)
        if -MAX_MISORDER <= extended - place < MAX_DROPOUT:
            return extended
        if extended > place:
            return None
        at = bisect.bisect_left(self.numbers, extended)
        if at == 0 or at == len(self.numbers):
            return None
        stamp = self.stamp(packet)
        own = packet.pt == self.payload_type
        return extended if (self.stamps[at - 1] <= stamp or not own) and stamp <= self.stamps[at] else None

    def add(self, extended, packet):
        recent = self.recent
        ordered = self.ordered and (not recent or extended >= recent[-1])
        recent.append(extended)
        if len(recent) > 2 * STRAY_RUN + 1:
            del recent[0]
        # Numbers that come in order need no sorting to give their median.
        self.ordered = ordered or recent == sorted(recent)
        self.place = (recent if self.ordered else sorted(recent))[(len(recent) - 1) // 2]
        self.count += 1
        if extended > self.highest:
            self.highest = extended
        if packet.pt != self.payload_type:
            return
        stamp = self.stamp(packet)
        if not self.numbers or extended > self.numbers[-1]:
            self.numbers.append(extended)
            self.stamps.append(stamp)
            self.last_ts, self.last_stamp = packet.ts, stamp
        else:
            at = bisect.bisect_left(self.numbers, extended)
            self.numbers.insert(at, extended)
            self.stamps.insert(at, stamp)


def closest(numberings, packet):
    """(numbering, extended number) of the numbering the packet fits whose
    place it lies closest to; (None, None) where it fits none."""
    best, rank = (None, None), None
    for n in reversed(numberings):
        extended = n.fits(packet)
        if extended is None:
            continue
        here = abs(extended - n.place)
        if here <= STRAY_RUN + 1:
            return n, extended
        if rank is None or here < rank:
            best, rank = (n, extended), here
    return best


def number(packets, payload_type, warn, stats):
    """(numbering, extended sequence number, packet) of the packets of one
    stream in capture order, and the warning that each numbering after the
    first starts with. A packet belongs to the numbering it fits (`closest`),
    however late it came. One that fits none starts a new numbering where
    more of the packets after it carry on from it than fit a numbering seen;
    otherwise it is a stray and dropped."""
    numberings, out, started = [], [], {}
    home = None
    for i, p in enumerate(packets):
        # Most packets carry on the numbering the packet before them took.
        step = None if home is None else signed16(p.seq - home.place)
        if step is not None and abs(step) <= STRAY_RUN + 1:
            extended = home.place + step
        else:
            home, extended = closest(numberings, p)
        if home is None:
            after = [closest(numberings, f)[0] is not None for f in packets[i + 1:i + 2 + 2 * STRAY_RUN]]
            back = sum(after)
            carrying = sum(1 for f, fits in zip(packets[i + 1:], after)
                           if not fits and 0 < (f.seq - p.seq) & 0xFFFF < MAX_DROPOUT)
            if not numberings:
                if after and not carrying:
                    warn("packet %d: sequence number %d, and the packets after it do not carry on from it: "
                         "dropped" % (p.position, p.seq))
                    stats["dropped"] += 1
                    continue
            elif carrying <= back:
                warn("packet %d: sequence number %d fits no numbering (the last has reached %d) and the "
                     "packets after it do not carry on from it: dropped"
                     % (p.position, p.seq, numberings[-1].highest & 0xFFFF))
                stats["dropped"] += 1
                continue
            else:
                started[len(numberings)] = "packet %d: sequence number %d after %d, taken as a new numbering" % (
                    p.position, p.seq, numberings[-1].highest & 0xFFFF)
        if home is None:
            home, extended = Numbering(len(numberings), p, payload_type), p.seq
            numberings.append(home)
        else:
            home.add(extended, p)
        out.append((home.index, extended, p))
    # The packets of a numbering no longer than a run out of place go to a
    # longer one they fit, judged against all it came to hold.
    sizes = collections.Counter(index for index, _, _ in out)
    longer = [n for n in numberings if sizes[n.index] > STRAY_RUN]
    kept = []
    for index, extended, p in out:
        if longer and sizes[index] <= STRAY_RUN:
            home, moved = closest(longer, p)
            if home is not None:
                index, extended = home.index, moved
        kept.append((index, extended, p))
    return kept, started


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
            # Counted on from the median of the last few, so that a run of
            # corrupt timestamps does not shift every one after it; those
            # that rise in order need no sorting to give it.
            recent = self.unwrapped[-2 * STRAY_RUN - 1:]
            if self.rising < len(recent):
                recent.sort()
            reference = recent[(len(recent) - 1) // 2]
            stamp = reference + signed32(packet.ts - self.kept[0].ts - reference)
            self.rising = self.rising + 1 if stamp >= self.unwrapped[-1] else 1
            self.unwrapped.append(stamp)
        else:
            self.unwrapped.append(0)
            self.rising = 1
        self.kept.append(packet)
        self.numbers.append(extended)
        self.times.append(packet.time)

    def take_late_arrivals_back(self):
        """A packet was sent no later than packets sent after it arrived: one
        that came after a run of more than STRAY_RUN packets in a row sent
        after it (not after a few strays) takes the arrival time at which
        that run had come whole, so that however late it came it carries no
        time of its own."""
        positions, times, run = [p.position for p in self.kept], self.times, STRAY_RUN + 1
        if all(a < b for a, b in zip(positions, positions[1:])):
            return
        soonest = None  # (capture position, arrival time) at which a run after the packet had come whole
        for i in range(len(positions) - run - 1, -1, -1):
            window = positions[i + 1:i + 1 + run]
            last = i + 1 + window.index(max(window))
            if times[last] is not None and (soonest is None or positions[last] < soonest[0]):
                soonest = (positions[last], times[last])
            if soonest is not None and times[i] is not None and positions[i] > soonest[0]:
                times[i] = min(times[i], soonest[1])

    def drop(self, indices):
        """Leaves out the packets at these indices."""
        if indices:
            gone = set(indices)
            for name in ("kept", "numbers", "unwrapped", "times"):
                setattr(self, name, [x for i, x in enumerate(getattr(self, name)) if i not in gone])

    def others_between(self, low, high):
        # The numbers come in order, so the count is a matter of two searches.
        return max(0, bisect.bisect_left(self.other_numbers, high) - bisect.bisect_right(self.other_numbers, low))

    def run(self, run):
        """(start, end) of the run-th stretch between breaks (-1 the last)."""
        run %= len(self.breaks) + 1
        return (self.breaks[run - 1] + 1 if run else 0,
                self.breaks[run] + 1 if run < len(self.breaks) else len(self.kept))

    def level(self, run, pace, first):
        """`level` of the run-th stretch between breaks (-1 the last):
        (the arrival time of unwrapped timestamp 0, whether its packets
        settle)."""
        key = (self.run(run), first)
        if key not in self.levels:
            self.levels[key] = level(self, *key[0], pace, first)
        return self.levels[key]


def segments_of(stream, payload_type, warn, stats):
    """The stream's segments: packets put in order, duplicates dropped (a
    packet that repeats another's number and timestamp, wherever it stands
    in the file)."""
    numbered, started = number(stream.packets, payload_type, warn, stats)
    # Of two copies, the first captured is kept.
    copies = {}
    for entry in numbered:
        key = (entry[2].seq, entry[2].ts)
        if key in copies:
            stats["duplicates"] += 1
            continue
        copies[key] = entry
    ordered = sorted(copies.values(), key=lambda e: (e[0], e[1], e[2].position))
    for index in sorted({index for index, _, _ in ordered})[1:]:
        warn(started[index])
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
    kept = [s for _, s in sorted(segments.items()) if s.kept]
    for s in kept:
        s.take_late_arrivals_back()
    return kept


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
    """Places the packets of a segment whose clocks do not agree with those
    of the packets around them, so that none adds time: first a packet
    whose number alone is off (`renumber`), then runs of up to STRAY_RUN
    packets at the ends (`ends`), then between packets in place
    (`between`)."""

    def __init__(self, segment, pace, warn):
        self.s, self.pace, self.warn = segment, pace, warn
        self.step = typical_step(segment)
        # How long a stretch at an end may be, in timestamp units.
        self.far_end = None
        if pace is not None:
            self.far_end = DISAGREE_SECONDS / pace
        elif self.step is not None:
            self.far_end = 100 * self.step
        self.counts, self.dropped = collections.Counter(), []  # what was done; packets to drop

    def place(self):
        """Counts of the packets placed by sequence number ("strays"), by
        timestamp ("renumbered") and dropped."""
        if len(self.s.kept) < 3 or self.step is None:
            return self.counts
        self.renumber()
        self.ends()
        k = 1
        while k < len(self.s.kept) - 1:
            after = self.between(k)
            if self.dropped:
                # A dropped packet is no neighbour: the run is judged again without it.
                self.s.drop(self.dropped)
                self.counts["dropped"] += len(self.dropped)
                self.dropped = []
            else:
                k = after or k + 1
        return self.counts

    def renumber(self):
        """Of a packet's three clocks, its sequence number is the one out of
        place where its timestamp lies outside the range of the packets
        beside its number, while, from one of the two packets either side of
        where the timestamp puts it (a pause or a stall may lie on the other
        side), its timestamp puts it nearest a missing number and its
        arrival time within STRAY_SECONDS of the same place. Such a packet
        takes the missing number."""
        s, i, places = self.s, 0, None
        while i < len(s.kept):
            u, t, n = s.unwrapped, s.times, s.numbers
            if (i == 0 or u[i - 1] <= u[i]) and (i == len(u) - 1 or u[i] <= u[i + 1]):
                i += 1
                continue
            if places is None:
                # The packets in order with those beside them, by timestamp.
                places = [j for j in range(len(u)) if (j == 0 or u[j - 1] <= u[j]) and
                          (j == len(u) - 1 or u[j] <= u[j + 1])]
                stamps = [u[j] for j in places]
            # Where the timestamp puts it: after packet a, before packet b.
            at = bisect.bisect_right(stamps, u[i])
            if at == 0 or at == len(places) or not u[places[at - 1]] <= u[i] <= u[places[at]]:
                i += 1
                continue
            a, b = places[at - 1], places[at]
            timed = self.pace is not None and None not in (t[a], t[b], t[i])
            number = None
            # The numbers packets a and b put it at by timestamp; where one
            # is its own, its number is not what is out of place.
            slots = [n[j] + round((u[i] - u[j]) / self.step) for j in (a, b)]
            for j, slot in zip((a, b), slots):
                # One its arrival time puts it at too, which no packet holds.
                if n[i] not in slots and n[a] < slot < n[b] and \
                        (not timed or abs(t[i] - t[j] - (u[i] - u[j]) * self.pace) <= STRAY_SECONDS) and \
                        slot not in n[a + 1:b] and \
                        bisect.bisect_left(s.other_numbers, slot) == bisect.bisect_right(s.other_numbers, slot):
                    number = slot
                    break
            if number is None:
                i += 1
                continue
            self.warn("packet %d: its sequence number %d does not fit its timestamp and arrival time, which put "
                      "it where number %d is missing; placed there" % (s.kept[i].position, s.kept[i].seq,
                                                                        number & 0xFFFF))
            moved = [(name, getattr(s, name).pop(i)) for name in ("kept", "numbers", "unwrapped", "times")]
            to = bisect.bisect_right(s.numbers, number)
            for name, value in moved:
                getattr(s, name).insert(to, number if name == "numbers" else value)
            self.counts["renumbered"] += 1
            i, places = max(0, min(i, to) - 1), None

    def between(self, k):
        """Places the run of packets from k that lies outside what the
        packets either side of it give, where those lie in order about a
        step apart a number: each packet's timestamp outside their range, or
        its arrival time at odds with both of theirs once its timestamp is
        placed. Judges whose clocks agree with each other come first; only
        where there are none (a stall or a hold between) do the timestamps
        alone judge. The index after the run, or None."""
        u, t, n = self.s.unwrapped, self.s.times, self.s.numbers
        p = k - 1
        last = min(k + STRAY_RUN, len(u) - 1)
        if u[p] <= u[k] <= min(u[k + 1:last + 1]) and (
                self.pace is None or t[k] is None or t[p] is None or
                abs(t[k] - t[p] - (u[k] - u[p]) * self.pace) <= DISAGREE_SECONDS):
            return None  # inside every range a run from k could lie outside of
        # Judges lie in order, at least half a step apart for each number
        # between them that another payload type does not hold.
        judges = [q for q in range(k + 1, last + 1)
                  if u[q] - u[p] >= (n[q] - n[p] - self.s.others_between(n[p], n[q])) * self.step / 2]
        timed = self.pace is not None and t[p] is not None
        for q, both in [(q, True) for q in judges if timed and t[q] is not None and
                        not clocks_disagree(self.s, p, q, self.pace)] + [(q, False) for q in judges]:
            run, was = [], (n[p], u[p])  # the number and timestamp of the packet before, as placed
            for i in range(k, q):
                # Its place by its number: a step on for each number from the
                # packet before it, or its share of the way to q where that
                # is less.
                share = (n[i] - was[0]) / (n[q] - was[0]) if n[q] > was[0] else 0
                units = None if u[p] <= u[i] <= u[q] else \
                    was[1] + min(round((u[q] - was[1]) * share), round(self.step * (n[i] - was[0])))
                stamp = u[i] if units is None else units
                time = None
                if t[i] is not None and (
                        self.at_odds(p, t[i], stamp) and self.at_odds(q, t[i], stamp) if both else
                        timed and t[q] is not None and
                        not min(t[p], t[q]) - DISAGREE_SECONDS <= t[i] <= max(t[p], t[q]) + DISAGREE_SECONDS):
                    time = t[p] + (stamp - u[p]) * self.pace
                if units is None and time is None:
                    # In place: the run, if any, ends here.
                    q = i
                    break
                run.append((i, units, time))
                was = (n[i], stamp)
            if run:
                for i, units, time in run:
                    if units is not None and (n[i] == n[i - 1] or n[i] == n[i + 1]):
                        self.drop(i)
                    else:
                        self.move(i, units, time, "packets either side put")
                return q
        return None

    def at_odds(self, j, time, stamp):
        """Whether a packet that arrived at `time` stamped `stamp` and packet
        j disagree about the time between them."""
        return disagree((stamp - self.s.unwrapped[j]) * self.pace, time - self.s.times[j])

    def ends(self):
        """Takes out the stretches beyond the last STRAY_RUN + 2 packets in
        place at either end of the segment (the packets beyond them are no
        longer than a run out of place, or not in place with each other),
        judging each packet outwards against the one before it: a stretch
        longer than DISAGREE_SECONDS by its timestamps or arrival times, or
        longer by its timestamps than its arrival times show, would rest on
        the packet alone. The packet is then placed a step on from the one
        before it, so that it adds no time; so is one whose timestamp lies
        on the wrong side of that packet's."""
        n, body = len(self.s.kept), STRAY_RUN + 2
        for direction in (1, -1):
            order = list(range(n)) if direction == 1 else list(range(n - 1, -1, -1))
            # The last packet of the last stretch of `body` packets in place.
            q = None
            for at in range(n - 1, body - 2, -1):
                inward = order[at - body + 1:at + 1]
                if all(self.off_end(x, y, direction) is None for y, x in zip(inward, inward[1:])):
                    q = order[at]
                    break
            if q is None:
                continue
            for x in order[order.index(q) + 1:]:
                how = self.off_end(x, q, direction)
                if how:
                    self.take_out(x, q, direction, how == "placed")
                q = x

    def off_end(self, k, q, direction):
        """How packet k lies beyond its neighbour q (direction 1: after it,
        -1: before it): "placed" where the stretch between them rests on k's
        timestamp, "late" where only k's arrival time is off, else None."""
        u, t = self.s.unwrapped, self.s.times
        forward = (u[k] - u[q]) * direction
        timed = t[k] is not None and t[q] is not None and self.pace is not None
        arrived = (t[k] - t[q]) * direction if timed else None
        # A stretch the timestamps show and the arrival times do not (shorter,
        # or lying beyond the bound) rests on the timestamps alone.
        unshown = timed and (forward * self.pace - arrived > STRAY_SECONDS or
                             abs(arrived - forward * self.pace) > DISAGREE_SECONDS)
        if forward > self.far_end or unshown and forward > self.step or forward < 0:
            return "placed"
        if timed and abs(arrived - forward * self.pace) > DISAGREE_SECONDS:
            return "late"
        return None

    def take_out(self, i, q, direction, placed):
        """Places packet i a step on from packet q where its timestamp is
        out of place; its arrival time where that lies beyond the bound from
        where its timestamp puts it."""
        u, t = self.s.unwrapped, self.s.times
        units = round(u[q] + direction * self.step) if placed else None
        time = None
        if t[i] is not None and t[q] is not None and self.pace is not None:
            expected = t[q] + ((u[i] if units is None else units) - u[q]) * self.pace
            if abs(t[i] - expected) > DISAGREE_SECONDS:
                time = expected
        self.move(i, units, time, "packet %s it puts" % ("before" if direction == 1 else "after"))

    def drop(self, i):
        s = self.s
        self.dropped.append(i)
        self.warn("packet %d: its timestamp lies outside those of the packets either side, and a packet "
                  "beside it holds its sequence number %d: dropped" % (s.kept[i].position, s.kept[i].seq))

    def move(self, i, units, time, neighbours):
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
        self.counts["strays"] += 1
        self.warn("packet %d: %s not fit where the %s it; placed by its sequence number"
                  % (s.kept[i].position, " and ".join(parts) + (" do" if len(parts) > 1 else " does"), neighbours))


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
            self.stats.update(Strays(s, self.pace, warn).place())
            if self.pace is not None:
                s.breaks = find_breaks(s, self.pace)
        self.durations = durations(self.segments, payload_type, self.pace)
        self.carried = 0

    def events(self):
        """Payload and Lost events in the order the dump holds them."""
        gaps = self.gaps()
        self.bear_out(gaps)
        for k, s in enumerate(self.segments):
            for i, p in enumerate(s.kept):
                gap = gaps.get((k, i))
                if gap is not None:
                    count, units, duration, network, others = gap
                    self.stats["lost"] += count
                    self.stats["network"] += network
                    self.stats["pauses with others" if others else "pauses"] += count - network
                    yield Lost(count, units, duration)
                yield Payload(p, self.durations[k][i])
                self.stats["written"] += 1

    def order(self):
        """(segment index, packet index) of each kept packet in the dump's order."""
        return ((k, i) for k, s in enumerate(self.segments) for i in range(len(s.kept)))

    def gaps(self):
        """The lost packets before each kept packet that has some: (count,
        timestamp units, duration of each, how many the network lost, whether
        packets of other payload types were sent in the pause) by (segment
        index, packet index)."""
        out, previous = {}, None
        for here in self.order():
            if previous is not None:
                duration = self.durations[previous[0]][previous[1]]
                gap = self.lost_between(previous, here, duration)
                if gap[0] > 0:
                    out[here] = (gap[0], gap[1], duration) + gap[2:]
            previous = here
        return out

    def bear_out(self, gaps):
        """Takes out, where the call would last longer than the arrival times
        of its packets span (the steps of the capture's clock taken out) by
        more than BORNE_SECONDS and BORNE_SHARE of the span, the lost packets
        of the stretches the arrival times do not bear out, those borne out
        least first, until it does not. The arrival times bear out what they
        go forward by and do not take back later."""
        if self.pace is None:
            return
        pace = self.pace

        def held(gap):
            """Seconds a gap's lost packets hold; none where their duration is unknown."""
            return gap[0] * (gap[2] or 0) * pace

        # Seconds the dump holds, the arrival times' span over the steps
        # within the bound, and for the other steps and the gaps the seconds
        # borne out and the seconds the dump holds there.
        lasts = span = 0.0
        borne, stretch, ahead = {}, {}, []  # ahead: forward jumps not yet taken back
        was = was_lasts = was_time = None
        for k, s in enumerate(self.segments):
            durations = self.durations[k]
            for i, time in enumerate(s.times):
                gap = gaps.get((k, i))
                if gap is not None:
                    lasts += held(gap)
                if time is not None:
                    step = None if was is None else time - was_time
                    if step is not None and (gap is not None or abs(step) > DISAGREE_SECONDS):
                        key = (k, i)
                        stretch[key] = lasts - was_lasts
                        if step > CLOCK_STEP_SECONDS and not (
                                was[0] == k and not clocks_disagree(s, was[1], i, pace)):
                            # A step of the capture's clock that the timestamps do not show.
                            borne[key] = 0
                        elif step > DISAGREE_SECONDS:
                            borne[key] = step
                            ahead.append(key)
                        elif step < -DISAGREE_SECONDS:
                            # Taken back: what it went forward by last is not
                            # borne out; a step back beyond it is the capture's clock.
                            back = -step
                            while back > 0 and ahead:
                                taken = min(back, borne[ahead[-1]])
                                borne[ahead[-1]] -= taken
                                back -= taken
                                if borne[ahead[-1]] == 0:
                                    ahead.pop()
                            borne[key] = 0
                        else:
                            borne[key] = max(0.0, step)
                    elif step is not None and step > 0:
                        span += step
                    was, was_lasts, was_time = (k, i), lasts, time
                lasts += (durations[i] or 0) * pace
        span += sum(borne.values())
        if lasts <= span + BORNE_SECONDS + BORNE_SHARE * span:
            return
        unborne = sorted(((min(stretch[key] - borne[key], held(gaps[key])), key)
                          for key in gaps if key in stretch), reverse=True)
        taken_out = 0
        for seconds, key in unborne:
            if lasts - taken_out <= span + BORNE_SECONDS + BORNE_SHARE * span or seconds <= 0:
                break
            count, units, duration, network, others = gaps[key]
            left = count - min(count, round(seconds / (duration * pace)))
            taken_out += (count - left) * duration * pace
            gaps[key] = (left, left * duration, duration, min(network, left), others)
            if left == 0:
                del gaps[key]
        self.warn("the call would last %.2f s, the arrival times of its packets span %.2f s: %.2f s they do "
                  "not bear out taken out" % (lasts, span, taken_out))

    def lost_between(self, a, b, duration):
        """(lost packets, timestamp units they stand for, how many of them
        the network lost, whether packets of other payload types were sent
        in the pause) between two kept packets. Where the time without
        packets is known, the part of a packet that rounding leaves over is
        carried to the next gap, so the call's time is kept within half a
        packet however many gaps it has."""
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
        return count, units, min(count, by_sequence), others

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
        after, settled = s.level(run + 1, self.pace, True)
        shift = after - s.level(run, self.pace, False)[0]
        arrived = claimed + shift
        if not disagree(claimed, arrived) or not settled:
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
        few = min(len(sa.kept), len(sb.kept))
        if pause > DISAGREE_SECONDS and few <= STRAY_RUN:
            # As at the end of a numbering, no longer stretch rests on a run
            # out of place.
            self.warn("packet %d: the arrival times put %.2f s before it, beside a numbering of only %s; "
                      "no pause written" % (sb.kept[0].position, pause, counted(few, "packet")))
            return None, 0
        return max(0, pause) / self.pace, 0
