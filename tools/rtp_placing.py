"""Where a packet's clocks put it. Standard library only.

Each packet carries three clocks: its sequence number, its timestamp and its
arrival time. In number order a numbering's packets follow a line: the
longest chain whose timestamps advance at least half a step a number,
arriving at a level against them. A run over which one clock, or two, leaves
the line and comes back is an excursion, however long, placed by the clocks
that stayed: a packet (or a numbering of a few) numbered wrong where its
timestamp, else its arrival time, finds a number missing; one stamped wrong
by its number; one that arrived off by its timestamp. Only a shift that
stays is a pause, a hold, a restart or a step of the capture's clock. At an
end, a stretch both clocks show stays; the rest is placed next to it."""

import bisect
import collections
import itertools
import operator
from statistics import median

from rtp_numbering import MAX_MISORDER, RECENT, number, signed16, signed32

# A line is this many packets in a row at least, arriving at one level
# against their timestamps; a shift before one stays, and a shorter run
# cannot stand on its own. A packet keeps to the line while it arrives
# within LINE_SECONDS of the median level of the last line's worth.
LINE_PACKETS, LINE_SECONDS = 10, 0.5
# Against their numbers, timestamps keep to a level within this many steps;
# a level left is looked back for over this many runs at a level.
TS_LEVEL_STEPS, COMEBACK_RUNS = 2, 100
TURN_GAP_PACKETS = 3  # a sender still sends across this many packet times without one (a loss or two)
DISAGREE_SECONDS = 2.0  # two clocks this close agree: two levels are one, a packet is on time
ORIGIN_PACKETS = 50  # a line's level at either end: the median of up to this many packets there
# A line starts once no packet of the next line's worth arrives this much
# earlier against its timestamp: before, a burst the network held catches up.
SETTLE_SECONDS = 0.05
# How closely an arrival time must bear out where a timestamp puts a packet
# numbered wrong, or the pause timestamps carry across a restart; and the
# clocks agree about a stretch at an end: this, or this share of it.
STRAY_SECONDS, DISAGREE_SHARE = 0.1, 0.1
RENUMBER_ROUNDS = 3  # rounds of renumbering: one moved may free the number another is to take
# No call is silent this long: an arrival shift this far on that the
# timestamps do not show is a step of the capture's clock, and a stretch
# without packets this long carries no time.
SILENT_SECONDS = 3600.0
FAR_STEPS = 100  # without arrival times, a line breaks where its timestamps leap this many steps
# RTP clock rates a measured clock is taken for when it lies this close, and
# the payload types of RTP/AVP whose clock runs at 8 kHz.
CLOCK_RATES = (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 90000)
CLOCK_SNAP = 0.04
STATIC_8K_TYPES, STATIC_CLOCK = (0, 3, 4, 8, 9, 13, 15, 18), 8000
# A static type runs on another clock (a sender that stamps G.722 at 16 kHz)
# only where this many windows of packets in place show it, and this many
# times as many as show its own; a window spans CLOCK_WINDOW packets.
OTHER_CLOCK_WINDOWS, OTHER_CLOCK_RATIO, CLOCK_WINDOW = 20, 3, 10
CLOCK_SECONDS = 1.0  # before placing, a window spans about this long
# A step that stands for a packet's duration comes back: this many times,
# and this share of the steps measured.
COMMON_STEP_TIMES, COMMON_STEP_SHARE = 2, 0.05


def common_steps(steps):
    """The steps that come back; the most common where none does."""
    counted = collections.Counter(steps)
    total = sum(counted.values())
    common = {s for s, n in counted.items() if n >= COMMON_STEP_TIMES and n >= COMMON_STEP_SHARE * total}
    return common or ({counted.most_common(1)[0][0]} if counted else set())


class Line:
    """Packets (indices) arriving at one level, that level at either end (None
    untimed), a group lines share where no shift that stays parts them, and
    the line whose level they keep to: of the group's that give one, the nearest in level."""

    def __init__(self, members, start=None, end=None, group=0):
        self.members, self.start, self.end, self.group, self.level_line = members, start, end, group, self
        self.before = None  # the line before, where the shift from it was not written


class Segment:
    """One numbering's packets of the call's payload type in number order
    (`kept`, with their extended numbers, timestamps counted on from the first,
    arrival times or None, and whether in place), and the others' numbers."""

    def __init__(self, stream, index, entries, payload_type, stats):
        self.stream, self.index = stream, index
        self.kept, self.numbers, self.unwrapped, self.times, self.ranks = [], [], [], [], []
        self.other_numbers, seen = [], set()
        for extended, p, rank in sorted(entries, key=operator.itemgetter(0)):
            if p.pt != payload_type:
                self.other_numbers.append(extended)
            elif (extended, p.ts, p.payload) in seen:
                stats["duplicates"] += 1  # a copy, the first to arrive kept
            else:
                seen.add((extended, p.ts, p.payload))
                self.add(extended, p, rank)
        self.other_numbers.sort()
        self.unwrap()
        self.in_place, self.level_of, self.lines, self.steady = [True] * len(self.kept), [None] * len(self.kept), [], True
        self.unseated = set()  # the packets of a first line that is no line: their arrival times place them

    def unwrap(self):
        """Each timestamp counted on from the first's, within half the
        clock's round of that of one packet, of three in the order of their
        numbers the one most lie within a quarter round of: however many
        lie by half a round, the others keep their place."""
        n, stamps = len(self.kept), [p.ts for p in self.kept]
        middle = max((stamps[k] for k in (n // 4, n // 2, 3 * n // 4)), key=lambda c: sum(
            1 for x in stamps if 0 < (x - c + 0x40000000) & 0xFFFFFFFF < 0x80000000)) if n else 0
        base = signed32(middle - stamps[0]) - 0x80000000 if n else 0
        self.unwrapped = [base + ((x - middle + 0x80000000) & 0xFFFFFFFF) for x in stamps]

    def add(self, extended, packet, rank):
        self.kept.append(packet)
        self.numbers.append(extended)
        self.times.append(packet.time)
        self.ranks.append(rank)

    def rebuilt(self, entries):
        """A segment of the numbering's stream, its place and others' numbers, holding the entries."""
        fresh = Segment(self.stream, self.index, [], None, None)
        for e in sorted(entries, key=operator.itemgetter(0)):
            fresh.add(*e)
        fresh.unwrap()
        fresh.other_numbers = self.other_numbers
        return fresh

    def free(self, number):
        """Whether no packet of another payload type holds the number."""
        return bisect.bisect_left(self.other_numbers, number) == bisect.bisect_right(self.other_numbers, number)

    def vacant(self, seq):
        """The extended number a sequence number takes where no packet holds
        it, between the first and last numbers or within MAX_MISORDER."""
        middle = self.numbers[len(self.numbers) // 2]
        extended = middle + signed16(seq - middle)
        at = bisect.bisect_left(self.numbers, extended)
        return extended if self.numbers[0] - MAX_MISORDER < extended < self.numbers[-1] + MAX_MISORDER and \
            (at == len(self.numbers) or self.numbers[at] != extended) and self.free(extended) else None

    def others_between(self, low, high):
        return max(0, bisect.bisect_left(self.other_numbers, high) - bisect.bisect_right(self.other_numbers, low))

    def own(self, i):
        """Packet i's number counted in the payload type's packets alone."""
        return self.numbers[i] - bisect.bisect_left(self.other_numbers, self.numbers[i])

    def owns(self):
        return [self.own(i) for i in range(len(self.kept))] if self.other_numbers else self.numbers

    def drop(self, gone):
        for name in "kept numbers unwrapped times ranks in_place level_of member burst".split() if gone else ():
            setattr(self, name, [x for i, x in enumerate(getattr(self, name)) if i not in gone])
        return len(gone)

    def core(self):
        """The span of its packets in place: the time the numbering surely holds."""
        times = [t for t, here in zip(self.times, self.in_place) if here and t is not None]
        return (min(times), max(times)) if times else None


def spacing(times):
    """The usual time between packets that arrive at the times."""
    times = sorted(times)
    steps = [b - a for a, b in zip(times, times[1:]) if b > a]
    return median(steps) if steps else 0


def sending_time(times, gap=None):
    """(starts, ends) of the stretches in which packets arriving at the times
    were sent: each from its packet on, for a packet time, and on across
    `gap` seconds without one (TURN_GAP_PACKETS packet times)."""
    times, lasts, starts, ends = sorted(times), spacing(times), [], []
    gap = (TURN_GAP_PACKETS + 0.5) * lasts if gap is None else gap
    for a, b in zip(times, times[1:] + [None]):
        if not ends or a > ends[-1]:
            starts.append(a)
            ends.append(a + lasts)
        ends[-1] = max(ends[-1], a + lasts, b if b is not None and b - a <= gap else a)
    return starts, ends


def sends(sending, moment):
    """Whether the moment lies in the sending time."""
    j = bisect.bisect_right(sending[0], moment) - 1
    return j >= 0 and moment < sending[1][j]


def span_of(times):
    """(first, last) of the times, of those a stretch of over SILENT_SECONDS
    parts the most; None where there are none."""
    times = sorted(times)
    cuts = [0] + [k for k in range(1, len(times)) if times[k] - times[k - 1] > SILENT_SECONDS] + [len(times)]
    a, b = max(zip(cuts, cuts[1:]), key=lambda run: run[1] - run[0])
    return (times[a], times[b - 1]) if times else None


def level_runs(values, tolerance):
    """The values (None for none) in runs at one level, as [indices, level
    at the start, level at the end]: a value further than `tolerance` from
    the median of the last few, and outside their range by as much, starts
    a new run."""
    runs, window = [], []
    for i, v in enumerate(values):
        if v is None:
            continue
        if not runs or not max(window) - tolerance <= v <= min(window) + tolerance and \
                abs(v - median(window)) > tolerance:
            runs.append([[], v, v])
            window = []
        runs[-1][0].append(i)
        window.append(v)
        del window[:-LINE_PACKETS]
    for run in runs:
        run[2] = median([values[i] for i in run[0][-LINE_PACKETS:]])
    return runs


def chain(s, step, pace):
    """Whether each packet belongs to the chain: the longest whose numbers
    rise while its timestamps advance half a step a number or more, one a
    number (of those sharing one, the one arriving most in keeping with
    those around), judged by both sides: against their numbers, timestamps
    that leave a level and come back are out, however many; those that
    shift back and stay there (the sender's clock set back) keep to it."""
    n, keys = len(s.kept), [u - (step or 0) / 2 * o for u, o in zip(s.unwrapped, s.owns())]
    if step is None or all(a <= b for a, b in zip(keys, keys[1:])) and \
            all(a < b for a, b in zip(s.numbers, s.numbers[1:])):
        return [True] * n
    offsets = [None if t is None or pace is None else t - u * pace for t, u in zip(s.times, s.unwrapped)]
    away = [0.0 if o is None else abs(o - median([x for x in offsets[max(0, i - LINE_PACKETS):i + LINE_PACKETS + 1]
                                                  if x is not None])) for i, o in enumerate(offsets)]
    best = {s.numbers[i]: i for i in sorted(range(n), key=lambda i: (-away[i], -i))}
    member = longest(s, best.values(), keys)
    # One packet a number, a member where one is, in runs at a level.
    best.update((s.numbers[i], i) for i in range(n) if member[i])
    order = sorted(best.values(), key=lambda i: s.numbers[i])
    tolerance = TS_LEVEL_STEPS * step
    runs = level_runs([s.unwrapped[i] - step * s.own(i) for i in order], tolerance)
    kind, out, shifted = [{member[order[k]] for k in run[0]} for run in runs], set(), False

    def level(ks, clock):  # the median arrival time of packets ks (places in `order`) against a clock
        times = [s.times[order[k]] - clock(order[k]) for k in ks if s.times[order[k]] is not None] if pace else []
        return median(times) if times else None

    def numbered(run, w, last):  # its level of arrival times against its numbers, of w packets at its first or last end
        return level(run[0][-w:] if last else run[0][:w], lambda i: s.own(i) * step * pace)

    for end, inward in ((0, 1), (len(runs) - 1, -1)):
        # Near an end, runs of the chain that the packets out of it beyond
        # them (the outermost such that can), and a line's worth in it on
        # their other side, leave and come back to in timestamps and in
        # arrival times (the level of the packets facing, of a line's worth, or of as many as give a level).
        for e in itertools.takewhile(lambda e: kind[e] == {False}, range(end, len(runs) if inward > 0 else -1, inward)):
            f = next((f for f in range(e + inward, len(runs) if inward > 0 else -1, inward)
                      if kind[f] == {True} and len(runs[f][0]) >= LINE_PACKETS and
                      abs(runs[e][2 if inward > 0 else 1] - runs[f][1 if inward > 0 else 2]) <= tolerance), None)
            if f is not None and any(None not in p and abs(p[0] - p[1]) <= STRAY_SECONDS for p in ((numbered(
                    runs[e], w, inward > 0), numbered(runs[f], w, inward < 0)) for w in (1, LINE_PACKETS, ORIGIN_PACKETS))):
                out.update(order[k] for j in range(e + inward, f, inward)
                           if abs(runs[j][1] - runs[f][1]) > tolerance for k in runs[j][0])
                break
        else:
            # Nor do the chain's packets beyond its outermost line's worth at
            # one level stand on their own where one out of it lies beyond them.
            ks = next((runs[j][0] for j in range(end, len(runs) if inward > 0 else -1, inward)
                       if sum(member[order[k]] for k in runs[j][0]) >= LINE_PACKETS), None)
            beyond = [order[k] for k in range((len(order) - 1) * (inward < 0), ks[-(inward < 0)], inward)] if ks else []
            rest = beyond[next((x for x, i in enumerate(beyond) if not member[i]), len(beyond)):]
            out.update(rest if any(member[i] for i in rest) else ())
    pause = tolerance if pace is None else DISAGREE_SECONDS / pace

    for j in (j for j in range(1, len(runs)) if runs[j][1] < runs[j - 1][2] - tolerance and
              min(len(runs[j - 1][0]), len(runs[j][0])) >= LINE_PACKETS):
        # A line's worth either side of a shift back of the timestamps alone (the packets arrive on) that
        # neither comes back to a level left nor returns later to one left before it (the timestamps' to a step
        # or two, a hold between or not; else the arrival times' where they tell it, else the timestamps' but
        # for a pause between, by a shift on as far): the sender's clock set back.
        drop, stamped = runs[j - 1][2] - runs[j][1], lambda i: s.unwrapped[i] * pace
        # A run's level at an end: that of a line's worth, or of the most that give a level.
        before = runs[max(0, j - COMEBACK_RUNS):j]
        left = [[level(r[0][-w:], stamped) for w in (LINE_PACKETS, ORIGIN_PACKETS)] for r in before]
        levels = [left[-1][0], level(runs[j][0][:LINE_PACKETS], stamped)]
        if (None in levels or abs(levels[1] - levels[0] - drop * pace) <= DISAGREE_SECONDS) and \
                not any(abs(runs[j][1] - r[2]) <= tolerance or (-tolerance <= runs[j][1] - r[2] <= pause if None in (
                    levels[1], xs[0]) else any(abs(levels[1] - x) <= DISAGREE_SECONDS for x in xs))
                        for r, xs in zip(before[:-1], left)) and \
                not any(abs(b[1] - a[2] - drop) <= tolerance or (drop - tolerance <= b[1] - a[2] <= drop + pause if None in (
                    levels[0], (ys := [level(b[0][:w], stamped) for w in (LINE_PACKETS, ORIGIN_PACKETS)])[0]) else any(
                        abs(x - y) <= DISAGREE_SECONDS for xs in left for x in xs if x is not None for y in ys))
                        for a, b in zip(runs[j:j + COMEBACK_RUNS], runs[j + 1:j + 1 + COMEBACK_RUNS])):
            shifted = True
            for k in (k for r in runs[j:] for k in r[0]):
                keys[order[k]] += runs[j - 1][2] - runs[j][1]
    return longest(s, [i for i in order if i not in out], keys) if out or shifted else member


def longest(s, candidates, keys):
    """Whether each packet belongs to the longest chain of the candidates
    whose keys do not fall, in the order of their numbers."""
    order, member = sorted(candidates, key=lambda i: s.numbers[i]), [False] * len(s.kept)
    for k in rising([keys[i] for i in order]):
        member[order[k]] = True
    return member


def rising(keys):
    """The places of the longest run of the keys, in their order, that does
    not fall."""
    tails, tail_at, parent = [], [], []
    for k, key in enumerate(keys):
        at = bisect.bisect_right(tails, key)
        parent.append(tail_at[at - 1] if at else None)
        tails[at:at + 1], tail_at[at:at + 1] = [key], [k]
    out, k = [], tail_at[-1] if tail_at else None
    while k is not None:
        out.append(k)
        k = parent[k]
    return out[::-1]


def arrival_lines(s, pace):
    """The segment's lines and the packets of bursts. The chain's packets
    fall into pieces at the level they arrive at; a piece's packets before
    it settles are a burst, what follows, a line's worth, a line. A line
    whose level the lines either side come back to is an excursion."""
    filed = s.stream.filed if s.stream.filed.find() else None
    offsets = [t - u * pace if here and t is not None and not (filed and filed.belies(p)) else None
               for here, t, u, p in zip(s.member, s.times, s.unwrapped, s.kept)]
    pieces = [[(i, offsets[i]) for i in run[0]] for run in level_runs(offsets, LINE_SECONDS)]
    burst, found = set(), []
    for piece in pieces:
        at = 0
        while at < len(piece) - 1 and min(o for _, o in piece[at + 1:at + 1 + LINE_PACKETS]) < \
                piece[at][1] - SETTLE_SECONDS:
            at += 1
        burst.update(i for i, _ in piece[:at])
        if len(piece) - at >= LINE_PACKETS:
            found.append(piece[at:])
    lines = [Line([i for i, _ in line], median([o for _, o in line[:ORIGIN_PACKETS]]),
                  median([o for _, o in line[-ORIGIN_PACKETS:]]))
             for line in found or ([max(pieces, key=len)] if pieces else [])]
    def behind(a, b):
        """Whether line a, numbered after line b, arrived before b ended, its
        records standing in the file among those of their time."""
        return s.times[a.members[0]] < s.times[b.members[-1]] and \
            s.kept[a.members[0]].position < s.kept[b.members[-1]].position

    # At either end, a line whose arrival runs back against the numbers of another (its numbers and timestamps lie),
    # of fewer packets than give a level or than that one (at the start, which started arriving before it), is no
    # line; at the end, nor one the lines before come back to, which they do to one short of a level within LINE_SECONDS.
    s.unseated = set()
    if any(behind(b, lines[0]) and (len(lines[0].members) < ORIGIN_PACKETS or len(
            lines[0].members) < len(b.members) and s.times[lines[0].members[0]] > s.times[b.members[0]]) for b in lines[1:]):
        s.unseated = set(lines[0].members)
        lines = lines[1:]
    loose = bool(lines) and any(behind(lines[-1], b) and len(lines[-1].members) < max(ORIGIN_PACKETS, len(b.members))
                                for b in lines[:-1])
    kept, j = lines[:1], 1
    while j < len(lines):
        back = next((k for k in range(j, len(lines)) if abs(lines[k].start - kept[-1].end) <= (LINE_SECONDS if j < k == len(
            lines) - 1 and len(lines[k].members) < ORIGIN_PACKETS else DISAGREE_SECONDS) and
                     not caught_up(s, lines[k - 1], lines[k], pace) and not (loose and j < k == len(lines) - 1)), None)
        line = lines[j if back is None else back]
        if back is not None or not (loose and j == len(lines) - 1):
            line.group = kept[-1].group + (back is None)
            kept.append(line)
        j = (j if back is None else back) + 1
    for line in kept:
        line.level_line = min((other for other in kept if other.group == line.group and len(other.members) >=
                               ORIGIN_PACKETS), key=lambda o: (abs(o.start - line.start), o is not line), default=line)
    return kept, burst


def caught_up(s, a, b, pace):
    """Whether the timestamps leap from line a to line b, numbered next, as
    far as the arrival times come back: a hold whose timestamps stopped,
    then caught up."""
    i, k = a.members[-1], b.members[0]
    leap = (s.unwrapped[k] - s.unwrapped[i] - (s.own(k) - s.own(i)) * (s.step_units or 0)) * pace
    return s.own(k) - s.own(i) <= RECENT and leap > DISAGREE_SECONDS and abs(leap - (a.end - b.start)) <= DISAGREE_SECONDS


def untimed_lines(s):
    """Without arrival times, the chain's stretches whose timestamps advance
    no more than FAR_STEPS steps a packet: nothing bears out more."""
    pieces = []
    for i in (i for i, here in enumerate(s.member) if here):
        if not pieces or s.step_units and s.unwrapped[i] - s.unwrapped[pieces[-1][-1]] > FAR_STEPS * s.step_units:
            pieces.append([])
        pieces[-1].append(i)
    return [Line(p) for p in [p for p in pieces if len(p) >= LINE_PACKETS] or pieces[:1] and [max(pieces, key=len)]]


class Placing:
    """Places the packets of one stream's segments, counting in `counts`
    those placed by their numbers ("strays"), renumbered and dropped."""

    def __init__(self, segments, pace, warn, counts):
        self.segments, self.pace, self.warn, self.counts = segments, pace, warn, counts

    def place(self):
        self.survey()
        for rounds in itertools.count():
            self.fill_gaps()
            if rounds == RENUMBER_ROUNDS or not self.renumber():
                break
            self.segments = [s for s in self.segments if s.kept]
            self.survey()
        for s in self.segments:
            self.settle(s)
        return self.segments

    def fill_gaps(self):
        """The sequence number is the sender's own order: the packets of a
        numbering whose numbers fill, in order, a gap of a larger one (numbers
        no packet holds, between two packets whose timestamps and arrival
        times agree), or carry its numbers on, belong there, whatever their
        other two clocks say. Those whose numbers the larger holds stay: a
        copy carries its number's timestamp and payload, and one that does
        not is a packet numbered wrong, placed by its other two clocks."""
        while True:
            found = next(((s, into, f) for s in sorted(self.segments, key=lambda s: len(s.kept))
                          for into in self.segments if len(into.kept) > len(s.kept)
                          for f in [self.gap_filled(into, s)] if f), None)
            if found is None:
                return
            s, into, slots = found
            parts = [list(zip(into.numbers, into.kept, into.ranks)) + [
                e for e in zip(slots, s.kept, s.ranks) if e[0] is not None],
                [e for x, e in zip(slots, zip(s.numbers, s.kept, s.ranks)) if x is None]]
            for was, entries in zip((into, s), parts):
                self.segments = [was.rebuilt(entries) if x is was else x for x in self.segments]
            self.segments = [x for x in self.segments if x.kept]
            self.survey()

    def gap_filled(self, into, s):
        """The numbers of segment s's packets, None for those that stay, or
        None where none goes into it. A packet goes where its
        number lies in a gap of the chain of `into` (whose numbers and
        timestamps agree), or carries its numbers on at an end (a few numbers
        apart that no packet holds), where the others' numbers never fall."""
        chained = [i for i, here in enumerate(into.member) if here]  # the chain's packets alone
        n = [into.numbers[i] for i in chained]
        middle = n[len(n) // 2]
        at = [middle + signed16(p.seq - middle) for p in s.kept]
        held = [not into.free(x) or x <= n[-1] and n[bisect.bisect_left(n, x)] == x for x in at]
        free = [x for x, h in zip(at, held) if not h]

        def near(low, high):
            return high - low - len(set(into.numbers[bisect.bisect_right(into.numbers, low):
                                                     bisect.bisect_left(into.numbers, high)])) <= RECENT
        slots = [None] * len(at)
        if all(x <= y for x, y in zip(free, free[1:])):
            ends = [n[0], n[-1]]
            firsts = [j for j in range(len(at)) if not j or at[j - 1] != at[j]]  # of two with one number, the first
            for j in sorted(firsts, key=lambda j: abs(at[j] - middle)):
                x, k = at[j], bisect.bisect_left(n, at[j])
                if not held[j] and (0 < k < len(n) or k == 0 and near(x, ends[0]) or k == len(n) and near(ends[1], x)):
                    slots[j], ends = x, [min(ends[0], x), max(ends[1], x)]
        return slots if any(x is not None for x in slots) else None

    def survey(self):
        """Finds each segment's chain and lines: which packets are in place.
        The step is the sender's in every numbering: the smallest that comes
        back among them all."""
        steps = [(u1 - u0) / (o1 - o0) for s in self.segments for (u0, o0), (u1, o1) in
                 itertools.pairwise(zip(s.unwrapped, s.owns())) if u1 > u0 and o1 > o0]
        step = min(common_steps(steps)) if steps else None
        for s in self.segments:
            s.step_units, s.member = step, chain(s, step, self.pace)
            s.lines, burst = arrival_lines(s, self.pace) if self.pace is not None and any(
                t is not None for t in s.times) else (untimed_lines(s), set())
            s.burst = [i in burst for i in range(len(s.kept))]
        times = [[s.times[i] for line in s.lines if len(line.members) >= ORIGIN_PACKETS for i in line.members
                  if s.times[i] is not None] for s in self.segments]
        for s in self.segments:
            # At a numbering's ends, lines of fewer packets than give a level,
            # shifted from the first line inward that gives one, may yet come
            # back, as a network holds them: no lines, unless they arrive
            # beside another numbering.
            for way in (1, -1):
                lines = s.lines[::way]
                big = next((k for k, line in enumerate(lines) if len(line.members) >= ORIGIN_PACKETS), 0)
                for line in lines[:big]:
                    if line.start is not None and abs(line.start - (lines[big].start if way > 0 else lines[big].end)) > \
                            DISAGREE_SECONDS and not any(other is not s and t and min(
                                abs(s.times[i] - x) for i in line.members[::len(line.members) - 1]
                                for x in (min(t), max(t))) <= DISAGREE_SECONDS for other, t in zip(self.segments, times)):
                        s.lines.remove(line)
            s.steady = any(len(line.members) >= LINE_PACKETS for line in s.lines)
            owner = {i: k for k, line in enumerate(s.lines) for i in line.members}
            s.level_of = [owner.get(i) for i in range(len(s.kept))]
            s.in_place = [member and line is not None for member, line in zip(s.member, s.level_of)]

    def renumber(self):
        """Renumbers each packet out of the chain, numbered beyond the packets
        in place, or arrived in another numbering's time and not in place on a
        line: where its timestamp and arrival time find a number missing, in
        any numbering, else (its number the chain's, or beyond) its arrival
        time. A numbering shorter than a line goes where half its packets find
        numbers missing by timestamp, else number, in a larger; a longer one
        where all find them by timestamp and arrival time. One mostly in the
        time of a larger goes there, each by timestamp, else arrival time, or
        is dropped. Whether any moved."""
        several = len(self.segments) > 1
        cores = [s.core() if several else None for s in self.segments]
        # The time each sends in, across pauses too short to be another's turn.
        sent = [sending_time([t for t, here in zip(s.times, s.in_place) if here and t is not None], DISAGREE_SECONDS)
                if several else ([], []) for s in self.segments]
        self.grids, self.arrivals = {}, {}  # each segment's chain and arrivals in place, by id once needed
        moves, gone = [], collections.defaultdict(set)
        for k, s in enumerate(self.segments):
            order, found = [k] + [j for j in range(len(self.segments)) if j != k], {}
            chained = {x: u for x, u, here in zip(s.numbers, s.unwrapped, s.member) if here}  # its timestamp by number
            places = [i for i, here in enumerate(s.in_place) if here]
            for i in range(len(s.kept)):
                amid = bool(places) and not places[0] <= i <= places[-1] and s.times[i] is not None
                if amid or not s.member[i] or not (s.steady and s.in_place[i]) and s.times[i] is not None and any(
                        core and j != k and core[0] < s.times[i] < core[1] for j, core in enumerate(cores)):
                    found[i] = next(((j, x, "timestamp and arrival time") for j in order for x in
                                     [self.vacancy(self.segments[j], s, i, True)] if x is not None), None)
                    if found[i] is None and (amid or not s.member[i] and s.numbers[i] in chained):
                        # By arrival time; on past those in place for a first line that is no line, or a chain twin.
                        found[i] = (k, self.arrived_at(s, s.times[i], amid and i in s.unseated or not s.member[i] and
                                                       chained.get(s.numbers[i]) == s.unwrapped[i]), "arrival time")
            found = {i: move for i, move in found.items() if move and move[1] is not None}
            short = len(s.kept) < LINE_PACKETS
            for j, into in enumerate(self.segments):
                for how, timed in ((("timestamp", False), ("", None)) if short else
                                   (("timestamp and arrival time", True),)) \
                        if not found and j != k and len(s.kept) < len(into.kept) else ():
                    fit = {i: (j, x, how) for i, p in enumerate(s.kept) for x in [
                        into.vacant(p.seq) if timed is None else self.vacancy(into, s, i, timed)] if x is not None}
                    found = found or (fit if len(fit) >= len(s.kept) / (2 if short else 1) else {})
            placed = [x for x, here in zip(s.times, s.in_place) if here and x is not None]
            around = next((j for j, times in enumerate(sent) if j != k and times[0] and placed and len(s.kept) <
                           len(self.segments[j].kept) and 2 * sum(sends(times, x) for x in placed) > len(placed)), None)
            # Where the larger misses numbers for most of them; else it is a numbering
            # of its own (music under the caller's SSRC), left to take its turn.
            fits = {}
            for i in (i for i in range(len(s.kept)) if around is not None and i not in found):
                into = self.segments[around]
                slot, how = self.vacancy(into, s, i, False), "timestamp"
                if slot is None:
                    slot, how = self.arrived_at(into, s.times[i]), "arrival time"
                fits[i] = slot and (around, slot, how)
            for i, move in fits.items() if 2 * sum(map(bool, fits.values())) >= len(fits) else ():
                if move:
                    found[i] = move
                else:
                    self.warn("packet %d: sequence number %d fits no numbering, and no number is missing where it "
                              "arrived: dropped" % (s.kept[i].position, s.kept[i].seq))
                    self.counts["dropped"] += 1
                    gone[k].add(i)
            moves += [(k, i) + found[i] for i in sorted(found)]
        entries = [list(zip(s.numbers, s.kept, s.ranks)) for s in self.segments] if moves or gone else []
        taken = set()
        for k, i, j, slot, how in moves:
            if (j, slot) not in taken and i not in gone[k]:
                taken.add((j, slot))
                p = self.segments[k].kept[i]
                if slot & 0xFFFF != p.seq:
                    self.warn("packet %d: its sequence number %d does not fit its %s, which put%s it where number %d "
                              "is missing; placed there" % (p.position, p.seq, how, "" if " and " in how else "s",
                                                            slot & 0xFFFF))
                    self.counts["renumbered"] += 1
                gone[k].add(i)
                entries[j].append((slot, p, self.segments[k].ranks[i]))
        for k, s in enumerate(self.segments if moves or gone else ()):
            self.segments[k] = s.rebuilt([e for i, e in enumerate(entries[k]) if i not in gone[k]])
        return bool(moves or gone)

    def vacancy(self, target, s, i, timed):
        """The number missing in the target segment that packet i of segment
        s fits by its timestamp between two packets of the target's chain,
        no more than RECENT numbers beyond those in place, and where `timed`
        (unless another packet in the chain holds its number) by its arrival
        time; or, for a packet whose number another holds, beyond the chain
        by both; None where none."""
        middle = target.unwrapped[len(target.kept) // 2]
        if id(target) not in self.grids:
            places = [target.numbers[j] for j, here in enumerate(target.in_place) if here] or [None]
            self.grids[id(target)] = [(x, j) for j, (x, here) in enumerate(zip(target.unwrapped, target.member))
                                      if here], places[0], places[-1]
        step, (grid, first, last) = target.step_units, self.grids[id(target)]
        u = s.unwrapped[i] if target is s else middle + signed32(s.kept[i].ts - target.kept[0].ts - middle)
        lo = bisect.bisect_right(grid, (u, len(target.kept))) - 1
        hi = lo + 1
        while target is s and lo >= 0 and grid[lo][1] == i:
            lo -= 1
        while target is s and hi < len(grid) and grid[hi][1] == i:
            hi += 1
        n, tu, tt, t = target.numbers, target.unwrapped, target.times, \
            s.times[i] if s.stream.filed.tells(s.kept[i]) else None
        twins = [j for j in (i - 1, i + 1) if target is s and 0 <= j < len(s.kept) and n[j] == n[i]]
        if step is None or lo < 0 and hi >= len(grid):
            return None
        if lo < 0 or hi >= len(grid):
            x = n[len(n) // 2] + signed16(s.kept[i].seq - n[len(n) // 2])
            held = twins or target is not s and bisect.bisect_right(n, x) > bisect.bisect_left(n, x)
            # Beyond the chain, a packet whose number another holds carries
            # it on where its arrival time bears its timestamp out, as far as
            # the packets out of the chain carry it.
            j = grid[hi][1] if lo < 0 else grid[lo][1]
            if not held or u not in self.carried(target, s) or \
                    None in (t, tt[j], self.pace) or abs(t - tt[j] - (u - tu[j]) * self.pace) > STRAY_SECONDS:
                return None
            slot = n[j] + round((u - tu[j]) / step)
            at = bisect.bisect_left(n, slot)
            return slot if at == len(n) or n[at] != slot else None
        a, b = grid[lo][1], grid[hi][1]
        timed = timed and not any(s.member[j] for j in twins)
        for j in (a, b):
            slot = n[j] + round((u - tu[j]) / step)
            if n[a] < slot < n[b] and slot not in n[a + 1:b] and target.free(slot) and (
                    first is None or first - RECENT <= slot <= last + RECENT) and (not timed or None in (
                    t, tt[j], self.pace) or abs(t - tt[j] - (u - tu[j]) * self.pace) <= STRAY_SECONDS):
                return slot
        return None

    def carried(self, target, s):
        """The timestamps the packets out of the target's chain (and segment
        s's) carry it on to at either end, each within RECENT steps of the last."""
        key = (id(target), id(s))
        if key not in self.grids:
            grid, middle = self.grids[id(target)][0], target.unwrapped[len(target.kept) // 2]
            reach, strays = [grid[0][0], grid[-1][0]], sorted([x for x, here in zip(
                target.unwrapped, target.member) if not here] + ([] if target is s else [
                    middle + signed32(p.ts - target.kept[0].ts - middle) for p in s.kept]))
            for way, outward in ((1, strays[bisect.bisect_right(strays, reach[1]):]),
                                 (0, strays[:bisect.bisect_left(strays, reach[0])][::-1])):
                for x in itertools.takewhile(lambda x: abs(x - reach[way]) <= RECENT * target.step_units, outward):
                    reach[way] = x
            self.grids[key] = range(reach[0], reach[1] + 1)
        return self.grids[key]

    def arrived_at(self, target, t, on=False):
        """The number missing in the target segment between the packets in
        place that arrived either side of time t, nearest where it puts it;
        where `on`, after them all for one that arrived after them all."""
        timed = self.arrivals.get(id(target)) or self.arrivals.setdefault(id(target), sorted(
            (x, j) for j, (x, here) in enumerate(zip(target.times, target.in_place)) if here and x is not None))
        at = bisect.bisect_left(timed, (t, -1)) if t is not None and self.pace and target.step_units else 0
        n = target.numbers
        if on and timed and at == len(timed):
            x = (last := n[timed[-1][1]]) + (steps := round((t - timed[-1][0]) / (target.step_units * self.pace)))
            while x in n[bisect.bisect_left(n, x):bisect.bisect_right(n, x)] or x - last - target.others_between(
                    last, x) < steps:  # as many of its own numbers on as steps, past those held
                x += 1
            return x
        if at == 0 or at == len(timed):
            return None
        (ta, a), (_, b) = timed[at - 1], timed[at]
        guess = n[a] + round((t - ta) / (target.step_units * self.pace))
        free = [x for x in range(n[a] + 1, n[b]) if x not in n[a + 1:b] and target.free(x)] if a < b else []
        return min(free, key=lambda x: abs(x - guess)) if free else None

    def settle(self, s):
        """Places every packet not in place, between and beyond those in place."""
        # A packet numbered and stamped as another, where its arrival time found no number missing, is a copy.
        self.counts["duplicates"] += s.drop({i - s.in_place[i] for i, (a, b) in enumerate(zip(
            s.numbers, s.numbers[1:]), 1) if a == b and s.unwrapped[i] == s.unwrapped[i - 1]})
        places = [i for i, here in enumerate(s.in_place) if here] or [0]
        s.inner = (s.unwrapped[places[0]], s.unwrapped[places[-1]])
        gone = set().union(*(self.between(s, a, b) for a, b in zip(places, places[1:]) if b > a + 1))
        gone |= self.ends(s, places[0], places[-1])
        self.counts["dropped"] += s.drop(gone)

    def between(self, s, a, b):
        """Places the packets between packets a and b in place; the indices
        of those dropped, whose number a packet beside holds, or whose clocks
        but the number agree on another's place. Each keeps the level of a,
        or past a shift that stays (once) b's where that is nearer."""
        u, n, t, lines = s.unwrapped, s.numbers, s.times, s.lines
        timed = None not in (s.level_of[a], s.level_of[b]) and lines[0].start is not None
        was, gone, level = (n[a], u[a]), set(), lines[s.level_of[a]].end if timed else None
        members = [i for i in range(a, b + 1) if s.member[i]]
        for i in range(a + 1, b):
            units, s.level_of[i] = None, s.level_of[i - 1]
            at = bisect.bisect_left(members, i)
            held = n[i] in (n[i - 1], n[i + 1], n[a], n[b])
            # One of a number another holds, but in order by its timestamp
            # from the packet before it to the next in the chain, is a packet
            # too; any other is placed by its number: a step on for each
            # number from the packet before it, or its share of the way to b
            # where that is less.
            if not s.member[i] and not (held and was[1] <= u[i] <= u[members[at]]):
                share = (n[i] - was[0]) / (n[b] - was[0]) if n[b] > was[0] else 0
                units = was[1] + min(round((u[b] - was[1]) * share), round((s.step_units or 0) * (n[i] - was[0])))
            if timed and t[i] is not None:
                # Its arrival against its own timestamp, and where it is placed.
                o, la, lb = t[i] - u[i] * self.pace, lines[s.level_of[a]], lines[s.level_of[b]]
                placed = o if units is None else t[i] - units * self.pace
                if la.group != lb.group and abs(placed - lb.start) < abs(placed - la.end):
                    level, s.level_of[i] = lb.start, s.level_of[b]
            if units is not None and (held or level is not None and t[i] is not None and s.inner[0] <= u[i] <= s.inner[1]
                                      and abs(o - level) <= DISAGREE_SECONDS < abs(placed - level)):
                self.reject(s, i, gone, held)
                continue
            time = None if level is None or t[i] is None else \
                self.retime(s, i, level + (u[i] if units is None else units) * self.pace)
            self.move(s, i, units, time, "packets either side put")
            was = (n[i], u[i])
        return gone

    def reject(self, s, i, gone, held):
        gone.add(i)
        self.warn("packet %d: its timestamp lies outside those of the packets either side, and %s: dropped" % (
            s.kept[i].position, "a packet beside it holds its sequence number %d" % s.kept[i].seq if held else
            "with its arrival time it puts it where another packet is"))

    def retime(self, s, i, expected):
        """The arrival time packet i is to be given where it lies more than
        DISAGREE_SECONDS from where its clocks in place put it, else None: a
        smaller difference, jitter, is set right without a word."""
        if abs(s.times[i] - expected) > DISAGREE_SECONDS:
            return expected
        s.times[i] = expected

    def ends(self, s, first, last):
        """Judges the packets beyond those in place outwards, each against the
        one inside it; the indices of those dropped. A stretch both clocks show
        stays, unless the packet next out arrived or is stamped on its other
        side, or one a line's worth further out both, or none so far out
        carries its timestamp on (a lone packet), or it is out of the chain with
        the chain's packets beyond it; where only the arrival time is off (late
        against a timestamp its number bears out, or early in a burst) the
        timestamp stays; else the packet is placed a step on."""
        u, t, n, step, gone = s.unwrapped, s.times, s.numbers, s.step_units or 0, set()
        for direction, start, stop in ((1, last + 1, len(s.kept)), (-1, first - 1, -1)):
            q = start - direction
            outer = next((j for j in range(stop - direction, q, -direction) if s.member[j]), q)  # the chain's outermost
            for i in range(start, stop, direction):
                if not s.member[i] and n[i] == n[q]:
                    self.reject(s, i, gone, True)
                    continue
                s.level_of[i] = s.level_of[q]
                units, time = round(u[q] + direction * step), None
                if self.pace is not None and None not in (t[i], t[q]):
                    claimed, arrived = (u[i] - u[q]) * direction * self.pace, (t[i] - t[q]) * direction
                    k = i + direction
                    further = range(k, stop, direction)[:LINE_PACKETS]  # a line's worth further out
                    back = not s.member[i] and (outer - i) * direction > 0 or \
                        k != stop and min((u[k] - u[i]) * self.pace * direction,
                                          0.0 if t[k] is None else (t[k] - t[i]) * direction) < -DISAGREE_SECONDS or \
                        any(t[j] is not None and max((u[j] - u[i]) * self.pace * direction, (t[j] - t[i]) * direction) <
                            -DISAGREE_SECONDS for j in further) or \
                        k != stop and all(abs(u[j] - u[i] - (n[j] - n[i]) * step) > TS_LEVEL_STEPS * step for j in further)
                    numbered = (s.own(i) - s.own(q)) * direction * step * self.pace
                    shown = not back and claimed >= 0 and arrived >= 0 and not s.stream.filed.belies(s.kept[i]) \
                        and abs(claimed - arrived) <= max(STRAY_SECONDS, DISAGREE_SHARE * max(claimed, arrived))
                    # The network delays: where a stall's burst brings it, or it
                    # arrived late, its timestamp stays (a pause too where the
                    # burst arrived after it), but not before the one inside it.
                    if shown or not back and 0 <= claimed and arrived >= -DISAGREE_SECONDS and (
                            s.burst[i] and claimed <= arrived or
                            claimed <= numbered + DISAGREE_SECONDS and (arrived > claimed or s.burst[i])):
                        units = u[i]
                    if not shown:
                        time = self.retime(s, i, t[q] + (units - u[q]) * self.pace)
                if s.member[i] and units == u[i] and time is None:
                    s.in_place[i] = True
                else:
                    self.move(s, i, None if units == u[i] else units, time,
                              "packet %s it puts" % ("before" if direction == 1 else "after"))
                q = i
        return gone

    def move(self, s, i, units, time, neighbours):
        """Gives packet i the timestamp `units` and the arrival time `time`
        (None: its own), without a word about an arrival time the network
        explains: that of a record filed among those of its time."""
        away, said = s.unwrapped[i] - (units or 0), []
        if units is not None:
            said.append("its timestamp (%s)" % ("%+.2f s" % (away * self.pace) if self.pace else "%+d units" % away))
        if time is not None and s.kept[i] not in s.stream.filed:
            said.append("its arrival time (%+.2f s)" % (s.times[i] - time))
        s.in_place[i], s.unwrapped[i] = False, s.unwrapped[i] if units is None else units
        s.times[i] = s.times[i] if time is None else time
        if said:
            self.counts["strays"] += 1
            self.warn("packet %d: %s not fit where the %s it; placed by its sequence number"
                      % (s.kept[i].position, " and ".join(said) + (" do" if len(said) > 1 else " does"), neighbours))


class Filed:
    """Whether a packet's record stands among its stream's records of its time
    (within STRAY_SECONDS): a capture writes each as it comes, so one standing
    elsewhere may lie; whether it tells its time, in the longest run in file
    order of records that close to one beside them (of all, where none is)
    whose times do not fall; else the time its place in the file gives it.
    A record is known by that place: given that time, it still tells none."""

    def __init__(self, packets, wider=None):
        self.packets, self.found, self.ordered, self.wider = packets, None, None, wider

    def find(self):
        if self.ordered is None:
            # Records filed in the order of their times all tell them. A stream
            # most of whose records the file of every stream's bears out was
            # captured with the others, and that file judges it; else apart
            # (captures merged), and its own records do.
            self.ordered = all(None not in (a.time, b.time) and a.time <= b.time and a.position < b.position
                               for a, b in itertools.pairwise(self.packets))
            if self.wider and len(self.wider.packets) > len(self.packets) and (wide := self.wider.find()) and \
                    2 * sum(p.position in wide[1] for p in self.packets) > len(self.packets):
                self.found, self.ordered = wide, False
        if self.found is None and not self.ordered:
            by_file = sorted((p for p in self.packets if p.time is not None), key=lambda p: p.position)
            times = [p.time for p in by_file]
            latest = [float("-inf")] + list(itertools.accumulate(times, max))
            earliest = list(itertools.accumulate(reversed(times), min))[::-1] + [float("inf")]
            apart = [float("inf")] + [abs(b - a) for a, b in itertools.pairwise(times)] + [float("inf")]
            close = [k for k in range(len(times)) if min(apart[k:k + 2]) <= STRAY_SECONDS] or range(len(times))
            run = [close[k] for k in rising([times[k] for k in close])]
            self.found = {p.position for k, p in enumerate(by_file) if latest[k] - STRAY_SECONDS <= p.time <=
                          earliest[k + 1] + STRAY_SECONDS}, {by_file[k].position for k in run}, {}, set()
            for a, b in zip([-1] + run, run + [len(times)]):
                low, high = times[a] - STRAY_SECONDS if a >= 0 else float("-inf"), \
                    times[b] + STRAY_SECONDS if b < len(times) else float("inf")
                self.found[1].update(p.position for p in by_file[a + 1:b] if low <= p.time <= high)
                # Where the file puts the others: between the records either side.
                self.found[3].update(p.position for p in by_file[a + 1:b] if 0 <= a and b < len(times))
                for k in range(a + 1, b):
                    self.found[2][by_file[k].position] = times[b] if a < 0 else times[a] if b == len(times) else \
                        times[a] + (times[b] - times[a]) * (k - a) / (b - a)
        return self.found

    def __contains__(self, packet):
        return self.find() is None or packet.position in self.found[0]

    def tells(self, packet):
        return self.find() is None or packet.position in self.found[1]

    def belies(self, packet):
        """Whether the records filed either side of it tell their times and it
        does not: one after a step of the capture's clock lies beyond them all."""
        return not self.tells(packet) and packet.position in self.found[3]

    def file_time(self, packet):
        return packet.time if self.tells(packet) else self.found[2].get(packet.position, packet.time)


def segments_of(stream, payload_type, stats):
    """The stream's segments, one a numbering, in the order the numberings
    started; a packet's rank is its place in the order of arrival."""
    return [Segment(stream, k, entries, payload_type, stats)
            for k, entries in enumerate(number(stream.packets, payload_type))]


def place_stream(stream, payload_type, pace, warn, stats):
    """The stream's segments with every packet placed, in the time of their
    packets in place (of any, where none is): a numbering of one packet that
    fits nowhere, or with fewer than a line's worth in place whose every
    number another holds, is dropped, and each after the first is a restart."""
    segments = [s for s in segments_of(stream, payload_type, stats) if s.kept]
    for s in segments:
        # A numbering most of whose records the file belies arrived where the file puts those, unless its last packet
        # carries on one of another's that the file bears out: a line's worth of numbers and 2 s of stamps on, in step.
        if 2 * sum(map(stream.filed.tells, s.kept)) < len(s.kept) and not (pace and any(
                abs(d := signed32(q.ts - p.ts) * pace) <= DISAGREE_SECONDS and abs(q.time - p.time - d) <= STRAY_SECONDS
                for p in s.kept[-1:] if p.time is not None for o in segments if o is not s
                for q in o.kept if abs(signed16(q.seq - p.seq)) <= LINE_PACKETS and stream.filed.tells(q))):
            s.kept = [p._replace(time=stream.filed.file_time(p)) for p in s.kept]
            s.times = [p.time for p in s.kept]
    segments = Placing(segments, pace, warn, stats).place()
    if len(segments) > 1:
        highest = max(max(segments, key=lambda s: len(s.kept)).numbers) & 0xFFFF
        # So does one with fewer than a line's worth in place whose every number another holds.
        taken = [{x & 0xFFFF for x in s.numbers} for s in segments]
        lone = [len(s.kept) == 1 or sum(s.in_place) < LINE_PACKETS and
                taken[k] <= set().union(*taken[:k], *taken[k + 1:]) for k, s in enumerate(segments)]
        for p in [p for s, alone in zip(segments, lone) if alone for p in s.kept]:
            warn("packet %d: sequence number %d fits no numbering (the last has reached %d): dropped"
                 % (p.position, p.seq, highest))
            stats["dropped"] += 1
        segments = [s for s, alone in zip(segments, lone) if not alone] or segments[:1]
    spans = [s.core() or span_of([t for t in s.times if t is not None]) for s in segments]
    if None not in spans:
        segments = [s for _, s in sorted(zip(spans, segments), key=lambda e: e[0])]
    for was, s in zip(segments, segments[1:]):
        p = s.kept[min(range(len(s.kept)), key=lambda i: s.ranks[i])]
        warn("packet %d: sequence number %d after %d, taken as a new numbering"
             % (p.position, p.seq, max(was.numbers) & 0xFFFF))
    return segments


def clock_rate(segments, payload_type, w=CLOCK_WINDOW):
    """(the RTP clock in timestamp units per second, None where nothing tells
    it; whether a static type's clock was measured, not RFC 3551's), from the
    rates the arrival times show over w packets in place in a row on one line
    (None: a second's worth, which jitter moves little, or a quarter of the
    numbering's where it holds fewer, so that most windows hold no jump of the
    timestamps): a usual rate near their median, else the median itself; for a
    static type 8 kHz unless they clearly show another."""
    rates = []
    for s in segments:
        # As they arrived: placing sets the times of some at the clock it assumed.
        u, t, line = s.unwrapped, [p.time for p in s.kept], s.level_of
        k = w or max(1, min(len(t) // 4, round(CLOCK_SECONDS / (spacing([x for x in t if x is not None]) or 1))))
        rates += [(u[i + k] - u[i]) / (t[i + k] - t[i]) for i in range(len(s.kept) - k)
                  if s.in_place[i] and s.in_place[i + k] and line[i] == line[i + k] and
                  None not in (t[i], t[i + k]) and u[i + k] > u[i] and t[i + k] > t[i]]
    static = STATIC_CLOCK if payload_type in STATIC_8K_TYPES else None
    if not rates:
        return static, False
    measured = median(rates)
    nearest = min(CLOCK_RATES, key=lambda r: abs(measured / r - 1))
    if static is None:
        return (nearest if abs(measured / nearest - 1) <= CLOCK_SNAP else round(measured)), False
    if nearest == static:
        return static, False
    showing = [sum(1 for r in rates if abs(r / clock - 1) <= CLOCK_SNAP) for clock in (nearest, static)]
    return (nearest, True) if showing[0] >= max(OTHER_CLOCK_WINDOWS, OTHER_CLOCK_RATIO * showing[1]) else (static, False)


def place_call(streams, payload_type, warn=None, stats=None):
    """The call's segments placed, and (clock, whether measured). A dynamic
    type's clock is measured over a second's worth of packets at a time, as
    they arrived: jitter moves that little, and a hold or a jump of the
    timestamps is one window among many. A static type's is 8 kHz, unless
    its packets in place, which a burst is not, clearly show another usual
    rate: then they are placed anew at that. Each stream's are kept, as a
    call's streams are placed first to know their time."""
    def placed(clock):
        for stream in streams:
            if (payload_type, clock) not in stream.placings:
                said, counts = [], collections.Counter()
                segments = place_stream(stream, payload_type, 1 / clock if clock else None, said.append, counts)
                stream.placings[payload_type, clock] = segments, said, counts
        return [stream.placings[payload_type, clock] for stream in streams]

    key = (payload_type,) + tuple(map(id, streams))  # measured once for the streams
    if payload_type not in STATIC_8K_TYPES and key not in streams[0].placings:
        streams[0].placings[key] = clock_rate([s for stream in streams for s in segments_of(
            stream, payload_type, collections.Counter()) if s.kept], payload_type, None)
    elif key not in streams[0].placings:
        streams[0].placings[key] = clock_rate([s for segments, _, _ in placed(STATIC_CLOCK) for s in segments],
                                              payload_type)
    measured = streams[0].placings[key]
    results = placed(measured[0])
    for segments, said, counts in results:
        for text in said if warn else ():
            warn(text)
        if stats is not None:
            stats.update(counts)
    return [s for segments, _, _ in results for s in segments], measured
