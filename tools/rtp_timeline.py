"""The pauses, holds and losses between the call's packets. Standard library only.

The streams and numberings take turns by their packets, in the order the
listener got them; where two send at the same moments, the stream with more
packets keeps them. A stretch without packets is counted in the duration of
the packet before it: a static type's frames, else the timestamp step where
nothing is missing. The timestamps tell the time, unless the arrival times
shift against them and stay so (a hold; at a stream's end only a level's
worth of packets shows that), but for a step of the capture's clock; across
a restart or a change of stream the arrival times tell it, from a numbering
that stands on its own. No call is silent for an hour, nor lasts much longer
than its arrival times span (rtp_bound)."""

import collections
import heapq
import itertools
import statistics

from capture_reading import counted
from dump_writing import ILBC_FRAME_BYTES
from rtp_bound import bear_out
from rtp_numbering import signed32
from rtp_placing import (DISAGREE_SECONDS, DISAGREE_SHARE, ORIGIN_PACKETS, SILENT_SECONDS, STATIC_CLOCK, STRAY_SECONDS,
                         caught_up, common_steps, place_call, sending_time, sends, spacing)

STEP_JITTER_SECONDS = 0.1  # how much longer than the arrival times show a packet's duration may be
HELD_PACKETS = 25  # a packet's place in time is told by the earliest of two or three blocks of this many
# Where timestamps wander, a packet lasts the mean step of this many either
# side; a frame lasts as many units as the steps of this many show. Every
# codec's frames are a whole number of FRAME_GRID_SECONDS.
WANDER_PACKETS, FRAME_GRID_SECONDS = 8, 0.0025
ILBC_FRAME_UNITS = 240  # a 30 ms iLBC frame at 8 kHz
MAX_CARRIED = 10  # how many packets' worth of rounding may be carried from gap to gap

# A packet to write and its duration in timestamp units (None where nothing tells it).
Payload = collections.namedtuple("Payload", "packet duration")
# `count` lost packets, each lasting `duration`, as the packet before them; `ts` timestamp units in all.
Lost = collections.namedtuple("Lost", "count ts duration")


def frames_duration(pt, payload):
    """The timestamp units at 8 kHz a packet of a static payload type lasts
    as the converter decodes it, from its frames; None where its size says
    nothing, and for a G.729 silence descriptor alone, which lasts as long
    as the packet before it."""
    n = len(payload)
    if pt == 3 and n >= 33:
        return 160 * (n // 33)
    if pt == 18 and n >= 10:
        # A silence descriptor after speech frames is one frame more.
        return 80 * (n // 10 + (1 if n % 10 == 2 else 0))
    if pt == 4 and n > 0:
        frames, at = 0, 0
        while at < n:  # a frame cut short counts for none
            at += (24, 20, 4, 1)[payload[at] & 3]
            frames += at <= n
        return 240 * frames or None
    return None


def durations(segments, payload_type, pace):
    """Each kept packet's duration in timestamp units, segment by segment,
    None where nothing tells it, and whether the timestamps wander: a static
    type's frames, in the units its steps show for them; else the step from
    its own timestamp to the next's own, where nothing is missing, no
    talkspurt starts and the arrival times do not belie it, where that step
    comes back. A marker that most packets carry tells no talkspurt. Where few
    steps come back, the timestamps wander around their place (a sender that
    stamps from its clock): a packet lasts the mean step of those around it
    (one that tells none counting as the middle step), a static type's frames
    the usual scale, on the grid of whole frames."""
    steps = []  # each segment's step from each packet to the next where it tells a duration (placing tells none)
    marked = sum(p.marker for s in segments for p in s.kept)
    talkspurts = 2 * marked <= sum(len(s.kept) for s in segments)
    for s in segments:
        s.frames = [frames_duration(payload_type, p.payload) for p in s.kept]
        u, t, n, kept = s.unwrapped, s.times, s.numbers, s.kept
        steps.append([None] * len(kept))
        for i in range(len(kept) - 1):
            step = u[i + 1] - u[i]
            if 0 < step == (kept[i + 1].ts - kept[i].ts) & 0xFFFFFFFF and not (talkspurts and kept[i + 1].marker) and \
                    (n[i + 1] - n[i] == 1 or n[i + 1] - n[i] - 1 == s.others_between(n[i], n[i + 1])) and \
                    (pace is None or t[i] is None or t[i + 1] is None or
                     step * pace - (t[i + 1] - t[i]) <= STEP_JITTER_SECONDS):
                steps[-1][i] = step
    every = [step for row in steps for step in row if step is not None]
    counted_steps, common = collections.Counter(every), common_steps(every)
    if wander := 2 * sum(counted_steps[step] for step in common) < len(every):
        # The steps of packets, not of pauses: within half a step of the usual.
        middle = statistics.median(every)
        steps = [[step if step is not None and middle / 2 < step < 1.5 * middle else None for step in row]
                 for row in steps]
        every = [step for row in steps for step in row if step is not None]
        common = set(every)
    grid = FRAME_GRID_SECONDS / pace if wander and pace else 1
    # A duration as the converter plays it: whole frames.
    on_grid = round if grid == 1 else lambda units: round(round(units / grid) * grid)  # noqa: E731
    by_size = collections.defaultdict(set)  # the steps that come back, by payload size
    for p, step in zip([p for s in segments for p in s.kept], itertools.chain(*steps)):
        if step in common:
            by_size[len(p.payload)].add(step)
    usual = max(common, key=lambda step: counted_steps[step]) if common else None
    # A static type's frames tell how long a packet lasts as the converter decodes it, in the units
    # the stream's own steps show for them around it: a sender may stamp at another clock from some packet on.
    scales = [[step / f if step in common and f else None for step, f in zip(row, s.frames)]
              for s, row in zip(segments, steps)]
    known = [x for row in scales for x in row if x is not None]
    usual_scale = statistics.median(known) if known else 1
    out = []
    for k, s in enumerate(segments):
        measured = [step if step in common else None for step in steps[k]]
        scale = [usual_scale] * len(s.kept) if wander or len(set(known)) < 2 else [statistics.median(near) if (near := [
            x for x in scales[k][max(0, i - WANDER_PACKETS):i + WANDER_PACKETS + 1] if x is not None]) else usual_scale
            for i in range(len(s.kept))]
        if wander:  # a step not measured counts as the middle one
            measured = [on_grid(statistics.fmean(middle if m is None else m for m in measured[
                max(0, i - WANDER_PACKETS):i + WANDER_PACKETS + 1])) for i in range(len(s.kept))]
        # The nearest measured duration before and after each packet.
        carry = lambda last, m: last if m is None else m  # noqa: E731
        before_of = [None] + list(itertools.accumulate(measured, carry))[:-1]
        after_of = list(itertools.accumulate(reversed(measured), carry))[::-1][1:] + [None]
        own = []
        for i, p in enumerate(s.kept):
            frames, sizes = s.frames[i], by_size.get(len(p.payload))
            if frames is not None:
                own.append(on_grid(frames * scale[i]))
            elif measured[i] is not None:
                own.append(measured[i])
            elif payload_type == 18 and len(p.payload) == 2:
                # A G.729 silence descriptor alone lasts as long as the packet before it.
                own.append(own[-1] if own else (out[-1][-1] if out and out[-1] else None))
            elif before_of[i] is not None and before_of[i] == after_of[i]:
                own.append(before_of[i])
            elif sizes and len(sizes) == 1:
                own.append(next(iter(sizes)))
            else:
                own.append(before_of[i] or after_of[i] or usual)
        out.append(own)
    return out, wander


def heard_at(s, pace):
    """When the segment's packets were sent as their own clocks place them:
    on arrival, or where the timestamp puts one at the earliest level of
    those of its line near it where that is earlier (jitter only delays), so
    that the packets the network held keep their place; on a line of fewer
    packets than give a level, at the level of the line of its group that
    gives one nearest its own."""
    if pace is None:
        return s.times
    offsets, n = [t - u * pace for t, u in zip(s.times, s.unwrapped)], len(s.kept)
    kept_to = [None if (b := x.level_line) is x else b.end if b.members[0] < x.members[0] else b.start for x in s.lines]
    # The earliest arrival against the timestamps of the packets of its line near it, in blocks: jitter only delays.
    earliest, members = [0.0] * n, collections.defaultdict(list)
    for i, line in enumerate(s.level_of):
        members[line].append(i)
    for line in members.values():
        blocks = [min(offsets[i] for i in line[b:b + HELD_PACKETS]) for b in range(0, len(line), HELD_PACKETS)]
        for k, i in enumerate(line):
            earliest[i] = min(blocks[max(0, k // HELD_PACKETS - 1):k // HELD_PACKETS + 2])
    at = [min(t, u * pace + (level if (level := None if line is None else kept_to[line]) is not None else earliest[i]))
          for i, (t, u, line) in enumerate(zip(s.times, s.unwrapped, s.level_of))]
    # No call is silent for an hour: a longer stretch is a step of a clock.
    steps = [0.0] + [b - a if b - a > SILENT_SECONDS else 0.0 for a, b in zip(at, at[1:])]
    return [t - step for t, step in zip(at, itertools.accumulate(steps))]


def take_turns(segments, pace):
    """The streams and numberings take turns by their packets: where
    another's packets arrive between two of a segment's, it paused there.
    A segment sends from each of its packets on, for a packet time, and on
    across TURN_GAP_PACKETS packet times without one. Where two send at the
    same moments (the middle of a packet of one falls in the other's time),
    the segment of the stream with more packets keeps them, the one sending
    first on a tie; the other's packets there, and one left alone between
    them, are cut and counted in its stream. Returns the segments left and
    the turns, (segment, first packet, end) in the order the listener got
    them, each segment's packets where they arrive as placed (capture
    positions where the capture keeps no times)."""
    timed = all(t is not None for s in segments for t in s.times)
    at = [(heard_at(s, pace) if len(segments) > 1 else s.times) if timed else [p.position for p in s.kept]
          for s in segments]
    if len(segments) > 1:
        sizes = collections.Counter(id(s.stream) for s in segments for _ in s.kept)
        sending = []  # the times the segments kept send, and their streams
        for k in sorted(range(len(segments)), key=lambda k: (-sizes[id(segments[k].stream)], -len(segments[k].kept),
                                                                min(at[k]))):
            s, lasts, cut = segments[k], spacing(at[k]), set()
            for i, m in enumerate(at[k]):
                if (stream := next((stream for times, stream in sending if sends(times, m + lasts / 2)), None)):
                    cut.add(i)
                    s.stream.cut_for = s.stream.cut_for or stream.ssrc
            # A packet left alone between packets cut goes with them.
            cut |= {i for i in range(len(s.kept)) if i not in cut and (i - 1 in cut or i == 0) and
                    (i + 1 in cut or i == len(s.kept) - 1) and cut}
            if cut:
                s.stream.cut += len(cut)
                s.drop(cut)
                at[k] = [m for i, m in enumerate(at[k]) if i not in cut]
            sending.append((sending_time(at[k]), s.stream))
        for s in segments:
            if s.stream.cut and not any(o.kept for o in segments if o.stream is s.stream):
                s.stream.why_left_out = "overlaps SSRC 0x%08x, which has more packets" % s.stream.cut_for
        segments, at = [s for s in segments if s.kept], [m for s, m in zip(segments, at) if s.kept]
    # Each segment's packets in number order, none before those before it; merged, a turn is a run of one segment's.
    turns = []
    for key, k, i in heapq.merge(*[[(m, k, i) for i, m in enumerate(itertools.accumulate(ms, max))]
                                   for k, ms in enumerate(at)]) if len(segments) > 1 else \
            [(0, 0, i) for i in range(len(segments[0].kept) if segments else 0)]:
        if turns and turns[-1][0] == k and turns[-1][2] == i:
            turns[-1][2] = i + 1
        else:
            turns.append([k, i, i + 1])
    for k, a, b in turns:
        segments[k].stream.turns.append((at[k][a], at[k][b - 1]))
    for s in segments if timed else ():
        first, last = s.stream.written or (min(s.times), max(s.times))
        s.stream.written = min(first, min(s.times)), max(last, max(s.times))
    return segments, turns


class Timeline:
    """The events of the call's dump, and what was counted on the way."""

    def __init__(self, streams, payload_type, warn, raw=None):
        self.warn, self.payload_type, self.carried, self.stats = warn, payload_type, 0, collections.Counter()
        self.raw = raw  # the keyword whose plain codec bytes are written, None for a payload dump
        self.other_types = collections.Counter(p.pt for s in streams for p in s.packets if p.pt != payload_type)
        self.segments, (self.clock, self.clock_measured) = place_call(streams, payload_type, warn, self.stats)
        self.pace = 1 / self.clock if self.clock else None
        self.segments, self.turns = take_turns(self.segments, self.pace)
        self.entered = {id(self.segments[k]) for k, _, _ in self.turns[:1]}  # the segments a turn has come to
        # A numbering stands on its own where it has a line, or where none
        # has: a call of a few packets has nothing better to measure from.
        lines = any(s.steady for s in self.segments)
        for s in self.segments:
            s.stands = s.steady or not lines
            self.stats["reordered"] += sum(r < m for r, m in zip(s.ranks[1:], itertools.accumulate(s.ranks, max)))
        self.durations, self.wander = durations(self.segments, payload_type, self.pace)
        # Where the clock is not known, a packet lasts as long as arrivals of packets in place usually lie apart.
        times = sorted(t for s in self.segments for t, here in zip(s.times, s.in_place) if here and t is not None)
        self.spacing = statistics.median([b - a for a, b in zip(times, times[1:]) if b > a] or [0.0])
        # The lines at either end of each stream, which cannot come back: of the numberings whose packets in place
        # arrive first (the first, in their order) and last.
        self.outer = {id(line) for ends in ([s for s in self.segments if s.stream is stream] for stream in streams)
                      if ends for line in ends[0].lines[:1] + (ends[-1] if len(ends) == 1 else max(
                          ends, key=lambda s: (s.core() or (0, 0))[::-1])).lines[-1:]}

    def events(self):
        """Payload and Lost events in the order the dump holds them."""
        gaps = self.gaps()
        bear_out(self, gaps)
        for k, a, b in self.turns:
            for i in range(a, b):
                if (k, i) in gaps:
                    count, units, lasts, network, others = gaps[k, i]
                    self.stats["lost"] += count
                    self.stats["network"] += network
                    self.stats["pauses with others" if others else "pauses"] += count - network
                    yield Lost(count, units, lasts)
                yield Payload(self.segments[k].kept[i], self.durations[k][i])
            self.stats["written"] += b - a

    def gaps(self):
        """The lost packets before each kept packet that has some: (count,
        timestamp units, duration of each, how many the network lost, whether
        packets of other payload types were sent in the pause) by (segment,
        packet). A numbering that does not stand on its own holds no pause,
        nor is one written between two such; the pause before one that does
        is measured from the last packet of the last that did, less what was
        written since: the packets between bring no time of their own."""
        out, previous, standing, last, since = {}, None, None, {}, 0
        for k, a, b in self.turns:
            s = self.segments[k]
            for i in range(a, b):
                anew = previous is not None and k != previous[0]
                start = (standing, last[standing]) if anew and standing is not None and s.stands else previous
                if previous is not None and (s.stands or anew and self.segments[previous[0]].stands):
                    duration = self.durations[previous[0]][previous[1]]
                    # The next packet on time (most are) loses nothing.
                    if anew or self.carried or s.numbers[i] != s.numbers[i - 1] + 1 or \
                            s.unwrapped[i] - s.unwrapped[i - 1] != duration or s.level_of[i] != s.level_of[i - 1]:
                        gap = self.lost_between(start, (k, i), duration, since if s.stands else 0,
                                                self.seconds(previous[0], previous[1], previous[1] + 1)[0])
                        if gap[0] > 0:
                            out[k, i] = (gap[0], gap[1], duration) + gap[2:]
                            since += gap[1]
                standing, since = (k, 0) if s.stands else (standing, since + (self.durations[k][i] or 0))
                previous, last[k] = (k, i), i
        return out

    def lost_between(self, a, b, duration, written, lasts):
        """(lost packets, timestamp units they stand for, how many the network
        lost, whether packets of other payload types were sent) between two
        kept packets, less the timestamp units `written` between them. What
        rounding leaves over is carried to the next gap, keeping the call's
        time within half a packet."""
        (ka, ia), (kb, ib) = a, b
        sa, sb = self.segments[ka], self.segments[kb]
        if ka == kb:
            units, by_sequence = self.gap_in_segment(sa, ia, ib, duration)
            others = sa.others_between(sa.numbers[ia], sa.numbers[ib]) > 0
        else:
            units, by_sequence = self.gap_between_segments(sa, ia, sb, ib, duration)
            others = sa.others_between(sa.numbers[ia], sa.numbers[ia + 1] if ia + 1 < len(sa.kept) else 1 << 62) or \
                sb.others_between(sb.numbers[ib - 1] if ib else -1 << 62, sb.numbers[ib])
        if written and duration:
            by_sequence = max(0, by_sequence - round(written / duration))
        if units is None or not duration:
            count, units = by_sequence, by_sequence * (duration or 0)
        else:
            wanted = units - written + self.carried
            count = max(0, round(wanted / duration))
            self.carried = max(-MAX_CARRIED * duration, min(MAX_CARRIED * duration, wanted - count * duration))
            units = max(0, units - written)
        if lasts and count * lasts > SILENT_SECONDS:
            self.warn("packet %d: the clocks put %.0f s without packets before it, and no call is silent for "
                      "an hour: not written" % (sb.kept[ib].position, count * lasts))
            self.carried, count, units = 0, 0, 0
        return count, units, min(count, by_sequence), bool(others)

    def gap_in_segment(self, s, ia, ib, duration):
        """(timestamp units without packets, or None where the clocks cannot
        tell, and the packets the sequence numbers say are missing)."""
        by_sequence = max(0, s.numbers[ib] - s.numbers[ia] - 1 - s.others_between(s.numbers[ia], s.numbers[ib]))
        units = s.unwrapped[ib] - s.unwrapped[ia]
        if duration is None:
            return None, by_sequence
        la, lb = (None if line is None else s.lines[line] for line in (s.level_of[ia], s.level_of[ib]))
        if la is not None and lb is not None and la.group != lb.group:
            # The arrival times shift against the timestamps and stay so, between the levels the lines either
            # side keep to. Where the two disagree by more than they may, the arrival times count, but for a
            # step of the capture's clock (over an hour on, or putting the packet before the one it follows).
            claimed, shift, position = units * self.pace, lb.level_line.start - la.level_line.end, s.kept[ib].position
            arrived = claimed + shift
            if abs(shift) > max(DISAGREE_SECONDS, DISAGREE_SHARE * max(abs(claimed), abs(arrived))):
                if arrived < 0 or shift > SILENT_SECONDS:
                    self.warn("packet %d: the arrival times put %.0f s before it, the timestamps %.2f s; taken as a "
                              "step of the capture's clock, the timestamps are kept" % (position, arrived, claimed))
                    lb.before = la  # the level a later numbering may come back to
                elif -SILENT_SECONDS <= shift and \
                        any(len(line.members) < ORIGIN_PACKETS for line in (la, lb) if id(line) in self.outer):
                    # At a stream's end, fewer packets than give a level may yet come back,
                    # as a network holds them: they follow the packets next to them.
                    lb.before = la
                    return None, by_sequence
                else:
                    # A shift the next takes part back is judged with it: the net counts.
                    lc = s.lines[s.lines.index(lb) + 1] if lb is not s.lines[-1] else None
                    if lc is not None and lc.group != lb.group and min(la.end, lb.start) <= lc.start <= \
                            max(la.end, lb.start) and not caught_up(s, lb, lc, self.pace):
                        arrived, lc.before = claimed + lc.start - la.end, lb
                    self.warn("packet %d: the timestamps put %.2f s before it, the arrival times %.2f s; "
                              "the arrival times are kept" % (position, claimed, arrived))
                    return arrived / self.pace - duration, by_sequence
        # Where the timestamps cannot tell, or wander no further than a packet
        # from what the sequence numbers tell, the sequence numbers do; the
        # wander is carried, so the next pause ends where its timestamp puts it.
        if self.wander and 0 < units and abs(units - (by_sequence + 1) * duration) <= duration:
            self.carried += units - (by_sequence + 1) * duration
        if units <= 0 and self.pace and None not in (s.times[ia], s.times[ib]):
            # Nor do they count packets lost that the arrival times do not show either.
            return None, min(by_sequence, round((s.times[ib] - s.times[ia]) / (duration * self.pace)) - 1)
        if units <= 0 or self.wander and abs(units - (by_sequence + 1) * duration) <= duration:
            return None, by_sequence
        return units - duration, by_sequence

    def gap_between_segments(self, sa, ia, sb, ib, duration):
        """The same from packet ia of one segment to packet ib of another (a
        restart, a change of stream, a turn): the arrival times tell the
        pause, unless the timestamps carry on and agree. Beside a numbering
        that does not stand on its own, a run that cannot come back, only such
        timestamps write one."""
        first = id(sb) not in self.entered
        self.entered.add(id(sb))
        self.stats["restarts"] += first and ib == 0 and sa.stream is sb.stream
        if duration is None:
            return None, 0
        # The timestamps as placed, which a packet out of place does not keep.
        units = signed32(sb.kept[0].ts + sb.unwrapped[ib] - sa.kept[0].ts - sa.unwrapped[ia]) - duration
        end_a, start_b = (None if s.level_of[k] is None or self.pace is None or s.lines[s.level_of[k]].start is None
                          else s.lines[s.level_of[k]] for s, k in ((sa, ia), (sb, ib)))
        if end_a is None or start_b is None:
            return (units, 0) if units > -duration and sa.stands and sb.stands else (None, 0)
        # From the level of the packets before, or the level written for them (their group's first,
        # where a shift of theirs was not written, the level before it): the least that puts no
        # packet before the one it follows.
        written = next(line for line in sa.lines if line.group == end_a.group)
        pauses = [start_b.start + sb.unwrapped[ib] * self.pace - (level + (sa.unwrapped[ia] + duration) * self.pace)
                  for level in (end_a.end, written.start, end_a.before and end_a.before.end) if level is not None]
        pause = min([p for p in pauses if p >= 0] or pauses)
        if first and sa.stream is not sb.stream:
            sb.stream.pause_before = pause
        if units > -duration and abs(units * self.pace - pause) <= STRAY_SECONDS:
            return units, 0
        if abs(pause) > SILENT_SECONDS:
            self.warn("packet %d: the arrival times put %.0f s before it; taken as a step of the capture's clock, "
                      "no pause written" % (sb.kept[ib].position, pause))
            return None, 0
        if pause > 0 and not (sa.stands and sb.stands):
            self.warn("packet %d: the arrival times put %.2f s before it, beside a numbering of only %s in "
                      "place; no pause written" % (sb.kept[ib].position, pause,
                                                   counted(sum((sb if sa.stands else sa).in_place), "packet")))
            return None, 0
        return max(0, pause) / self.pace, 0

    def seconds(self, k, a, b):
        """How long packets a to b of segment k last as the converter decodes
        them: a static type's frames at their own length (G.722 written as
        bytes of 1/8000 s, iLBC as 30 ms frames), else the duration at the
        call's clock, or where that is not known, the spacing of arrivals."""
        s, pace = self.segments[k], self.pace
        frames = [len(p.payload) for p in s.kept[a:b]] if self.payload_type == 9 else [
            len(p.payload) // ILBC_FRAME_BYTES * ILBC_FRAME_UNITS if len(p.payload) % ILBC_FRAME_BYTES == 0 else None
            for p in s.kept[a:b]] if self.raw == "ilbc" else s.frames[a:b]
        return [f / STATIC_CLOCK if f else self.spacing if d is None or pace is None else d * pace
                for f, d in zip(frames, self.durations[k][a:b])]
