"""Which numbering a packet belongs to. Standard library only.

A numbering is the packets of a stream whose sequence numbers and timestamps
fit together. Taken in the order they arrived, a packet belongs to the one
its number and timestamp fit, however late it came, before that numbering's
first packet too; one that fits none starts its own. Which are restarts and
which hold packets numbered wrong, their clocks tell later (rtp_placing)."""

import bisect

MAX_DROPOUT, MAX_MISORDER = 3000, 100  # RFC 3550's limits of a number that belongs to the numbering
# How many steps a number, at most, a packet before the first of its
# numbering may be stamped before it: its own, and pauses.
BEFORE_FIRST_STEPS = 10
# A numbering stands where the median of its last PLACE_PACKETS numbers lies,
# so that a run of wrong numbers shorter than half of them does not move it;
# a packet up to RECENT numbers on carries it on.
PLACE_PACKETS, RECENT = 21, 7


def signed16(value):
    return (value + 0x8000 & 0xFFFF) - 0x8000


def signed32(value):
    return (value + 0x80000000 & 0xFFFFFFFF) - 0x80000000


class Numbering:
    """One numbering while the capture is read: its packets as `number`
    gives them, where it stands (`place`), the numbers it holds, its payload
    type's numbers and timestamps in order, and the sender's step a number
    (the median of the last few)."""

    def __init__(self, packet, payload_type):
        self.packets, self.payload_type, self.count = [], payload_type, 0
        self.recent, self.ordered, self.held = [], True, set()
        self.numbers, self.stamps, self.steps, self.step = [], [], [], None
        self.first_ts, self.recent_stamps, self.rising = None, [], 0
        self.add(packet.seq, packet)

    def stamp(self, packet):
        """The packet's timestamp counted on from the numbering's first, near
        the median of the last few: a few stamped wrong move no others."""
        if self.first_ts is None:
            return 0
        recent = self.recent_stamps
        # Stamps that rise need no sorting to give their median.
        reference = (recent if self.rising >= len(recent) else sorted(recent))[len(recent) // 2]
        return reference + signed32(packet.ts - self.first_ts - reference)

    def fits(self, packet):
        """The packet's extended number where it belongs to the numbering,
        else None: within RFC 3550's window of where it stands, keeping pace;
        further back, where the number is missing or the timestamp lies
        between those either side (only the one after bounds an event, which
        keeps its digit's start); or before the first, stamped before it by
        no more than BEFORE_FIRST_STEPS steps a number."""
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
        """Whether a packet over RECENT numbers ahead of the last is stamped,
        past most of the last RECENT packets, half a step on for each number
        between that no packet holds: nor is one before the step is known."""
        if packet.pt != self.payload_type or not self.numbers or extended <= self.numbers[-1] + RECENT:
            return True
        stamp, last = self.stamp(packet), list(zip(self.numbers[-RECENT:], self.stamps[-RECENT:]))
        return self.step is not None and 2 * sum(stamp - was >= self.step / 2 * (1 + sum(
            1 for n in range(number + 1, extended) if n not in self.held)) for number, was in last) >= len(last)

    def add(self, extended, packet):
        recent = self.recent
        self.ordered = self.ordered and (not recent or extended >= recent[-1])
        recent.append(extended)
        del recent[:-PLACE_PACKETS]
        # Numbers that come in order need no sorting to give their median.
        self.ordered = self.ordered or recent == sorted(recent)
        self.place = (recent if self.ordered else sorted(recent))[(len(recent) - 1) // 2]
        self.last, self.count, fresh = extended, self.count + 1, extended not in self.held
        self.held.add(extended)
        if packet.pt != self.payload_type:
            return
        # A step is measured from the packet numbered before, by one whose
        # number no packet held: a copy numbered again tells none.
        stamp, at = self.stamp(packet), bisect.bisect_left(self.numbers, extended)
        if fresh and at and extended == self.numbers[at - 1] + 1 and stamp > self.stamps[at - 1]:
            self.steps = self.steps[-RECENT + 1:] + [stamp - self.stamps[at - 1]]
            self.step = sorted(self.steps)[len(self.steps) // 2]
        self.first_ts = packet.ts if self.first_ts is None else self.first_ts
        self.rising = self.rising + 1 if self.recent_stamps and stamp >= self.recent_stamps[-1] else 1
        self.recent_stamps = self.recent_stamps[-RECENT + 1:] + [stamp]
        self.numbers.insert(at, extended)
        self.stamps.insert(at, stamp)


def number(packets, payload_type):
    """The packets of one stream in the order they arrived as lists of
    (extended sequence number, packet, its place in that order), one a
    numbering, in the order they started. A packet fitting several goes to
    the one holding the most packets (then the nearest): a few numbered
    wrong take none from it."""
    numberings, home = [], None
    for rank, p in enumerate(packets):
        # Most packets carry on the numbering the packet before them took.
        if home is not None and 0 < (step := signed16(p.seq - home.last)) <= RECENT:
            extended = home.last + step
        else:
            home, extended = min(((n, e) for n in reversed(numberings) if (e := n.fits(p)) is not None),
                                 key=lambda f: (-f[0].count, abs(f[1] - f[0].place)), default=(None, None))
        if home is None:
            home, extended = Numbering(p, payload_type), p.seq
            numberings.append(home)
        else:
            home.add(extended, p)
        home.packets.append((extended, p, rank))
    return [n.packets for n in numberings]
