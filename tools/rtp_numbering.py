"""Which numbering a packet belongs to. Standard library only.

A sender numbers the packets of a stream one after the other; a numbering
is the packets whose sequence numbers and timestamps fit together. The
packets are taken in the order they arrived, and a packet belongs to the
numbering its number and timestamp fit, however late it came, before the
first of that numbering's packets to arrive too; one that fits none starts
a numbering of its own. Which of those are restarts, and which hold packets
numbered wrong, the packets' clocks tell later (rtp_placing)."""

import bisect

# RFC 3550's limits of a sequence number that still belongs to the numbering.
MAX_DROPOUT = 3000
MAX_MISORDER = 100
# How many numbers' worth of timestamp may lie between a packet that came
# before the first of its numbering and that first packet: a packet's own
# steps, and pauses up to as many again.
BEFORE_FIRST_STEPS = 10
# A numbering stands where the median of its last PLACE_PACKETS numbers
# lies, so that a run of wrong numbers shorter than half of them does not
# move it; a packet up to RECENT numbers on carries it on.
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
    stands (`place`), and the numbers and timestamps of its packets of the
    call's payload type, in order, to place a packet that came later than
    RFC 3550's window allows."""

    def __init__(self, index, packet, payload_type):
        self.index, self.payload_type = index, payload_type
        self.recent, self.ordered, self.highest, self.count = [], True, packet.seq, 0
        self.numbers, self.stamps, self.held = [], [], set()
        self.steps, self.step = [], None  # the last timestamp steps from one number to the next
        self.last_ts = self.last_stamp = None
        self.add(packet.seq, packet)

    def stamp(self, packet):
        """The packet's timestamp counted on from the numbering's first."""
        return 0 if self.last_ts is None else self.last_stamp + signed32(packet.ts - self.last_ts)

    def fits(self, packet):
        """The packet's extended number where it belongs to the numbering,
        else None: within RFC 3550's window of where the numbering stands;
        or further back, where its number is missing between the numbering's
        packets, or its timestamp lies between those of the packets either
        side of its place (an event keeps its digit's start, so only the
        packet after bounds it); or before the first packet, stamped before
        it by no more than BEFORE_FIRST_STEPS of its steps a number."""
        place = self.place
        extended = place + signed16(packet.seq - place)
        if -MAX_MISORDER <= extended - place < MAX_DROPOUT:
            return extended if self.keeps_pace(extended, packet) else None
        if extended > place or not self.numbers:
            return None
        at = bisect.bisect_left(self.numbers, extended)
        if at == len(self.numbers):
            return None
        if 0 < at and extended not in self.held:
            return extended  # a number missing between its packets
        stamp, own = self.stamp(packet), packet.pt == self.payload_type
        if at == 0:
            back, numbers = self.stamps[0] - stamp, self.numbers[0] - extended
            steps = (self.stamps[-1] - self.stamps[0]) / max(1, self.numbers[-1] - self.numbers[0])
            return extended if numbers <= MAX_DROPOUT and len(self.numbers) > 1 and \
                0 <= back <= BEFORE_FIRST_STEPS * steps * numbers else None
        return extended if (self.stamps[at - 1] <= stamp or not own) and stamp <= self.stamps[at] else None

    def keeps_pace(self, extended, packet):
        """Whether a packet more than RECENT numbers ahead of the numbering's
        last packet of the payload type is stamped at least half a step on
        for each number between them that no packet holds: numbers and
        timestamps that leap apart are no longer one numbering."""
        if packet.pt != self.payload_type or not self.numbers or extended <= self.numbers[-1] + RECENT:
            return True
        if self.step is None:
            return False  # a numbering is two packets close together before it leaps
        missing = extended - self.numbers[-1] - sum(1 for n in range(self.numbers[-1] + 1, extended) if n in self.held)
        return signed32(packet.ts - self.last_ts) >= missing * self.step / 2

    def add(self, extended, packet):
        recent = self.recent
        ordered = self.ordered and (not recent or extended >= recent[-1])
        recent.append(extended)
        if len(recent) > PLACE_PACKETS:
            del recent[0]
        # Numbers that come in order need no sorting to give their median.
        self.ordered = ordered or recent == sorted(recent)
        self.place = (recent if self.ordered else sorted(recent))[(len(recent) - 1) // 2]
        self.highest, self.last = max(self.highest, extended), extended
        self.held.add(extended)
        self.count += 1
        if packet.pt != self.payload_type:
            return
        stamp = self.stamp(packet)
        if not self.numbers or extended > self.numbers[-1]:
            if self.numbers and extended == self.numbers[-1] + 1 and stamp > self.stamps[-1]:
                self.steps.append(stamp - self.stamps[-1])
                if len(self.steps) > RECENT:
                    del self.steps[0]
                self.step = sorted(self.steps)[len(self.steps) // 2]
            self.numbers.append(extended)
            self.stamps.append(stamp)
            self.last_ts, self.last_stamp = packet.ts, stamp
        else:
            at = bisect.bisect_left(self.numbers, extended)
            self.numbers.insert(at, extended)
            self.stamps.insert(at, stamp)


def closest(numberings, packet):
    """(numbering, extended number) of the numbering the packet fits that
    holds the most packets, of those alike the one whose place it lies
    closest to (a few packets numbered wrong do not take a numbering's
    packets from it); (None, None) where it fits none."""
    best, rank = (None, None), None
    for n in reversed(numberings):
        extended = n.fits(packet)
        if extended is None:
            continue
        here = (-n.count, abs(extended - n.place))
        if rank is None or here < rank:
            best, rank = (n, extended), here
    return best


def number(packets, payload_type):
    """The packets of one stream, in the order they arrived, as lists of
    (extended sequence number, packet), one a numbering, in the order the
    numberings started."""
    numberings, out = [], []
    home = None
    for p in packets:
        # Most packets carry on the numbering the packet before them took.
        step = None if home is None else signed16(p.seq - home.last)
        if step is not None and 0 < step <= RECENT:
            extended = home.last + step
        else:
            home, extended = closest(numberings, p)
        if home is None:
            home, extended = Numbering(len(numberings), p, payload_type), p.seq
            numberings.append(home)
            out.append([])
        else:
            home.add(extended, p)
        out[home.index].append((extended, p))
    return out
