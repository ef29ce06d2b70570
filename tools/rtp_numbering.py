"""Which numbering a packet belongs to. Standard library only.

A sender numbers the packets of a stream one after the other; a numbering is
the packets whose sequence numbers and timestamps fit together. Taken in the
order they arrived, a packet belongs to the numbering its number and
timestamp fit, however late it came, before the first of that numbering's
packets to arrive too; one that fits none starts a numbering of its own.
Which of those are restarts, and which hold packets numbered wrong, the
packets' clocks tell later (rtp_placing)."""

import bisect

# RFC 3550's limits of a sequence number that still belongs to the numbering.
MAX_DROPOUT = 3000
MAX_MISORDER = 100
# How many numbers' worth of timestamp, at most, a packet before the first
# of its numbering may be stamped before it: its own steps, and pauses.
BEFORE_FIRST_STEPS = 10
# A numbering stands where the median of its last PLACE_PACKETS numbers lies,
# so that a run of wrong numbers shorter than half of them does not move it;
# a packet up to RECENT numbers on carries it on.
PLACE_PACKETS = 21
RECENT = 7


def signed16(value):
    value &= 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


def signed32(value):
    value &= 0xFFFFFFFF
    return value - 0x100000000 if value >= 0x80000000 else value


class Numbering:
    """What is known of one numbering while the capture is read: where it
    stands (`place`), the numbers it holds, and the numbers and timestamps
    of its packets of the call's payload type, in order, with the sender's
    step from one number to the next (the median of the last few)."""

    def __init__(self, index, packet, payload_type):
        self.index, self.payload_type, self.count = index, payload_type, 0
        self.recent, self.ordered, self.held = [], True, set()
        self.numbers, self.stamps, self.steps, self.step = [], [], [], None
        self.last_ts = self.last_stamp = None
        self.add(packet.seq, packet)

    def stamp(self, packet):
        """The packet's timestamp counted on from the numbering's first."""
        return 0 if self.last_ts is None else self.last_stamp + signed32(packet.ts - self.last_ts)

    def fits(self, packet):
        """The packet's extended number where it belongs to the numbering,
        else None: within RFC 3550's window of where the numbering stands,
        keeping pace with it; or further back, where its number is missing
        between the numbering's packets, or its timestamp lies between those
        of the packets either side of its place (an event keeps its digit's
        start, so only the packet after bounds it); or before the first,
        stamped before it by no more than BEFORE_FIRST_STEPS steps a number."""
        extended = self.place + signed16(packet.seq - self.place)
        if -MAX_MISORDER <= extended - self.place < MAX_DROPOUT:
            return extended if self.keeps_pace(extended, packet) else None
        at = bisect.bisect_left(self.numbers, extended)
        if extended > self.place or at == len(self.numbers):
            return None
        if at and extended not in self.held:
            return extended
        stamp, numbers = self.stamp(packet), self.numbers
        if at == 0:
            steps = (self.stamps[-1] - self.stamps[0]) / max(1, numbers[-1] - numbers[0])
            return extended if len(numbers) > 1 and numbers[0] - extended <= MAX_DROPOUT and \
                0 <= self.stamps[0] - stamp <= BEFORE_FIRST_STEPS * steps * (numbers[0] - extended) else None
        return extended if (self.stamps[at - 1] <= stamp or packet.pt != self.payload_type) and \
            stamp <= self.stamps[at] else None

    def keeps_pace(self, extended, packet):
        """Whether a packet more than RECENT numbers ahead of the numbering's
        last of the payload type is stamped at least half a step on for each
        number between them that no packet holds: numbers and timestamps that
        leap apart are no longer one numbering, nor is one that leaps before
        it holds two packets close together."""
        if packet.pt != self.payload_type or not self.numbers or extended <= self.numbers[-1] + RECENT:
            return True
        missing = sum(1 for n in range(self.numbers[-1] + 1, extended) if n not in self.held) + 1
        return self.step is not None and signed32(packet.ts - self.last_ts) >= missing * self.step / 2

    def add(self, extended, packet):
        recent = self.recent
        self.ordered = self.ordered and (not recent or extended >= recent[-1])
        recent.append(extended)
        del recent[:-PLACE_PACKETS]
        # Numbers that come in order need no sorting to give their median.
        self.ordered = self.ordered or recent == sorted(recent)
        self.place = (recent if self.ordered else sorted(recent))[(len(recent) - 1) // 2]
        self.last, self.count = extended, self.count + 1
        self.held.add(extended)
        if packet.pt != self.payload_type:
            return
        stamp, at = self.stamp(packet), bisect.bisect_left(self.numbers, extended)
        if at == len(self.numbers):
            if at and extended == self.numbers[-1] + 1 and stamp > self.stamps[-1]:
                self.steps = self.steps[-RECENT + 1:] + [stamp - self.stamps[-1]]
                self.step = sorted(self.steps)[len(self.steps) // 2]
            self.last_ts, self.last_stamp = packet.ts, stamp
        self.numbers.insert(at, extended)
        self.stamps.insert(at, stamp)


def number(packets, payload_type):
    """The packets of one stream, in the order they arrived, as lists of
    (extended sequence number, packet), one a numbering, in the order the
    numberings started. A packet fitting several goes to the one that holds
    the most packets, of those alike the one whose place it lies closest to:
    a few packets numbered wrong take no numbering's packets from it."""
    numberings, out, home = [], [], None
    for p in packets:
        # Most packets carry on the numbering the packet before them took.
        step = None if home is None else signed16(p.seq - home.last)
        if step is not None and 0 < step <= RECENT:
            extended = home.last + step
        else:
            fits = [(n, n.fits(p)) for n in reversed(numberings)]
            home, extended = min(((n, e) for n, e in fits if e is not None),
                                 key=lambda f: (-f[0].count, abs(f[1] - f[0].place)), default=(None, None))
        if home is None:
            home, extended = Numbering(len(numberings), p, payload_type), p.seq
            numberings.append(home)
            out.append([])
        else:
            home.add(extended, p)
        out[home.index].append((extended, p))
    return out
