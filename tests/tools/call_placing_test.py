#!/usr/bin/env python3
"""tools/pcap_to_dump.py at the bounds of where a packet's clocks put it: how
many packets make a line and how far one may arrive from it, where a line's
level lies at its start, when a burst has caught up, how closely the clocks
must agree for a packet numbered wrong, a record out of file order or a
stretch at a call's end, and how many rounds of renumbering there are. Each
case has one on the other side of its bound that gives another dump or
report. Then the time a numbering without a line of its own carries (none),
and the order numberings are written in."""

import unittest

from capture_builders import ETHERNET, pcapng
from call_lies_test import gsm_payloads, in_arrival_order
from call_time_test import moved, restarted, stalled
from tool_harness import (GSM, LOST, PAUSE, ToolTest, addressed, capture_of, groups, gsm_items, rtp_of, sent_as,
                          shifted)

START = 200000.0
# The new numbering of a restart: 2 s into the call, after a pause of 1 s.
RESTART_SEQ, RESTART_TS, PAUSE_PACKETS = 12345, 0x7654321, 50
# A short numbering of its own, stamped anew some 40 minutes ahead of the
# call's first numbering.
SHORT_SEQ, SHORT_TS = 30000, 0x1234567


class CallPlacing(ToolTest):
    def setUp(self):
        super().setUp()
        self.gsm = gsm_payloads(400)
        self.index = {p: i for i, p in enumerate(self.gsm)}

    def call(self, items):
        """GSM packets as sent, on time to the microsecond: the cases lie a
        few milliseconds from their bounds, closer than jitter would."""
        return sent_as(items, GSM.pt, start=START, jittered=False)

    def check(self, sent, written, texts=()):
        """The tool's run on the packets (or on a capture of them, bytes)
        must write the frames `written` (indices into self.gsm, None for a
        lost packet) and print each (text, times) of `texts` that many
        times."""
        run = self.run_tool(sent if isinstance(sent, bytes) else capture_of(sent))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            got = [None if p is None else self.index.get(p, p) for p in groups(f.read())]
        self.assertEqual(got, written, run.stderr)
        for text, times in texts:
            self.assertEqual(run.stderr.count(text), times, run.stderr)

    def restart(self, count):
        """(the call's first 2 s, `count` packets numbered and stamped anew
        that follow a pause of 1 s)."""
        whole = self.call(gsm_items(self.gsm[:100 + count]))
        return whole[:100], restarted(whole[100:], seq=RESTART_SEQ, ts=RESTART_TS, time=1.0)

    def between(self, count, paused=0.0):
        """The call's first 2 s, `count` packets numbered and stamped anew
        0.5 s later (the last half `paused` seconds after the first half by
        both clocks), and 100 numbered and stamped anew 1 s after those."""
        whole = self.call(gsm_items(self.gsm[:200 + count]))
        half = count // 2
        short = restarted(whole[100:100 + half], seq=SHORT_SEQ, ts=SHORT_TS, time=0.5) + restarted(
            whole[100 + half:100 + count], seq=SHORT_SEQ + half, ts=SHORT_TS + 160 * half + round(paused * 8000),
            time=0.5 + paused)
        return whole[:100] + short + restarted(whole[100 + count:], seq=RESTART_SEQ, ts=RESTART_TS,
                                               time=1.5 + paused)

    def test_a_numbering_stands_on_its_own_with_ten_packets_at_one_level(self):
        # Across a restart the arrival times tell the pause, but only beside
        # a numbering with a line of its own: 10 packets in a row, each
        # within 0.5 s of the level of those before it. A packet further off
        # parts the packets either side.
        def held(count, at=0, seconds=0.0):
            """The restart's packet `at` held `seconds` by the network."""
            first, after = self.restart(count)
            return first + in_arrival_order(moved(after, (at, 0, seconds)))

        # (name, packets as captured, packets after the restart, whether the pause is written)
        cases = [
            ("a restart, then 10 packets", held(10), 10, True),
            ("a restart, then 9 packets", held(9), 9, False),
            ("a restart, then 15 packets, the 8th held 0.45 s by the network", held(15, 7, 0.45), 15, True),
            ("a restart, then 15 packets, the 8th held 0.55 s by the network", held(15, 7, 0.55), 15, False),
        ]
        for name, sent, count, paused in cases:
            with self.subTest(name):
                self.check(sent, list(range(100)) + [None] * PAUSE_PACKETS * paused + list(range(100, 100 + count)),
                           (("no pause written", 1 - paused),))

    def test_a_line_starts_where_its_packets_settle(self):
        # The pause before a restart runs to the level the new numbering's
        # line starts at: the median of its first 50 packets, once a burst
        # has caught up, that is once none of the next 10 arrives over 50 ms
        # earlier against its timestamp.
        def delay_rises(after_packets):
            first, after = self.restart(100)
            return first + after[:after_packets] + shifted(after[after_packets:], time=0.3)

        def held(faster):
            """The new numbering held 0.5 s, then let through `faster`
            seconds a packet faster than it was sent until it is on time."""
            first, after = self.restart(150)
            return first + stalled(after, 0.5, 0.02 - faster)

        # (name, packets as captured, packets after the restart, lost packets written in the pause)
        cases = [
            ("the network's delay rises 0.3 s after the restart's 22nd packet", delay_rises(22), 100,
             PAUSE_PACKETS + 15),
            ("the network's delay rises 0.3 s after the restart's 27th packet", delay_rises(27), 100, PAUSE_PACKETS),
            # 45 ms over 10 packets, too slow for a burst: the line starts at
            # the median of the first 50, 0.39 s late.
            ("the restart held 0.5 s, then let through 4.5 ms a packet faster", held(0.0045), 150,
             PAUSE_PACKETS + 19),
            ("the restart held 0.5 s, then let through 5.5 ms a packet faster", held(0.0055), 150, PAUSE_PACKETS),
        ]
        for name, sent, count, lost in cases:
            with self.subTest(name):
                self.check(sent, list(range(100)) + [None] * lost + list(range(100, 100 + count)))

    def test_a_packet_numbered_wrong_takes_the_number_its_clocks_give(self):
        # Each numbered 3 on, into the number of the packet 3 on: it takes
        # the number its timestamp puts it at where its arrival time bears
        # that out within 0.1 s and no packet holds it, else keeps its own.
        # One that moves frees the number the one before it takes in the
        # next round; there are three.
        def numbered_on(wrong, arriving=0.0):
            """Packets 31, 34... (`wrong` of them) numbered 3 on, the first
            arriving `arriving` seconds late, and the packet 3 on from the
            last lost."""
            items = gsm_items(self.gsm[:150])
            items[30 + 3 * wrong] = (LOST, 160)
            return in_arrival_order(moved(self.call(items), *[(30 + 3 * k, 0, 0.0 if k else arriving, 3)
                                                              for k in range(wrong)]))

        def written(moves):
            """The frames in order, each of `moves` (to: frame) at another's place."""
            return [moves.get(i, i) for i in range(150)]

        # (name, packets as captured, the frames in the order written)
        cases = [
            ("a packet numbered 3 on into a lost one's number, arriving 95 ms late", numbered_on(1, 0.095),
             written({33: None})),
            # Its number puts it 45 ms from where it arrived: it keeps it.
            ("a packet numbered 3 on into a lost one's number, arriving 105 ms late", numbered_on(1, 0.105),
             written({30: None, 33: 30})),
            ("three packets, every third, numbered 3 on", numbered_on(3), written({39: None})),
            # The fourth round is not run: the last keeps its number.
            ("four packets, every third, numbered 3 on", numbered_on(4), written({39: None, 42: 39})),
        ]
        for name, sent, frames in cases:
            with self.subTest(name):
                self.check(sent, frames)

    def test_how_closely_the_clocks_must_agree(self):
        # A record stands among those of its time where it is filed within
        # 0.1 s of them: its lateness is the network's, and no warning is
        # given. At a call's end, a stretch after a pause stays where the
        # timestamps and the arrival times agree within a tenth of it; else
        # its packets are placed next to those before.
        call = self.call(gsm_items(self.gsm[:300]))

        def filed_ahead(older):
            """Packet 31, 2.4 s late, its record filed ahead of records
            `older` seconds older than it."""
            rest = call[:30] + call[31:]
            return capture_of(rest[:149] + [call[30]._replace(time=call[150].time + older)] + rest[149:])

        spurt = self.call(gsm_items(self.gsm[:100]) + [(PAUSE, 80000)] + gsm_items(self.gsm[100:103]))

        def spurt_late(seconds):
            """A last talkspurt of three after 10 s of silence, arriving
            `seconds` later than its timestamps put it."""
            return spurt[:100] + shifted(spurt[100:], time=seconds)

        arrival = "packet 150: its arrival time (+2."
        timestamp = "its timestamp (+10.00 s) does not fit where the packet before it puts it"
        # (name, packets or capture, the frames in the order written, texts and how many times)
        cases = [
            ("a packet 2.4 s late, its record filed ahead of records 95 ms older", filed_ahead(0.095),
             list(range(300)), ((arrival, 0),)),
            ("a packet 2.4 s late, its record filed ahead of records 105 ms older", filed_ahead(0.105),
             list(range(300)), ((arrival, 1),)),
            ("a last talkspurt after 10 s of silence, 1.05 s later than its timestamps", spurt_late(1.05),
             list(range(100)) + [None] * 500 + [100, 101, 102], ((timestamp, 0),)),
            ("a last talkspurt after 10 s of silence, 1.17 s later than its timestamps", spurt_late(1.17),
             list(range(103)), ((timestamp, 3),)),
        ]
        for name, sent, written, texts in cases:
            with self.subTest(name):
                self.check(sent, written, texts)

    def test_a_numbering_that_does_not_stand_on_its_own_carries_no_time(self):
        # A numbering without a line (here a few packets numbered anew in a
        # pause) is written as it comes, but its clocks tell no pause: not
        # before it, nor inside it, and the pause before the next numbering
        # that stands on its own runs from the last packet of the one before
        # it that did, less the time of the packets written between.
        untimed = self.call(gsm_items(self.gsm[:50])) + restarted(
            self.call(gsm_items(self.gsm[50:53])), seq=SHORT_SEQ, ts=SHORT_TS, time=0.5)
        beside = "beside a numbering of only"
        # (name, packets as captured or capture, the frames in the order written, texts and how many times)
        cases = [
            # The pause before the restart runs from the call's first 2 s:
            # 1.56 s, as the arrival times of the numberings either side
            # show it. The three packets between, which have no line of
            # their own, are written with no pause before or after them,
            # and take their 60 ms out of it.
            ("3 packets numbered anew in the pause before a restart", self.between(3),
             list(range(103)) + [None] * 75 + list(range(103, 203)), ((beside, 1),)),
            # Their own pause of 0.5 s lies in the 2.12 s from the call's
            # first 2 s to the restart, written whole before it: it is not
            # written a second time between them.
            ("6 packets numbered anew in the pause before a restart, a pause of 0.5 s halfway through them",
             self.between(6, 0.5), list(range(106)) + [None] * 100 + list(range(106, 206)), ((beside, 1),)),
            # Without arrival times only timestamps that carry on across a
            # restart tell its pause, and only between numberings that stand
            # on their own: three packets stamped anew, 40 minutes ahead by
            # chance, get none.
            ("a capture without arrival times ending in 3 packets numbered and stamped anew", pcapng(
                [("<", [(ETHERNET, None)], [(None, 0, addressed(rtp_of(s), s.source, s.destination))
                                            for s in untimed])]), list(range(53)), (("would last", 0),)),
        ]
        for name, sent, written, texts in cases:
            with self.subTest(name):
                self.check(sent, written, texts)

    def test_numberings_follow_one_another_in_the_time_of_their_packets_in_place(self):
        # The numberings are written in the order of the span their packets
        # in place arrived in, not of their first packet to arrive: a record
        # whose time lies does not put a restart before the call.
        first, after = self.restart(100)
        lying = first + [after[0]._replace(time=first[0].time - 1.0)] + after[1:]
        self.check(lying, list(range(100)) + [None] * PAUSE_PACKETS + list(range(100, 200)),
                   (("sequence number %d after" % RESTART_SEQ, 1),))


if __name__ == "__main__":
    unittest.main()
