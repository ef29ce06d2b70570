#!/usr/bin/env python3
"""tools/pcap_to_dump.py at the bounds of how it tells which numbering a
packet belongs to: the window that runs from where a numbering stands, the
timestamps a packet further back must carry, a packet far on that must keep
pace, and which numbering a packet takes where it fits several. Most are
seen in the dump and in what the tool says; at a call's start, where the
packets' clocks put any choice right again, in the numberings themselves."""

import unittest

from call_lies_test import START, g729_payloads, gsm_payloads, run_of
from call_time_test import moved, restarted, with_events
from tool_harness import G729, GSM, LOST, ToolTest, capture_of, groups, gsm_items, sent_as
import rtp_numbering
from rtp_streams import Packet

NEW_NUMBERING = "taken as a new numbering"


def g729_switching(frames_before, lost):
    """A G.729 sender's 30 packets of `frames_before` 10 ms frames, then
    `lost` packets of one frame lost in the network, then 100 of one frame:
    it changed its packet time while nothing came through. The packets and
    the dump, whose lost packets last as long as the packet before them."""
    payloads = g729_payloads(130)
    items = [((p + p)[:10 * frames_before], 80 * frames_before) for p in payloads[:30]]
    items += [(LOST, 80)] * lost + [(p[:10], 80) for p in payloads[30:]]
    written = [p for p, _ in items if p is not LOST]
    return sent_as(items, G729.pt, start=START), written[:30] + [None] * (lost // frames_before) + written[30:]


def numbered(sent, payload_type):
    """The numberings `rtp_numbering.number` finds among packets of (sequence
    number, timestamp) in the order they arrive, each as its numbers."""
    packets = [Packet(i, START + i * 0.02, ("127.0.0.1", 40000), ("127.0.0.1", 5004), payload_type, seq & 0xFFFF,
                      ts & 0xFFFFFFFF, 1, False, b"") for i, (seq, ts) in enumerate(sent)]
    return [[p.seq for _, p, _ in numbering] for numbering in rtp_numbering.number(packets, payload_type)]


class CallNumbering(ToolTest):
    def check(self, cases):
        """Each case (name, packets, payloads, said, unsaid): the tool's run on
        the packets must write the payloads (None for a lost packet), say
        each text of `said` and none of `unsaid`."""
        for name, sent, payloads, said, unsaid in cases:
            with self.subTest(name):
                run = self.run_tool(capture_of(sent))
                self.assertEqual(run.returncode, 0, run.stderr)
                text = run.stdout + run.stderr
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), payloads, text)
                for part in said:
                    self.assertIn(part, text)
                for part in unsaid:
                    self.assertNotIn(part, text)

    def test_the_window_runs_from_where_the_numbering_stands(self):
        frames = gsm_payloads(101)

        def outage(lost):
            items = gsm_items(frames[:40]) + [(LOST, 160)] * lost + gsm_items(frames[40:80])
            return sent_as(items, GSM.pt, start=START), frames[:40] + [None] * lost + frames[40:80]

        call = sent_as(gsm_items(frames[:60]), GSM.pt, start=START)

        def third(back, units):
            """The call with a packet `back` numbers and `units` timestamp units
            before its first arriving third; the dump with it, and without."""
            stray = call[0]._replace(seq=(call[0].seq - back) & 0xFFFF, ts=(call[0].ts - units) & 0xFFFFFFFF,
                                     time=call[1].time + 0.01, payload=frames[100])
            return call[:2] + [stray] + call[2:]

        kept = ([frames[100]] + frames[:60], ("packet 3: its timestamp",), ("fits no numbering",))
        dropped = (frames[:60], ("packet 3: sequence number", "fits no numbering"), ())
        self.check([
            # A numbering in order stands 10 behind its last number (the
            # median of its last 21): the packet after an outage stays in it
            # while it lies less than 3000 on from there.
            ("GSM, 2988 packets lost in a 60 s outage", *outage(2988), (", 2988 lost in the network",),
             (NEW_NUMBERING,)),
            ("GSM, 2989 packets lost in a 60 s outage", *outage(2989),
             (NEW_NUMBERING, ", 0 lost in the network", "2989 lost packets fill pauses"), ()),
            # Two packets in, the numbering stands at its first: up to 100
            # numbers back a packet is its own whatever its timestamp.
            ("GSM, a packet 100 numbers and 30 s before the first, arriving third", third(100, 240000), *kept),
            ("GSM, a packet 101 numbers and 30 s before the first, arriving third", third(101, 240000), *dropped),
            # Further back, before the first, one stamped before it by 10
            # steps a number at most (pauses between).
            ("GSM, a packet 101 numbers before the first stamped 10 steps a number before it, arriving third",
             third(101, 10 * 160 * 101), *kept),
            ("GSM, a packet 101 numbers before the first stamped a step more before it, arriving third",
             third(101, 10 * 160 * 101 + 160), *dropped),
        ])

    def test_a_copy_behind_the_window_fits_where_its_timestamp_lies(self):
        # A copy of a packet far behind fits where its timestamp lies between
        # those of the speech packets either side; an event packet keeps its
        # digit's start, before the packet before it, and only the one after
        # bounds it. One that fits nowhere takes the copies after it along.
        frames = gsm_payloads(250)
        digits = with_events(sent_as(gsm_items(frames), GSM.pt, start=START), 8, 0.9)
        events = [i for i, s in enumerate(digits) if s.pt == 101]

        def copied(start):
            """The call captured again from packet `start` on, the second
            capture's clock 3 s behind: each copy arrives 150 packets late."""
            copies = digits[start:]
            return (digits + [s._replace(time=s.time + 3.0) for s in copies], frames,
                    ("%d duplicate packets dropped" % sum(1 for s in copies if s.pt == GSM.pt),), ("pcap_to_dump:",))

        self.check([
            ("GSM with a digit, captured again from its 4th event packet on, 3 s late", *copied(events[3])),
            ("GSM with a digit, captured again from after the digit on, 3 s late", *copied(events[-1] + 1)),
        ])

    def test_a_packet_far_on_must_keep_pace(self):
        frames = gsm_payloads(200)
        call = sent_as(gsm_items(frames), GSM.pt, start=START)

        def restart(on):
            """The sender numbering anew `on` past its last at packet 100, its
            timestamps anew too (100 s back)."""
            return call[:100] + restarted(call[100:], seq=call[99].seq + on, ts=call[100].ts - 800000)

        self.check([
            # Up to 7 numbers on, a packet carries the numbering on whatever
            # its timestamp.
            ("GSM, the sender restarts its numbering 7 on from its last", restart(7), frames, (), (NEW_NUMBERING,)),
            ("GSM, the sender restarts its numbering 8 on from its last", restart(8), frames, (NEW_NUMBERING,), ()),
            # Further on, stamped half a step on for each missing number:
            # packets of half the length lost keep pace, of a third do not.
            ("G.729, the sender changes from 20 ms to 10 ms packets during an outage of 150", *g729_switching(2, 150),
             (", 75 lost in the network",), (NEW_NUMBERING,)),
            ("G.729, the sender changes from 30 ms to 10 ms packets during an outage of 150", *g729_switching(3, 150),
             (NEW_NUMBERING, "50 lost packets fill pauses"), ()),
        ])

    def test_a_packet_that_fits_several_numberings_takes_the_one_of_most_packets(self):
        # The packet after the three fits the numbering they start too, and
        # lies nearer where it stands; the call's, of more packets, keeps it,
        # and the three find their numbers by their timestamps.
        frames = gsm_payloads(200)
        call = sent_as(gsm_items(frames), GSM.pt, start=START)
        renumbered = ("where number 64 is missing; placed there", "3 packets of a wrong sequence number")
        self.check([
            ("GSM, 3 packets in a row numbered 8 on", moved(call, *run_of(100, 3, numbers=8)), frames, renumbered, ()),
            ("GSM, 3 packets in a row numbered 300 on", moved(call, *run_of(100, 3, numbers=300)), frames,
             renumbered, ()),
        ])

    def test_numberings_at_a_calls_start(self):
        # Packets numbered from 1000, stamped from 5000. The numberings
        # differ, the dump would not: the clocks place a short numbering
        # where its numbers are missing.
        def sender(lengths):
            """(sequence number, timestamp) of each packet of the lengths
            given, a negative length a packet lost."""
            out, seq, ts = [], 1000, 5000
            for length in lengths:
                if length > 0:
                    out.append((seq, ts))
                seq, ts = seq + 1, ts + abs(length)
            return out

        def switching(lost):
            return sender([480, 480] + [-160] * lost + [160] * 20)

        in_order = sender([160] * 30)
        ahead = list(range(1, 9)) + list(range(10, 30))
        # (name, packets in the order they arrive, numberings)
        cases = [
            # Two packets in, a packet 8 on that keeps pace with the first of
            # them but not the second keeps pace with half of them: enough.
            ("G.729, two 60 ms packets, then 20 ms ones, the first 7 lost", switching(7),
             [[seq for seq, _ in switching(7)]]),
            ("G.729, two 60 ms packets, then 20 ms ones, the first 10 lost", switching(10),
             [[1000, 1001], list(range(1012, 1032))]),
            # The 10th comes second, before the step is known: a numbering of
            # its own. The 2nd fits both, of one packet each, and takes the
            # nearer; the packets after it follow.
            ("G.729, the call's 10th packet arriving second", [in_order[k] for k in [0, 9] + ahead],
             [[1000] + [1000 + k for k in ahead], [1009]]),
        ]
        for name, sent, numberings in cases:
            with self.subTest(name):
                self.assertEqual(numbered(sent, G729.pt), numberings)


if __name__ == "__main__":
    unittest.main()
