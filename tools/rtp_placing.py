"""Where a packet's clocks put it. Standard library only.

Each packet carries three clocks: its sequence number, its timestamp and its
arrival time. In the order of their numbers, a numbering's packets follow a
line: the longest chain whose timestamps advance at least half a step a
number, arriving at a level against those timestamps that a pause does not
move. Where over a run of packets one clock, or two, leaves that line and
comes back to it, the run is an excursion, placed by the clocks that stayed,
however many packets it holds: a packet numbered wrong takes the number its
timestamp and arrival time put it at, in whichever numbering they do; one
whose timestamp is off is placed by its number; one whose arrival time is
off (a record that lies, a stall and the burst after it, packets held back
while newer ones passed) by its timestamp. Only a shift that stays is a
pause, a hold, a restart or a step of the capture's clock. A run at an end
cannot come back: there a stretch stays where the timestamps and the arrival
times both show it, and the rest is placed by the packets next to it."""

import bisect
import collections
import statistics

from rtp_numbering import MAX_MISORDER, number, signed16, signed32

# A line is at least this many packets in a row whose arrival times keep a
# level against their timestamps; a shift before it stays.
LINE_PACKETS = 10
# How far a packet's arrival may lie from the level of the packets before
# it (the median of the last LEVEL_PACKETS) and still keep to their line.
LINE_SECONDS = 0.5
LEVEL_PACKETS = 7
# Two levels this far apart are one, so the run between them came back.
DISAGREE_SECONDS = 2.0
# The time of a line's ends is the median of up to this many packets there,
# so that the jitter of single packets cancels out.
ORIGIN_PACKETS = 50
# A line starts once no packet among the next SETTLE_PACKETS arrives this
# much earlier against its timestamp: the burst before it, packets the
# network held, is still catching up.
SETTLE_PACKETS = 10
SETTLE_SECONDS = 0.05
# How closely the arrival time must bear out where the timestamp puts a
# packet numbered wrong, and how far two clocks may disagree about the
# stretch to a packet at an end: this, or this share of the stretch.
STRAY_SECONDS = 0.1
DISAGREE_SHARE = 0.1
# How many times packets numbered wrong are sought again, since one moved
# may free the number another is to take.
RENUMBER_ROUNDS = 3
# No call is silent for this long: a stretch without packets longer than
# this is a step of the capture's clock or a lie, and carries no time.
SILENT_SECONDS = 3600.0
# Without arrival times, a stretch at an end may span this many steps.
FAR_STEPS = 100
# RTP clock rates a measured clock is taken for when it lies this close.
CLOCK_RATES = (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 90000)
CLOCK_SNAP = 0.04
# Payload types of RTP/AVP whose clock runs at 8 kHz.
STATIC_8K_TYPES = (0, 3, 4, 8, 9, 13, 15, 18)
STATIC_CLOCK = 8000
# A static type's stream is taken to run on another clock (a sender that
# stamps G.722 at 16 kHz) only where at least this many windows of packets
# in place show that clock, and this many times as many as show its own.
OTHER_CLOCK_WINDOWS = 20
OTHER_CLOCK_RATIO = 3
# Packets a window of arrival times against timestamps spans.
CLOCK_WINDOW = 10
# A step between packets that stands for a packet's duration comes back: at
# least this many times, or this share of the steps measured.
COMMON_STEP_TIMES = 2
COMMON_STEP_SHARE = 0.05


def common_steps(steps):
    """The values among `steps` that come back often enough to be a
    packet's duration; the most common where none does."""
    counted = collections.Counter(steps)
    total = sum(counted.values())
    common = {s for s, n in counted.items() if n >= COMMON_STEP_TIMES and n >= COMMON_STEP_SHARE * total}
    return common or ({counted.most_common(1)[0][0]} if counted else set())


class Segment:
    """The packets of one numbering of a stream, in sequence order: those of
    the call's payload type (`kept`, with their extended numbers, their
    timestamps counted on from the first, their arrival times, None where
    the capture keeps none, and whether all three stand where they arrived)
    and the extended numbers of the others, which are no losses."""

    def __init__(self, stream, index, entries, payload_type, stats):
        self.stream, self.index, self.payload_type = stream, index, payload_type
        self.kept, self.numbers, self.unwrapped, self.times, self.ranks = [], [], [], [], []
        self.other_numbers, self.copies = [], {}
        seen = {}
        for extended, p, rank in sorted(entries, key=lambda e: e[0]):
            if p.pt != payload_type:
                self.other_numbers.append(extended)
                continue
            key = (extended, p.ts)
            if key in seen:
                # A copy is one packet: the first to arrive, unless another
                # copy's arrival keeps to the line.
                stats["duplicates"] += 1
                self.copies.setdefault(seen[key], []).append(p.time)
                continue
            seen[key] = len(self.kept)
            self.add(extended, p, rank)
        self.other_numbers.sort()
        self.in_place = [True] * len(self.kept)
        self.lines = []  # (first, last, start level, end level, group) in place
        self.level_of = [None] * len(self.kept)  # the line whose level a packet keeps

    def add(self, extended, packet, rank):
        if self.kept:
            # Counted on from the median of the last line's worth and more,
            # so that a run of corrupt timestamps shorter than a line does
            # not shift every one after it; those that rise in order need
            # no sorting to give it.
            recent = self.unwrapped[-2 * LINE_PACKETS - 1:]
            if self.rising < len(recent):
                recent = sorted(recent)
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
        self.ranks.append(rank)

    def unwrap(self, ts):
        """A timestamp counted on from the segment's first, near its middle."""
        middle = self.unwrapped[len(self.unwrapped) // 2]
        return middle + signed32(ts - self.kept[0].ts - middle)

    def vacant(self, seq):
        """The extended number a sequence number takes where it is missing
        between the segment's first and last numbers, or within RFC 3550's
        window of misordering beyond them; else None."""
        middle = self.numbers[len(self.numbers) // 2]
        extended = middle + signed16(seq - middle)
        at = bisect.bisect_left(self.numbers, extended)
        if self.numbers[0] - MAX_MISORDER < extended < self.numbers[-1] + MAX_MISORDER and \
                (at == len(self.numbers) or self.numbers[at] != extended) and \
                bisect.bisect_left(self.other_numbers, extended) == bisect.bisect_right(self.other_numbers, extended):
            return extended
        return None

    def others_between(self, low, high):
        return max(0, bisect.bisect_left(self.other_numbers, high) - bisect.bisect_right(self.other_numbers, low))

    def own(self, i):
        """Packet i's number counted in the payload type's packets alone."""
        return self.numbers[i] - bisect.bisect_left(self.other_numbers, self.numbers[i])

    def steps(self):
        """The timestamp steps a number between packets next in order."""
        u = self.unwrapped
        return [(u[i + 1] - u[i]) / (self.own(i + 1) - self.own(i)) for i in range(len(u) - 1)
                if u[i + 1] > u[i] and self.own(i + 1) > self.own(i)]

    def drop(self, gone):
        if gone:
            for name in ("kept", "numbers", "unwrapped", "times", "ranks", "in_place", "level_of", "member"):
                setattr(self, name, [x for i, x in enumerate(getattr(self, name)) if i not in gone])
            self.copies = {}

    def level(self, first):
        """The arrival time of unwrapped timestamp 0 at the segment's start
        or end, None without arrival times."""
        line = self.level_of[0 if first else -1] if self.kept else None
        return None if line is None else self.lines[line][2 if first else 3]

    def core(self):
        """(first, last) arrival time of its packets in place but for a run
        shorter than a line at either end that a stretch of more than
        DISAGREE_SECONDS parts from the rest, or None: the time the
        numbering surely holds."""
        times = [t for t, here in zip(self.times, self.in_place) if here and t is not None]
        if not times:
            return None
        cuts = [0] + [k for k in range(1, len(times)) if times[k] - times[k - 1] > DISAGREE_SECONDS] + [len(times)]
        runs = list(zip(cuts, cuts[1:]))
        while len(runs) > 1 and runs[0][1] - runs[0][0] < LINE_PACKETS:
            runs.pop(0)
        while len(runs) > 1 and runs[-1][1] - runs[-1][0] < LINE_PACKETS:
            runs.pop()
        return times[runs[0][0]], times[runs[-1][1] - 1]

    def span(self):
        """(first, last) arrival time of its packets in place, or None; of
        those a stretch of more than an hour parts, which no call is silent
        for, the most."""
        return span_of([t for t, here in zip(self.times, self.in_place) if here and t is not None])


def span_of(times):
    """(first, last) of the times, of those a stretch of more than an hour
    parts the most; None where there are none."""
    if not times:
        return None
    times = sorted(times)
    cuts = [0] + [k for k in range(1, len(times)) if times[k] - times[k - 1] > SILENT_SECONDS] + [len(times)]
    a, b = max(zip(cuts, cuts[1:]), key=lambda c: c[1] - c[0])
    return times[a], times[b - 1]


def chain(s, step, pace):
    """Whether each packet belongs to the longest chain whose numbers rise
    while its timestamps advance at least half a step a number (a sender's
    timestamps never go back, and pauses only add to them). Where some
    cannot, the chain is sought among the packets whose arrival times keep
    to those of the packets around them, one a number, and each other
    packet joins it where its timestamp lies between those of its
    neighbours there: so packets whose timestamp and arrival time both
    left the line do not outnumber those that kept to it."""
    n = len(s.kept)
    if step is None:
        return [True] * n
    keys = [s.unwrapped[i] - step / 2 * s.own(i) for i in range(n)]
    if all(a <= b for a, b in zip(keys, keys[1:])) and \
            all(a < b for a, b in zip(s.numbers, s.numbers[1:])):
        return [True] * n
    # How far each packet's arrival lies from those around it; of packets
    # of one number, the one that keeps closest to them stands for it.
    away = [0.0] * n
    if pace is not None:
        offsets = [None if t is None else t - u * pace for t, u in zip(s.times, s.unwrapped)]
        for i, o in enumerate(offsets):
            if o is not None:
                away[i] = abs(o - statistics.median(
                    [x for x in offsets[max(0, i - LEVEL_PACKETS):i + LEVEL_PACKETS + 1] if x is not None]))
    best = {}
    for i in range(n):
        if s.numbers[i] not in best or away[i] < away[best[s.numbers[i]]]:
            best[s.numbers[i]] = i
    eligible = [i for i in best.values() if away[i] <= DISAGREE_SECONDS]
    member = longest_chain(s, keys, eligible)
    members = [i for i in range(n) if member[i]]
    for i in range(n):
        if not member[i]:
            at = bisect.bisect_left(members, i)
            before = members[at - 1] if at else None
            after = members[at] if at < len(members) else None
            member[i] = (before is None or s.numbers[before] < s.numbers[i] and keys[before] <= keys[i]) and \
                (after is None or s.numbers[i] < s.numbers[after] and keys[i] <= keys[after]) and \
                (before is not None or after is not None)
    return member


def longest_chain(s, keys, eligible):
    """Whether each packet belongs to the longest chain of eligible packets
    whose numbers rise while their keys do not fall."""
    n = len(s.kept)
    # Packets of one number by falling key, so that at most one is taken.
    order = sorted(eligible, key=lambda i: (s.numbers[i], -keys[i]))
    tails, tail_at, parent = [], [], [None] * n
    for i in order:
        at = bisect.bisect_right(tails, keys[i])
        parent[i] = tail_at[at - 1] if at else None
        if at == len(tails):
            tails.append(keys[i])
            tail_at.append(i)
        else:
            tails[at], tail_at[at] = keys[i], i
    member = [False] * n
    i = tail_at[-1] if tail_at else None
    while i is not None:
        member[i] = True
        i = parent[i]
    return member


def settle(offsets):
    """The index at which a piece's packets stop catching up on a burst."""
    at = 0
    while at < len(offsets) - 1 and min(offsets[at + 1:at + 1 + SETTLE_PACKETS]) < offsets[at] - SETTLE_SECONDS:
        at += 1
    return at


def arrival_lines(s, member, pace):
    """The lines the packets in the chain arrive on: (first, last, start
    level, end level, group), their packets' indices, where two lines share
    a group when no shift that stays parts them, and for each packet the
    line it lies on and whether it belongs to a burst. A packet keeps to the
    line of those before it while it arrives within LINE_SECONDS of their
    level; a piece's packets before it settles are a burst."""
    offsets = [(i, s.times[i] - s.unwrapped[i] * pace) for i in range(len(s.kept))
               if member[i] and s.times[i] is not None]
    pieces, piece, recent = [], [], []
    for i, o in offsets:
        if piece and abs(o - sorted(recent)[len(recent) // 2]) > LINE_SECONDS:
            pieces.append(piece)
            piece, recent = [], []
        piece.append((i, o))
        recent.append(o)
        if len(recent) > LEVEL_PACKETS:
            del recent[0]
    if piece:
        pieces.append(piece)
    burst, found = set(), []
    for piece in pieces:
        at = settle([o for _, o in piece])
        if at and at > len(piece) - SETTLE_PACKETS:
            at = len(piece)  # still catching up when it ends
        burst.update(i for i, _ in piece[:at])
        if len(piece) - at >= LINE_PACKETS:
            found.append(piece[at:])
    if not found and pieces:
        found = [max(pieces, key=len)]
    lines = []
    for line in found:
        levels = [o for _, o in line]
        lines.append([line[0][0], line[-1][0], statistics.median(levels[:ORIGIN_PACKETS]),
                      statistics.median(levels[-ORIGIN_PACKETS:]), None, [i for i, _ in line]])
    # A line whose level the lines either side come back to is an excursion.
    group, base, j, excursions = 0, 0, 1, set()
    if lines:
        lines[0][4] = 0
    while j < len(lines):
        back = next((k for k in range(j, len(lines))
                     if abs(lines[k][2] - lines[base][3]) <= DISAGREE_SECONDS), None)
        if back is None:
            group += 1
            back = j
        excursions.update(range(j, back))
        lines[back][4] = group
        base, j = back, back + 1
    return [line for k, line in enumerate(lines) if k not in excursions], burst


def untimed_lines(s):
    """Without arrival times, the lines are the chain's stretches whose
    timestamps advance no more than FAR_STEPS steps from packet to packet
    (a pause may be longer, but nothing bears it out at an end)."""
    members = [i for i, here in enumerate(s.member) if here]
    pieces, piece = [], []
    for i in members:
        if piece and s.step_units and s.unwrapped[i] - s.unwrapped[piece[-1]] > FAR_STEPS * s.step_units:
            pieces.append(piece)
            piece = []
        piece.append(i)
    pieces.append(piece)
    found = [p for p in pieces if len(p) >= LINE_PACKETS] or [max(pieces, key=len)] if members else []
    return [[p[0], p[-1], None, None, 0, p] for p in found]


class Placing:
    """Places the packets of one stream's segments (`place`), counting in
    `counts` the packets placed by their numbers ("strays"), renumbered and
    dropped."""

    def __init__(self, segments, pace, warn, counts):
        self.segments, self.pace, self.warn, self.counts = segments, pace, warn, counts

    def place(self):
        self.survey_all()
        # A packet moved may free the number another is to take.
        for _ in range(RENUMBER_ROUNDS):
            if not self.renumber():
                break
            self.segments = [s for s in self.segments if s.kept]
            self.survey_all()
        for s in self.segments:
            self.settle_runs(s)
        return self.segments

    def survey_all(self):
        """Finds each segment's chain and lines. A packet's step is the
        sender's, the same in every numbering: the smallest step a number
        that comes back among them all."""
        steps = [step for s in self.segments for step in s.steps()]
        step = min(common_steps(steps)) if steps else None
        for s in self.segments:
            s.step_units = step
            self.survey(s)

    def survey(self, s):
        """Finds the segment's chain and lines: which packets stand in place."""
        s.member = chain(s, s.step_units, self.pace)
        s.lines, s.burst = [], set()
        s.level_of = [None] * len(s.kept)
        timed = self.pace is not None and any(t is not None for t in s.times)
        if timed:
            s.lines, s.burst = arrival_lines(s, s.member, self.pace)
        else:
            s.lines = untimed_lines(s)
        # Only a numbering with a line stands on its own: a shift beside one
        # without is a run that cannot come back.
        s.steady = any(len(line[5]) >= LINE_PACKETS for line in s.lines)
        on_line = set()
        for k, line in enumerate(s.lines):
            for i in line[5]:
                s.level_of[i] = k
            on_line.update(line[5])
        s.in_place = [s.member[i] and i in on_line for i in range(len(s.kept))]

    def renumber(self):
        """Gives each packet numbered wrong (out of the chain, at an end, or
        in a numbering whose time lies inside another's) the missing number
        its timestamp and arrival time put it at, in whichever numbering of
        the stream they do. A numbering too short for a line goes where
        its timestamps, else its numbers, are missing in another, where most
        of its packets find them;
        one whose time lies inside another's cannot follow it, and its
        packets go where their arrival times find numbers missing, or are
        dropped. Whether any packet moved."""
        spans = [s.core() for s in self.segments]
        grids = {}
        for s in self.segments:
            members = [j for j, here in enumerate(s.member) if here]
            grids[id(s)] = members, [s.unwrapped[j] for j in members]
        moves, drops = [], []
        for k, s in enumerate(self.segments):
            places = [i for i, here in enumerate(s.in_place) if here]
            first, last = (places[0], places[-1]) if places else (len(s.kept), -1)
            found = {}
            for i in range(len(s.kept)):
                t = s.times[i]
                inside = t is not None and any(
                    span and j != k and span[0] < t < span[1] for j, span in enumerate(spans))
                if s.member[i] and first <= i <= last and not inside:
                    continue
                for j in [k] + [j for j in range(len(self.segments)) if j != k]:
                    slot = self.vacancy(self.segments[j], s, i, grids[id(self.segments[j])], True)
                    if slot is not None:
                        found[i] = (j, slot)
                        break
            for j, target in enumerate(self.segments):
                if found or j == k or len(s.kept) >= min(LINE_PACKETS, len(target.kept)):
                    continue
                for slots in ([self.vacancy(target, s, i, grids[id(target)], False) for i in range(len(s.kept))],
                              [target.vacant(p.seq) for p in s.kept]):
                    fit = {i: slot for i, slot in enumerate(slots) if slot is not None and slots.count(slot) == 1}
                    if len(fit) > len(s.kept) / 2:
                        found = {i: (j, slot) for i, slot in fit.items()}
                        break
                if found:
                    break
            around = [j for j, span in enumerate(spans) if j != k and span and spans[k] and
                      span[0] < spans[k][0] and spans[k][1] < span[1]]
            if around:
                for i in range(len(s.kept)):
                    if i not in found:
                        slot = self.arrived_at(self.segments[around[0]], s.times[i])
                        if slot is None:
                            drops.append((k, i))
                        else:
                            found[i] = (around[0], slot)
            moves += [(k, i, j, slot) for i, (j, slot) in sorted(found.items())]
        if not moves and not drops:
            return False
        taken = collections.defaultdict(set)
        entries = [[(n, p, r) for n, p, r in zip(s.numbers, s.kept, s.ranks)] for s in self.segments]
        gone = collections.defaultdict(set)
        for k, i in drops:
            p = self.segments[k].kept[i]
            self.warn("packet %d: sequence number %d fits no numbering, and no number is missing where it "
                      "arrived: dropped" % (p.position, p.seq))
            self.counts["dropped"] += 1
            gone[k].add(i)
        for k, i, j, slot in moves:
            if slot in taken[j] or i in gone[k]:
                continue
            taken[j].add(slot)
            s = self.segments[k]
            p = s.kept[i]
            if slot & 0xFFFF != p.seq:
                self.warn("packet %d: its sequence number %d does not fit its timestamp and arrival time, which "
                          "put it where number %d is missing; placed there" % (p.position, p.seq, slot & 0xFFFF))
                self.counts["renumbered"] += 1
            gone[k].add(i)
            entries[j].append((slot, p, s.ranks[i]))
        for k, s in enumerate(self.segments):
            fresh = Segment(s.stream, s.index, [], s.payload_type, collections.Counter())
            for extended, p, rank in sorted((e for i, e in enumerate(entries[k]) if i not in gone[k]),
                                            key=lambda e: e[0]):
                fresh.add(extended, p, rank)
            fresh.other_numbers = s.other_numbers
            self.segments[k] = fresh
        return True

    def arrived_at(self, target, t):
        """The number missing in the target segment between the packets in
        place that arrived either side of time t, nearest where t puts it;
        None where none is missing there."""
        step = target.step_units
        if t is None or self.pace is None or not step:
            return None
        timed = sorted((target.times[j], j) for j, here in enumerate(target.in_place)
                       if here and target.times[j] is not None)
        at = bisect.bisect_left(timed, (t, -1))
        if at == 0 or at == len(timed):
            return None
        (ta, a), (_, b) = timed[at - 1], timed[at]
        n = target.numbers
        if not (a < b and n[b] - n[a] > 1):
            return None
        guess = n[a] + round((t - ta) / (step * self.pace))
        held = set(n[a + 1:b])
        free = [x for x in range(n[a] + 1, n[b]) if x not in held and
                bisect.bisect_left(target.other_numbers, x) == bisect.bisect_right(target.other_numbers, x)]
        return min(free, key=lambda x: abs(x - guess)) if free else None

    def vacancy(self, target, s, i, grid, timed):
        """The number missing in the target segment that packet i of segment
        s fits by its timestamp, and (where `timed` and known) its arrival
        time; None where none. `grid` is the target's chain and its
        timestamps."""
        step = target.step_units
        if step is None:
            return None
        places, stamps = grid
        u = s.unwrapped[i] if target is s else target.unwrap(s.kept[i].ts)
        lo = bisect.bisect_right(stamps, u) - 1
        hi = lo + 1
        if target is s:  # the packet itself is no neighbour
            while lo >= 0 and places[lo] == i:
                lo -= 1
            while hi < len(places) and places[hi] == i:
                hi += 1
        if lo < 0 or hi >= len(places):
            return None
        a, b = places[lo], places[hi]
        n, tu, tt = target.numbers, target.unwrapped, target.times
        slots = [n[j] + round((u - tu[j]) / step) for j in (a, b)]
        t = s.times[i]
        # Where another packet in the chain holds its number, its timestamp
        # alone may place it.
        taken = target is s and any(s.member[j] and s.numbers[j] == s.numbers[i] for j in (i - 1, i + 1)
                                    if 0 <= j < len(s.kept))
        for j, slot in zip((a, b), slots):
            if target is s and slot == s.numbers[i]:
                return None  # its own number fits: it is not what is off
            if n[a] < slot < n[b] and slot not in n[a + 1:b] and \
                    bisect.bisect_left(target.other_numbers, slot) == bisect.bisect_right(target.other_numbers, slot) \
                    and (taken or not timed or t is None or tt[j] is None or self.pace is None or
                         abs(t - tt[j] - (u - tu[j]) * self.pace) <= STRAY_SECONDS):
                return slot
        return None

    def settle_runs(self, s):
        """Places every packet not in place: between packets in place by the
        clocks that stayed, at the ends by the end's rule."""
        places = [i for i, here in enumerate(s.in_place) if here] or [0]
        s.inner = (s.unwrapped[places[0]], s.unwrapped[places[-1]])
        gone = set()
        for a, b in zip(places, places[1:]):
            if b > a + 1:
                gone |= self.between(s, a, b)
        gone |= self.ends(s, places[0], places[-1])
        s.drop(gone)
        self.counts["dropped"] += len(gone)

    def beyond(self, s, i, direction):
        """Whether a packet further out than packet i in the direction given
        arrived more than DISAGREE_SECONDS on the other side of it."""
        t = s.times
        if self.pace is None or t[i] is None:
            return False
        others = [x for x in (t[i + 1:] if direction == 1 else t[:i]) if x is not None]
        return bool(others) and (min(others) < t[i] - DISAGREE_SECONDS if direction == 1 else
                                 max(others) > t[i] + DISAGREE_SECONDS)

    def level_at(self, s, i, a, b, was):
        """(level, line) packet i between packets a and b in place keeps:
        theirs where they share a group. Where a shift that stays parts
        them, its own where it lies between their levels and the capture
        bears its time out (the shift came in steps), else the nearer of the
        two; never back towards a's level
        from `was`, that of the packet before it, so that the shift comes
        once."""
        la, lb = s.lines[s.level_of[a]], s.lines[s.level_of[b]]
        if la[4] == lb[4] or s.times[i] is None:
            return la[3], s.level_of[a]
        o = s.times[i] - s.unwrapped[i] * self.pace
        low, high = sorted((was, lb[2]))
        if low <= o <= high and id(s.kept[i]) in filed(s.stream):
            s.lines.append([i, i, o, o, ("between", i), [i]])
            return o, len(s.lines) - 1
        return (was, s.level_of[i - 1]) if abs(o - was) < abs(o - lb[2]) else (lb[2], s.level_of[b])

    def between(self, s, a, b):
        """Places the packets between packets a and b in place; the indices
        of those dropped: one whose number a packet beside it holds, or
        whose timestamp and arrival time agree on a place that another
        packet holds."""
        u, n, t = s.unwrapped, s.numbers, s.times
        timed = s.lines[0][2] is not None and s.level_of[a] is not None and s.level_of[b] is not None
        was, gone = (n[a], u[a]), set()
        level = s.lines[s.level_of[a]][3] if timed else None
        members = [i for i in range(a, b + 1) if s.member[i]]
        for i in range(a + 1, b):
            units = None
            if timed and t[i] is not None:
                level, s.level_of[i] = self.level_at(s, i, a, b, level)
            else:
                s.level_of[i] = s.level_of[i - 1]
            at = bisect.bisect_left(members, i)
            if not s.member[i] and not u[members[at - 1]] <= u[i] <= u[members[at]]:
                # A step on for each number from the packet before it, or
                # its share of the way to b where that is less.
                share = (n[i] - was[0]) / (n[b] - was[0]) if n[b] > was[0] else 0
                units = was[1] + min(round((u[b] - was[1]) * share), round((s.step_units or 0) * (n[i] - was[0])))
                held = n[i] in (n[i - 1], n[i + 1]) or n[i] in (n[a], n[b])
                if held or timed and t[i] is not None and self.inside(s, i, level, units):
                    gone.add(i)
                    self.warn("packet %d: its timestamp lies outside those of the packets either side, and %s: "
                              "dropped" % (s.kept[i].position, "a packet beside it holds its sequence number %d"
                                           % s.kept[i].seq if held else "with its arrival time it puts it where "
                                           "another packet is"))
                    continue
            time = None if not timed or t[i] is None else \
                self.retime(s, i, level + (u[i] if units is None else units) * self.pace)
            self.move(s, i, units, time, "packets either side put", self.quiet(s, i))
            was = (n[i], u[i])
        return gone

    def inside(self, s, i, level, units):
        """Whether packet i's timestamp and arrival time agree, at the level
        given, on a place among the segment's packets in place, far from
        the timestamp `units` its number gives it."""
        u, t = s.unwrapped, s.times[i]
        return s.inner[0] <= u[i] <= s.inner[1] and abs(t - level - u[i] * self.pace) <= DISAGREE_SECONDS \
            and abs(t - level - units * self.pace) > DISAGREE_SECONDS

    def quiet(self, s, i):
        """Whether packet i's arrival time is no record's lie but the
        network's doing: it arrived in a burst, or beside one, or the
        capture holds its record where its time puts it."""
        return i in s.burst or i + 1 in s.burst or i - 1 in s.burst or id(s.kept[i]) in filed(s.stream)

    def retime(self, s, i, expected):
        """The arrival time packet i is to be given where it lies more than
        DISAGREE_SECONDS from where its clocks in place put it (that of a
        copy of it that arrived there, if any), else None; a smaller
        difference, jitter, is set right without a word."""
        away = abs(s.times[i] - expected)
        for time in s.copies.get(i, ()):
            if time is not None and abs(time - expected) < away:
                s.times[i], away = time, abs(time - expected)
        if away <= DISAGREE_SECONDS:
            s.times[i] = expected
            return None
        return expected

    def ends(self, s, first, last):
        """Judges the packets beyond those in place outwards, each against
        the one inside it. Where the timestamps and arrival times both show
        the stretch between them, and no packet further out arrived on the
        other side of it, the stretch stays. Where only the arrival time is
        off (later than a timestamp that its number bears out within
        DISAGREE_SECONDS shows, or early in a burst), the packet keeps its
        timestamp. Else it is placed a step from that one, since no clock
        that stayed tells more."""
        u, t = s.unwrapped, s.times
        step, gone = s.step_units or 0, set()
        for direction, start, stop in ((1, last + 1, len(s.kept)), (-1, first - 1, -1)):
            q = start - direction
            for i in range(start, stop, direction):
                if not s.member[i] and s.numbers[i] == s.numbers[q]:
                    gone.add(i)
                    self.warn("packet %d: its timestamp lies outside those of the packets beside it, and a packet "
                              "beside it holds its sequence number %d: dropped" % (s.kept[i].position, s.kept[i].seq))
                    continue
                forward = (u[i] - u[q]) * direction
                timed = self.pace is not None and t[i] is not None and t[q] is not None
                s.level_of[i] = s.level_of[q]
                units, time = round(u[q] + direction * step), None
                if timed:
                    claimed, arrived = forward * self.pace, (t[i] - t[q]) * direction
                    back = self.beyond(s, i, direction)
                    numbered = (s.own(i) - s.own(q)) * direction * step * self.pace
                    if 0 <= claimed <= numbered + DISAGREE_SECONDS and not back and (arrived > claimed or i in s.burst):
                        units = u[i]
                    if claimed >= 0 and arrived >= 0 and not back and abs(claimed - arrived) <= \
                            max(STRAY_SECONDS, DISAGREE_SHARE * max(claimed, arrived)):
                        units = u[i]
                    else:
                        time = self.retime(s, i, t[q] + (units - u[q]) * self.pace)
                elif 0 <= forward <= FAR_STEPS * step:
                    units = u[i]
                if s.member[i] and units == u[i] and time is None:
                    s.in_place[i] = True
                else:
                    self.move(s, i, None if units == u[i] else units, time,
                              "packet %s it puts" % ("before" if direction == 1 else "after"), self.quiet(s, i))
                q = i
        return gone

    def move(self, s, i, units, time, neighbours, quiet):
        """Gives packet i the timestamp `units` and the arrival time `time`,
        each None where it keeps its own; warns unless `quiet` (a burst
        the network held, which only arrived late)."""
        s.in_place[i] = False
        parts = []
        if units is not None:
            away = s.unwrapped[i] - units
            parts.append("its timestamp (%s)" % ("%+.2f s" % (away * self.pace) if self.pace else "%+d units" % away))
            s.unwrapped[i] = units
        if time is not None:
            if not quiet:
                parts.append("its arrival time (%+.2f s)" % (s.times[i] - time))
            s.times[i] = time
        if not parts:
            return
        self.counts["strays"] += 1
        self.warn("packet %d: %s not fit where the %s it; placed by its sequence number"
                  % (s.kept[i].position, " and ".join(parts) + (" do" if len(parts) > 1 else " does"), neighbours))


def filed(stream):
    """The ids of the stream's packets whose records stand in the capture
    among those of their time: none before them later, none after them
    earlier, by more than STRAY_SECONDS. A capture writes each record as it
    comes, so one that stands elsewhere lies about its time."""
    if stream.filed is None:
        by_file = sorted((p for p in stream.packets if p.time is not None), key=lambda p: p.position)
        latest, earliest = [], []
        for p in by_file:
            latest.append(max(latest[-1], p.time) if latest else p.time)
        for p in reversed(by_file):
            earliest.append(min(earliest[-1], p.time) if earliest else p.time)
        earliest.reverse()
        stream.filed = {id(p) for k, p in enumerate(by_file)
                        if (k == 0 or latest[k - 1] - STRAY_SECONDS <= p.time) and
                        (k + 1 == len(by_file) or p.time <= earliest[k + 1] + STRAY_SECONDS)}
    return stream.filed


def segments_of(stream, payload_type, stats):
    """The stream's segments, one a numbering, in the order the numberings
    started; a packet's rank is its place in the order of arrival."""
    rank_of = {id(p): r for r, p in enumerate(stream.packets)}
    return [Segment(stream, k, [(e, p, rank_of[id(p)]) for e, p in entries], payload_type, stats)
            for k, entries in enumerate(number(stream.packets, payload_type))]


def place_stream(stream, payload_type, pace, warn, stats):
    """The stream's segments with every packet placed; a numbering of a
    single packet that fits nowhere is dropped, and each after the first
    is warned of as a restart."""
    segments = [s for s in segments_of(stream, payload_type, stats) if s.kept]
    segments = Placing(segments, pace, warn, stats).place()
    if len(segments) > 1:
        lone = [s for s in segments if len(s.kept) == 1]
        main = max(segments, key=lambda s: len(s.kept))
        for s in lone:
            p = s.kept[0]
            if p is stream.packets[0]:
                warn("packet %d: sequence number %d, and the packets after it do not carry on from it: dropped"
                     % (p.position, p.seq))
            else:
                warn("packet %d: sequence number %d fits no numbering (the last has reached %d): dropped"
                     % (p.position, p.seq, max(main.numbers) & 0xFFFF))
            stats["dropped"] += 1
        segments = [s for s in segments if len(s.kept) > 1] or segments[:1]
    # Numberings follow one another in the time of their packets in place
    # (of any packets, where none is).
    spans = [s.span() or span_of([t for t in s.times if t is not None]) for s in segments]
    if None not in spans:
        segments = [s for _, s in sorted(zip(spans, segments), key=lambda e: e[0])]
    for was, s in zip(segments, segments[1:]):
        p = s.kept[min(range(len(s.kept)), key=lambda i: s.ranks[i])]
        warn("packet %d: sequence number %d after %d, taken as a new numbering"
             % (p.position, p.seq, max(was.numbers) & 0xFFFF))
    return segments


def window_rates(segments):
    """The RTP clock in timestamp units per second that the arrival times
    show over each CLOCK_WINDOW packets in place in a row."""
    rates = []
    for s in segments:
        for i in range(len(s.kept) - CLOCK_WINDOW):
            j = i + CLOCK_WINDOW
            if not (s.in_place[i] and s.in_place[j]):
                continue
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
    rate near it; a static type's is 8 kHz unless its packets in place
    clearly show another usual rate."""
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


def all_steady(segments):
    """The segments, each taken as standing on its own where none has a
    line: a call of a few packets has nothing better to measure from."""
    if not any(s.steady for s in segments):
        for s in segments:
            s.steady = True
    return segments


def placed(stream, payload_type, clock):
    """The stream's segments placed at a clock, with the warnings and counts
    that gave; kept on the stream, since the call's streams are placed at
    the stream's own clock first, to know their time."""
    key = (payload_type, clock)
    if key not in stream.placings:
        said, counts = [], collections.Counter()
        segments = place_stream(stream, payload_type, 1 / clock if clock else None, said.append, counts)
        stream.placings[key] = segments, said, counts
    return stream.placings[key]


def place_call(streams, payload_type, warn=None, stats=None):
    """The call's segments placed, and (clock, whether measured). The clock
    is first taken from the payload type, or measured over every packet;
    then measured again over the packets in place, which a burst after a
    stall is not, and the packets placed anew where that moved it."""
    if payload_type in STATIC_8K_TYPES:
        clock = STATIC_CLOCK
    else:
        rough = [s for stream in streams for s in segments_of(stream, payload_type, collections.Counter()) if s.kept]
        clock = clock_rate(rough, payload_type)[0]
    results = [placed(stream, payload_type, clock) for stream in streams]
    measured = clock_rate([s for segments, _, _ in results for s in segments], payload_type) \
        if clock else (None, False)
    if measured[0] not in CLOCK_RATES:
        measured = (clock, False)  # too few packets in place to tell better
    if measured[0] != clock:
        results = [placed(stream, payload_type, measured[0]) for stream in streams]
    for segments, said, counts in results:
        for text in said:
            if warn:
                warn(text)
        if stats is not None:
            stats.update(counts)
    return all_steady([s for segments, _, _ in results for s in segments]), measured
