#!/usr/bin/env python3
"""tools/pcap_to_dump.py on captures that hold several streams to the port:
which of them make the call (early media then the answer, a transfer, a
stray datagram, streams that overlap), the turns streams and numberings take
by their packets, both ends of a call on one port number, and the report that
names every stream."""

import itertools
import os
import random
import unittest

from call_lies_test import gsm_payloads
from capture_builders import PORT
from tool_harness import (GSM, LOST, PAUSE, Sent, ToolTest, capture_of, groups, gsm_items, read_sample, sent_as,
                          spoken)

A, B, C = 0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3
HERE_END = ("127.0.0.1", 40000)
FAR_END = ("127.0.0.2", 40002)


def leg(frames, ssrc, start, seq, ts, source=HERE_END, destination=("127.0.0.1", PORT), jittered=True):
    """GSM frames sent one to a packet from `start` seconds, by one source."""
    return [s._replace(source=source, destination=destination)
            for s in sent_as(gsm_items(frames), GSM.pt, seq=seq, ts=ts, start=start, ssrc=ssrc, jittered=jittered)]


def spurts(parts, ssrc, seq, ts, source=HERE_END, jittered=False):
    """GSM frames sent in talkspurts by one source: `parts` are (seconds from
    1000.0 the talkspurt starts at, its frames, or LOST for a frame lost on
    the way); numbers and timestamps run on through the pauses between."""
    items, at = [], parts[0][0]
    for start, frames in parts:
        if start > at:
            items.append((PAUSE, round((start - at) * 8000)))
        items += [(LOST, 160) if f is LOST else (f, 160) for f in frames]
        at = start + 0.02 * len(frames)
    return [s._replace(source=source) for s in sent_as(items, GSM.pt, seq=seq, ts=ts, start=1000.0 + parts[0][0],
                                                       ssrc=ssrc, jittered=jittered)]


class CallStreams(ToolTest):
    def tool(self, sent, *options, port=PORT, in_order=True):
        """The tool's run on the packets, captured in the order they arrived
        or, where `in_order` is False, in the order given."""
        run = self.run_tool(capture_of(sorted(sent, key=lambda s: s.time) if in_order else sent), *options,
                            port=port)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def test_streams_that_follow_one_another_make_one_call(self):
        gsm = read_sample(GSM)
        stray = Sent(7, 99, 999.5, bytes(range(20)), 77, ssrc=0xDEADBEEF)
        # (name, packets, seconds the call lasts, what the report says of the streams)
        cases = [
            ("early media, 0.5 s, then the answer",
             leg(gsm[:50], A, 1000.0, 1000, 5000) + leg(gsm[50:], B, 1001.5, 40000, 0x80000000), 3.5,
             ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, "
              "0.00 to 0.99 s" % PORT,
              "kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xb2b2b2b2, payload type 3 (GSM), 100 packets, "
              "1.50 to 3.48 s, after a pause of 0.50 s" % PORT]),
            ("a stray datagram before the call", [stray] + leg(gsm, A, 1000.0, 1, 1), 3.0,
             ["left out: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xdeadbeef, payload type 77, 1 packet, "
              "0.00 to 0.00 s: not a stream" % PORT]),
            ("two datagrams numbered 7 and 5007, a second before the call",
             [stray._replace(pt=3, payload=gsm[0]), stray._replace(seq=5007, pt=3, payload=gsm[1], time=999.52)]
             + leg(gsm, A, 1000.0, 1, 1), 3.0,
             ["left out: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xdeadbeef, payload type 3 (GSM), 2 packets, "
              "0.00 to 0.02 s: not a stream" % PORT]),
            ("a stray datagram of the call's payload type",
             [stray._replace(pt=3, payload=gsm[0])] + leg(gsm, A, 1000.0, 1, 1), 3.0,
             ["left out: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xdeadbeef, payload type 3 (GSM), 1 packet"
              % PORT]),
            ("a transfer to another sender",
             leg(gsm[:75], A, 1000.0, 65000, 0xFFFFFF00) + leg(gsm[75:], B, 1002.0, 3, 77, ("127.0.0.3", 41000)),
             3.5, ["kept: 127.0.0.3:41000 -> 127.0.0.1:%d SSRC 0xb2b2b2b2" % PORT]),
            ("a shorter stream during the call",
             leg(gsm, A, 1000.0, 1, 1) + leg(gsm[:50], B, 1001.0, 500, 500, ("127.0.0.3", 41000)), 3.0,
             ["left out: 127.0.0.3:41000 -> 127.0.0.1:%d SSRC 0xb2b2b2b2, payload type 3 (GSM), 50 packets, "
              "1.00 to 1.99 s: overlaps SSRC 0xa1a1a1a1, which has more packets" % PORT]),
            # Two packets overlap by less than the allowance, but lie inside the call.
            ("two packets of another source during the call",
             leg(gsm, A, 1000.0, 1, 1) + leg(gsm[:2], A, 1001.003, 500, 500, ("127.0.0.3", 41000), jittered=False),
             3.0, ["left out: 127.0.0.3:41000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 2 packets, "
                   "1.01 to 1.03 s: overlaps SSRC 0xa1a1a1a1, which has more packets" % PORT]),
            ("a stream of another payload type during the call",
             leg(gsm, A, 1000.0, 1, 1) + [s._replace(pt=0) for s in leg(gsm[:100], B, 1000.5, 500, 500)], 3.0,
             ["left out: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xb2b2b2b2, payload type 0 (PCMU), 100 packets"
              % PORT]),
        ]
        for name, sent, seconds, lines in cases:
            with self.subTest(name):
                run = self.tool(sent)
                self.assertAlmostEqual(self.seconds(GSM), seconds, places=2)
                for line in lines:
                    self.assertIn(line, run.stdout)

    def test_overlapping_streams_share_the_time(self):
        gsm = read_sample(GSM)
        other = [bytes([0xD0 | i % 16]) + f[1:] for i, f in enumerate(gsm)]  # payloads no other leg sends
        # Where one stream stops and the other starts within a packet,
        # jitter would decide which has that packet: here they come on time.
        # The sender of fewer packets: 25 packets, 10 while the other sends, and 25 after it.
        around = [s._replace(source=("127.0.0.3", 41000)) for s in sent_as(
            gsm_items(gsm[:25]) + [(PAUSE, 4000)] + gsm_items(other[:10]) + [(PAUSE, 10400)] + gsm_items(gsm[125:]),
            GSM.pt, seq=700, ts=0, start=1000.0, ssrc=A, jittered=False)]
        # Early media, then the answer, one of whose records has a time 15 s
        # early, among the early media's, where it stands in the capture.
        call = sorted(leg(gsm[:50], A, 1000.0, 1000, 5000, jittered=False) +
                      leg(gsm[50:], B, 1001.0, 40000, 0x80000000, jittered=False), key=lambda s: s.time)
        corrupt = call[:70] + [call[70]._replace(time=call[70].time - 15)] + call[71:]
        corrupt_run = corrupt[:71] + [call[71]._replace(time=call[71].time - 15)] + call[72:]
        corrupt_first = call[:50] + [call[50]._replace(time=call[50].time - 15)] + call[51:]
        # The early media runs 0.5 s into the answer, which starts 5 ms after
        # one of its packets: that packet still lasts when the answer starts.
        late_answer = leg(gsm[:50] + other[:25], A, 1000.0, 1000, 5000, jittered=False) + \
            leg(gsm[50:], B, 1001.005, 40000, 0x80000000, jittered=False)
        # A sender of fewer packets sends again 5 ms after the other's last
        # packet, which still lasts then.
        resumed = [s._replace(source=("127.0.0.3", 41000)) for s in sent_as(
            gsm_items(gsm[:25]) + [(PAUSE, 4000)] + gsm_items(other[:10]) + [(PAUSE, 10280)] +
            gsm_items(other[10:11] + gsm[125:]), GSM.pt, seq=700, ts=0, start=1000.0, ssrc=A, jittered=False)]
        # Before the early media and a pause of 1 s, another sender; the
        # early media, kept in part, keeps its pause.
        before_it = leg(other[:25], C, 999.5, 300, 300, ("127.0.0.4", 42000), jittered=False) + \
            leg(gsm[:50] + other[25:50], A, 1001.0, 1000, 5000, jittered=False) + \
            leg(gsm[50:], B, 1002.0, 40000, 0x80000000, jittered=False)
        # (name, packets, the dump's payloads, lines the report holds)
        cases = [
            ("one record of the answer 15 s early", corrupt, gsm,
             ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, "
              "0.00 to 0.98 s\n" % PORT]),
            ("two records of the answer in a row 15 s early", corrupt_run, gsm,
             ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, "
              "0.00 to 0.98 s\n" % PORT]),
            ("the answer's first record 15 s early", corrupt_first, gsm,
             ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, "
              "0.00 to 0.98 s\n" % PORT]),
            ("the answer 5 ms after a packet of the early media", late_answer, gsm,
             ["    but 25 packets sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out"]),
            ("a sender of fewer packets 5 ms after the other's last", resumed +
             leg(gsm[25:125], B, 1000.5, 40000, 0x80000000, jittered=False), gsm,
             ["    but 11 packets sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out"]),
            ("another sender, a pause, then early media that runs into the answer", before_it,
             other[:25] + [None] * 50 + gsm,
             ["SSRC 0xa1a1a1a1, payload type 3 (GSM), 75 packets, 1.50 to 2.48 s, after a pause of 1.00 s\n"]),
            ("early media still sent 0.5 s into the answer",
             leg(gsm[:50] + other[:25], A, 1000.0, 1000, 5000, jittered=False) +
             leg(gsm[50:], B, 1001.0, 40000, 0x80000000, jittered=False),
             gsm, ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 75 packets" % PORT,
                   "    but 25 packets sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out"]),
            ("a sender of fewer packets before, during and after the other", around +
             leg(gsm[25:125], B, 1000.5, 40000, 0x80000000, jittered=False), gsm,
             ["    but 10 packets sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out"]),
            # However little they overlap, packets of the early media sent
            # after the answer came are sent at the answer's moments.
            ("early media sent 0.15 s into the answer",
             leg(gsm[:50], A, 1000.0, 1000, 5000, jittered=False) +
             leg(gsm[50:], B, 1000.855, 40000, 0x80000000, jittered=False), gsm[:43] + gsm[50:],
             ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets" % PORT,
              "    but 7 packets sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out"]),
        ]
        for name, sent, payloads, lines in cases:
            with self.subTest(name):
                run = self.tool(sent, in_order=sent not in (corrupt, corrupt_run, corrupt_first))
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), payloads)
                for line in lines:
                    self.assertIn(line, run.stdout)
                self.assertAlmostEqual(self.seconds(GSM), 0.02 * len(payloads), places=3)

    def test_streams_and_numberings_take_turns_by_their_packets(self):
        # A stream holds the time it sends in, not the span from its first
        # packet to its last: where another's packets arrive between two of
        # its own, it paused, and the other's fill that pause in their place.
        p = gsm_payloads(1020)
        elsewhere, music = ("127.0.0.1", 40002), ("127.0.0.5", 43000)
        # A talks 0-2 s and 8-10 s, its timestamps running on through the pause.
        a_around = spurts([(0, p[:100]), (8, p[100:200])], A, 1000, 5000)
        # Early media whose last packet the network held 0.1 s, past the answer's first.
        held = leg(p[:50], A, 1000.0, 1000, 5000, jittered=False)
        held[-1] = held[-1]._replace(time=held[-1].time + 0.1)
        # A mixer forwards two speakers from one source, each talkspurt
        # running 0.2 s into the next speaker's.
        mixed = spurts([(0, p[:250]), (9, p[250:500])], A, 1000, 5000) + \
            spurts([(4.8, p[500:710]), (13.8, p[710:1020])], B, 7000, 0x80000000)
        # (name, packets, the dump's payloads, seconds it lasts, lines the report holds)
        cases = [
            ("a consultation: A, B from another port, A again",
             a_around + leg(p[200:500], B, 1002.0, 40000, 0x80000000, elsewhere, jittered=False),
             p[:100] + p[200:500] + p[100:200], 10.0,
             ["SSRC 0xa1a1a1a1, payload type 3 (GSM), 200 packets, 0.00 to 9.98 s\n"
              "    in 2 turns: 0.00 to 1.98 s, 8.00 to 9.98 s\n"]),
            ("a consultation: A, B from A's own port, A again",
             a_around + leg(p[200:500], B, 1002.0, 40000, 0x80000000, jittered=False),
             p[:100] + p[200:500] + p[100:200], 10.0, ["    in 2 turns: 0.00 to 1.98 s, 8.00 to 9.98 s\n"]),
            # B's last 20 packets arrive 1 s early: A comes back where B's
            # level, not those packets', puts it.
            ("a consultation whose B's last records arrive 1 s early",
             a_around + [x._replace(time=x.time - (1.03 if k >= 280 else 0)) for k, x in enumerate(
                 leg(p[200:500], B, 1002.0, 40000, 0x80000000, elsewhere, jittered=False))],
             p[:100] + p[200:500] + p[100:200], 10.0, ["    in 2 turns: 0.00 to 1.98 s, 8.00 to 9.98 s\n"]),
            ("music from another address through A's hold",
             spurts([(0, p[:100]), (9, p[100:150])], A, 1000, 5000) +
             leg(p[200:550], C, 1002.0, 300, 300, music, jittered=False),
             p[:100] + p[200:550] + p[100:150], 10.0,
             ["kept: 127.0.0.5:43000 -> 127.0.0.1:%d SSRC 0xc3c3c3c3, payload type 3 (GSM), 350 packets, "
              "2.00 to 8.98 s" % PORT, "    in 2 turns: 0.00 to 1.98 s, 9.00 to 9.98 s\n"]),
            ("another SSRC from A's own port, of fewer packets, in A's pause",
             spurts([(0, p[:200]), (6, p[200:400])], A, 1000, 5000) +
             leg(p[400:500], B, 1004.0, 40000, 0x80000000, jittered=False),
             p[:200] + p[400:500] + p[200:400], 10.0,
             ["kept: 127.0.0.1:40000 -> 127.0.0.1:%d SSRC 0xb2b2b2b2, payload type 3 (GSM), 100 packets, "
              "4.00 to 5.98 s" % PORT]),
            ("music 4 to 7 s inside A's hold from 2 to 10 s",
             spurts([(0, p[:100]), (10, p[100:200])], A, 1000, 5000, jittered=True) +
             leg(p[200:350], C, 1004.0, 300, 300, music),
             p[:100] + [None] * 100 + p[200:350] + [None] * 150 + p[100:200], 12.0,
             ["kept: 127.0.0.5:43000 -> 127.0.0.1:%d SSRC 0xc3c3c3c3, payload type 3 (GSM), 150 packets" % PORT]),
            ("a mixer's two speakers whose talkspurts overlap", mixed,
             p[:240] + p[500:710] + p[250:490] + p[710:1020], 20.0,
             ["    in 2 turns: 0.00 to 4.78 s, 9.00 to 13.78 s\n"
              "    but 20 packets sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out\n",
              "    in 2 turns: 4.80 to 8.98 s, 13.80 to 19.98 s\n"]),
            # Its first packet 8 ms late: the turns, placed by the clocks of
            # the packets around, start no earlier than the call.
            ("a mixer's two speakers, the first packet 8 ms late",
             [mixed[0]._replace(time=mixed[0].time + 0.008)] + mixed[1:],
             p[:240] + p[500:710] + p[250:490] + p[710:1020], 20.0, ["    in 2 turns: 0.00 to 4.77 s, 8.99 to "]),
            # The server plays the music under A's SSRC, numbered and stamped
            # far from A's own: it takes the time it is sent in, no more.
            ("music under A's SSRC, numbered anew, inside A's hold",
             spurts([(0, p[:100]), (10, p[100:200])], A, 1000, 5000, jittered=True) +
             leg(p[200:450], A, 1004.0, 30000, 0x70000000),
             p[:100] + [None] * 100 + p[200:450] + [None] * 50 + p[100:200], 12.0,
             ["SSRC 0xa1a1a1a1, payload type 3 (GSM), 450 packets", "    in 3 turns: ",
              "\n  1 restarts of the numbering\n"]),
            # Fewer packets than A's: no number of A's is missing where it
            # arrived, so it is no run of A's numbered wrong.
            ("music of fewer packets under A's SSRC, numbered anew, inside A's hold",
             spurts([(0, p[:100]), (10, p[100:200])], A, 1000, 5000, jittered=True) +
             leg(p[200:350], A, 1004.0, 30000, 0x70000000),
             p[:100] + [None] * 100 + p[200:350] + [None] * 150 + p[100:200], 12.0,
             ["SSRC 0xa1a1a1a1, payload type 3 (GSM), 350 packets", "    in 3 turns: "]),
            ("the early media's last packet held 0.1 s, past the answer's first",
             held + leg(p[50:150], B, 1001.0, 40000, 0x80000000, jittered=False), p[:150], 3.0,
             ["SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, 0.00 to 1.08 s\n  kept: "]),
            ("the early media's last two packets held 0.1 s, past the answer's first",
             held[:48] + [s._replace(time=s.time + 0.1) for s in held[48:49]] + held[49:] +
             leg(p[50:150], B, 1001.0, 40000, 0x80000000, jittered=False), p[:150], 3.0,
             ["SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, 0.00 to 1.08 s\n  kept: "]),
        ]
        for name, sent, payloads, seconds, lines in cases:
            with self.subTest(name):
                run = self.tool(sent)
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), payloads)
                self.assertAlmostEqual(self.seconds(GSM), seconds, places=2)
                for line in lines:
                    self.assertIn(line, run.stdout)

    def test_the_stream_with_more_packets_keeps_the_moments_both_send(self):
        # A sends 50 packets, restarts its numbering after a pause and sends
        # 300 more; B, 100 packets, sends from 0.5 s to 2.5 s, into both of
        # A's numberings. A has more packets than B, though its first
        # numbering has fewer: it keeps both stretches they share.
        p = gsm_payloads(450)
        a = leg(p[:50], A, 1000.0, 1000, 5000, jittered=False) + \
            leg(p[50:350], A, 1002.0, 30000, 0x70000000, jittered=False)
        b = leg(p[350:450], B, 1000.5, 40000, 0x80000000, ("127.0.0.1", 40002), jittered=False)
        run = self.tool(a + b)
        with open(self.dump, "rb") as f:
            self.assertEqual(groups(f.read()), p[:50] + p[375:425] + p[50:350])
        self.assertIn("    but 50 packets sent while SSRC 0xa1a1a1a1, which has more packets, sent: left out\n",
                      run.stdout)

    def test_both_ends_of_a_call_overlap_by_more_than_0_2_s(self):
        # One end's packets to 127.0.0.1 until 0.2 s or 0.22 s into the
        # capture, the other's to 127.0.0.2 from 0.1 s or 0.0 s: up to 0.2 s
        # the two follow one another, one call; beyond, both ends of one
        # port number.
        p = gsm_payloads(60)
        for count, start, refused in ((11, 0.1, False), (11, 0.0, False), (12, 0.0, True)):
            with self.subTest(until=0.02 * (count - 1), start=start):
                here = leg(p[:count], A, 0.0, 1, 1, jittered=False)
                there = leg(p[count:], B, start, 500, 500, FAR_END, ("127.0.0.2", PORT), jittered=False)
                run = self.run_tool(capture_of(sorted(here + there, key=lambda s: s.time)))
                self.assertEqual(run.returncode, int(refused), run.stderr)
                self.assertEqual("give ADDRESS:PORT to pick one" in run.stderr, refused)

    def test_a_sender_sends_on_across_two_lost_packets_not_three(self):
        # Another source's two packets arrive where A lost packets: across
        # two lost, A still sends, and they are left out; across three, it
        # paused, and they are written in the pause.
        p = gsm_payloads(152)
        other = leg(p[150:152], C, 1002.0, 300, 300, ("127.0.0.3", 41000), jittered=False)
        stream = "127.0.0.3:41000 -> 127.0.0.1:%d SSRC 0xc3c3c3c3, payload type 3 (GSM), 2 packets, 2.00 to 2.02 s" \
            % PORT
        # (name, packets A lost after its first 100, the dump's payloads, what the report says of the other)
        cases = [
            ("two lost", 2, p[:100] + [None, None] + p[102:150],
             "left out: %s: overlaps SSRC 0xa1a1a1a1, which has more packets" % stream),
            ("three lost", 3, p[:100] + p[150:152] + [None] + p[103:150], "kept: %s, after a pause of 0.00 s" % stream),
        ]
        # At a capture's own times too, whose rounding must not decide it.
        for (name, lost, payloads, line), epoch in itertools.product(cases, (0.0, 1.7e9)):
            with self.subTest(name, epoch=epoch):
                sent = spurts([(0, p[:100] + [LOST] * lost + p[100 + lost:150])], A, 1000, 5000) + other
                run = self.tool([s._replace(time=s.time + epoch) for s in sent])
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), payloads)
                self.assertAlmostEqual(self.seconds(GSM), 3.0, places=2)
                self.assertIn(line, run.stdout)

    def test_a_packet_is_cut_where_its_middle_falls_in_the_time_another_sends(self):
        p = gsm_payloads(150)
        early = leg(p[:50], A, 1000.0, 1000, 5000, jittered=False)  # its last packet from 0.98 to 1.00 s
        stray = "127.0.0.3:41000 -> 127.0.0.1:%d SSRC 0xc3c3c3c3, payload type 3 (GSM), 20 packets" % PORT
        # (name, packets, the dump's payloads, seconds it lasts, a line the report holds)
        cases = [
            ("the answer 15 ms into the early media's last packet",
             early + leg(p[50:], B, 1000.995, 40000, 0x80000000, jittered=False), p, 3.0,
             "SSRC 0xa1a1a1a1, payload type 3 (GSM), 50 packets, 0.00 to 0.98 s\n  kept: "),
            ("the answer 5 ms into the early media's last packet",
             early + leg(p[50:], B, 1000.985, 40000, 0x80000000, jittered=False), p[:49] + p[50:], 2.98,
             "    but 1 packet sent while SSRC 0xb2b2b2b2, which has more packets, sent: left out\n"),
            # Its first packet ends as the other's first starts: alone beside
            # those cut, it goes with them.
            ("another sender's packets all but the first sent with the call's",
             leg(p[:20], C, 999.98, 300, 300, ("127.0.0.3", 41000), jittered=False) +
             leg(p[50:], B, 1000.0, 40000, 0x80000000, jittered=False), p[50:], 2.0,
             "left out: %s, 0.00 to 0.38 s: overlaps SSRC 0xb2b2b2b2, which has more packets" % stray),
        ]
        for name, sent, payloads, seconds, line in cases:
            with self.subTest(name):
                run = self.tool(sent)
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), payloads)
                self.assertAlmostEqual(self.seconds(GSM), seconds, places=2)
                self.assertIn(line, run.stdout)

    def test_a_turn_starts_and_ends_where_its_packets_put_it(self):
        # Another address's stream takes its turn while the call holds, its
        # timestamps stopped: right after the call's last packet and right
        # before its next, with fewer packets than the call or more, or in
        # the middle of a 30 s hold. Through a network that delays packets
        # by up to 100 ms, each side's packets are placed by the earliest of
        # them, which jitter cannot make early: none is cut, every payload
        # stays within a packet of its time, and the pauses keep their length.
        cases = [
            ("fewer packets than the call's, at once", [("talk", 5), ("music", 4), ("talk", 5)]),
            ("more packets than the call's, at once", [("talk", 3), ("music", 8), ("talk", 3)]),
            ("in the middle of a 30 s hold", [("talk", 10), ("hold", 13.5), ("music", 3), ("hold", 13.5), ("talk", 10)]),
        ]
        for name, parts in cases:
            for seed in range(4):
                with self.subTest(name, seed=seed):
                    sent, heard = spoken(random.Random(seed), gsm_payloads(1000), GSM.pt, 8000, parts, 0.1)
                    run = self.check_in_place(sent, heard, 0.021)
                    self.assertNotIn("left out", run.stdout)

    def test_a_streams_turns_are_listed_up_to_six_then_counted(self):
        # A mixer forwards two speakers in turn, half a second each.
        p = gsm_payloads(325)
        a, b = "SSRC 0xa1a1a1a1, payload type 3 (GSM)", "SSRC 0xb2b2b2b2, payload type 3 (GSM), 150 packets"
        b_turns = "%s, 0.50 to 5.98 s, after a pause of 0.00 s\n    in 6 turns: 0.50 to 0.98 s, 1.50 to 1.98 s, " \
            "2.50 to 2.98 s, 3.50 to 3.98 s, 4.50 to 4.98 s, 5.50 to 5.98 s\n" % b
        # (name, talkspurts, what the report says of each speaker)
        cases = [
            ("six turns each", 12,
             ["%s, 150 packets, 0.00 to 5.48 s\n    in 6 turns: 0.00 to 0.48 s, 1.00 to 1.48 s, 2.00 to 2.48 s, "
              "3.00 to 3.48 s, 4.00 to 4.48 s, 5.00 to 5.48 s\n" % a, b_turns]),
            ("seven turns and six", 13, ["%s, 175 packets, 0.00 to 6.48 s\n    in 7 turns\n" % a, b_turns]),
        ]
        for name, count, lines in cases:
            with self.subTest(name):
                turns = [(k / 2, p[25 * k:25 * k + 25]) for k in range(count)]
                run = self.tool(spurts(turns[::2], A, 1000, 5000) + spurts(turns[1::2], B, 7000, 0x80000000))
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), p[:25 * count])
                self.assertAlmostEqual(self.seconds(GSM), count / 2, places=2)
                for line in lines:
                    self.assertIn(line, run.stdout)

    def test_a_stream_spans_its_packets_as_written(self):
        # A stream's span, which its report line gives, is that of its
        # packets as written: a record whose time lies where its other
        # clocks put it; records far apart from each other are no run astray.
        gsm = read_sample(GSM)
        early = leg(gsm[:50], A, 1000.0, 1000, 5000, jittered=False)
        last = early[-1]
        hold = [last._replace(seq=last.seq + k, ts=last.ts + 160 * k + 8000 * 15 * k, time=last.time + 15 * k)
                for k in range(1, 5)]
        cases = [
            ("the last record 15 s late", early[:-1] + [last._replace(time=last.time + 15)],
             "50 packets, 0.00 to 0.98 s"),
            ("a packet every 15 s through a hold at the end", early + hold, "54 packets, 0.00 to 60.98 s"),
            ("two records 86 s early before a 6 s hold",
             early[:23] + [s._replace(time=s.time - 86) for s in early[23:25]] +
             [s._replace(time=s.time + 6) for s in early[25:]], "50 packets, 0.00 to 6.98 s"),
        ]
        for name, sent, span in cases:
            with self.subTest(name):
                run = self.tool(sent, in_order=False)
                self.assertIn("SSRC 0xa1a1a1a1, payload type 3 (GSM), %s\n" % span, run.stdout)

    def test_ssrc_keeps_one_stream_alone(self):
        gsm = read_sample(GSM)
        sent = leg(gsm[:50], A, 1000.0, 1000, 5000) + leg(gsm[50:], B, 1001.5, 40000, 0x80000000)
        self.tool(sent, "--ssrc", "0x%x" % B)
        with open(self.dump, "rb") as f:
            self.assertEqual(groups(f.read()), gsm[50:])

    def test_both_ends_on_one_port_number_need_an_address(self):
        gsm = read_sample(GSM)
        for here, there, other in [("127.0.0.1", "127.0.0.2", B), ("::1", "::2", B), ("127.0.0.1", "127.0.0.2", A)]:
            with self.subTest(here, same_ssrc=other == A):
                sent = leg(gsm, A, 1000.0, 1, 1, (here, PORT), (there, PORT)) + \
                    leg(gsm[::-1], other, 1000.003, 9, 9, (there, PORT), (here, PORT))
                capture = capture_of(sorted(sent, key=lambda s: s.time))
                run = self.run_tool(capture)
                self.assertEqual(run.returncode, 1)
                self.assertFalse(os.path.exists(self.dump))
                ends = ["[%s]:%d" % (a, PORT) if ":" in a else "%s:%d" % (a, PORT) for a in (here, there)]
                for end in ends:
                    self.assertIn("\n  %s:\n" % end, run.stderr)
                self.assertIn("SSRC 0xa1a1a1a1 from %s" % ends[0], run.stderr)
                self.assertIn("SSRC 0x%08x from %s" % (other, ends[1]), run.stderr)
                for end, payloads in [(ends[1], gsm), (ends[0], gsm[::-1])]:
                    self.tool(sent, port=end)
                    with open(self.dump, "rb") as f:
                        self.assertEqual(groups(f.read()), payloads)
                # An address that no stream reaches: the message names those
                # that streams do, not that of a lone datagram.
                nowhere = "[::3]:%d" % PORT if ":" in here else "127.0.0.3:%d" % PORT
                lone = Sent(7, 99, 999.5, bytes(33), 3, ssrc=0xDEADBEEF,
                            destination=("::9" if ":" in here else "127.0.0.9", PORT))
                run = self.run_tool(capture_of([lone] + sorted(sent, key=lambda s: s.time)), port=nowhere)
                self.assertEqual(run.returncode, 1)
                self.assertIn("no RTP stream to %s" % nowhere, run.stderr)
                self.assertIn("streams reach port %d at %s, %s" % (PORT, here, there), run.stderr)
        # Streams reach the port at an IPv4 and at an IPv6 address.
        sent = leg(gsm, A, 1000.0, 1, 1, ("127.0.0.2", 7000), ("127.0.0.1", PORT)) + \
            leg(gsm[::-1], B, 1000.003, 9, 9, ("::2", 7000), ("::1", PORT))
        capture = capture_of(sorted(sent, key=lambda s: s.time))
        self.assertIn("\n  [::1]:%d:\n" % PORT, self.run_tool(capture).stderr)
        run = self.run_tool(capture, port="127.0.0.3:%d" % PORT)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("streams reach port %d at 127.0.0.1, ::1" % PORT, run.stderr)

    def test_destination_forms_refused(self):
        for form in ["5004x", "127.0.0.1:", "::1:5004", "[::1]5004", "127.0.0.1:70000", "300.1.1.1:5004"]:
            with self.subTest(form):
                run = self.run_tool(capture_of(leg(read_sample(GSM)[:5], A, 1000.0, 1, 1)), port=form)
                self.assertEqual(run.returncode, 2)
                self.assertIn("PORT", run.stderr)


if __name__ == "__main__":
    unittest.main()
