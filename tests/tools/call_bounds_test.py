#!/usr/bin/env python3
"""tools/pcap_to_dump.py at bounds the other tests leave alone, each case with
one on the other side of its bound that gives another dump or report: how
far timestamps may stray against their numbers and keep to one level, and
over how many runs at a level a level left is looked back for; the windows
a dynamic type's clock is measured over, and which of them count; which
timestamp steps a wandering packet's duration is the mean of; iLBC written
raw, bounded by its 30 ms frames; which of two streams alike keeps the
moments both send, and a packet left alone at a stream's end; the largest
payload a count group holds, payload sizes in a message, how long fragments
wait for the rest of their datagram, and how often the progress line is
rewritten."""

import contextlib
import io
import os
import random
import unittest

from call_lies_test import gsm_payloads
from capture_builders import ethernet, ipv4_fragments, pcap
from capture_reading import Capture
from capture_reading_test import FakeClock, FakeTerminal
from call_streams_test import A, B, C, leg
from call_time_test import SPEEX, payloads_of
from raw_dump_test import chunks, raw_sample
from tool_harness import (GSM, PAUSE, PORT, Sent, ToolTest, addressed, capture_of, groups, gsm_items, pcap_to_dump,
                          rtp_of, sent_as, spoken)

# A run's timestamps against their numbers: a level is left, and come back
# to, 3 s away.
LEVEL_SECONDS = 3


def astray(sent, first, count):
    """The packets with `count` from `first` on stamped each at a level of its
    own, tens of seconds either side of its place, by turns ahead and behind
    and nearer it on either side packet by packet, so that no two rise
    against their numbers: a run at a level each."""
    def off(k):
        return (count - k + 10) * 4000 if k % 2 else -(k + 10) * 4000
    return [s._replace(ts=(s.ts + off(i - first)) & 0xFFFFFFFF) if 0 <= i - first < count else s
            for i, s in enumerate(sent)]


def stamped_off(sent, *parts):
    """The packets with the timestamps of each part (first, last packet,
    timestamp units) moved by those units."""
    return [s._replace(ts=(s.ts + sum(units for a, b, units in parts if a <= i <= b)) & 0xFFFFFFFF)
            for i, s in enumerate(sent)]


class CallBounds(ToolTest):
    def told(self, sent, *options, status=0):
        """What the tool printed and the dump it wrote (None where it wrote
        none) for the packets, captured in the order given (or for a capture,
        bytes), run in this process for speed; it must end with `status`."""
        path, self.dump = os.path.join(self.dir.name, "call.pcap"), os.path.join(self.dir.name, "call.dump")
        with open(path, "wb") as f:
            f.write(sent if isinstance(sent, bytes) else capture_of(sent))
        if os.path.exists(self.dump):
            os.remove(self.dump)
        said = io.StringIO()
        with contextlib.redirect_stdout(said), contextlib.redirect_stderr(said):
            self.assertEqual(pcap_to_dump.main([path, str(PORT), self.dump, *options]), status, said.getvalue())
        if not os.path.exists(self.dump):
            return said.getvalue(), None
        with open(self.dump, "rb") as f:
            return said.getvalue(), f.read()

    def test_timestamps_keep_to_a_level_within_two_steps(self):
        # A GSM sender sets its timestamps back after 2 s, its packets
        # arriving on. Up to two steps back they keep to the level, and the
        # packets just before, whose timestamps now lie past those after,
        # are placed by their numbers; further back, its clock was set back
        # and every packet stays in place. Neither writes anything lost.
        # (name, timestamp units set back, whether packets are placed by
        # their numbers)
        cases = [
            ("set back 1.75 steps", 280, True),
            ("set back 2.25 steps", 360, False),
        ]
        p = gsm_payloads(200)
        for name, back, placed in cases:
            with self.subTest(name):
                sent = stamped_off(sent_as(gsm_items(p), GSM.pt, jittered=False), (100, 199, -back))
                said, dump = self.told(sent)
                self.assertEqual(groups(dump), p)
                self.assertEqual("out of place, placed by sequence number" in said, placed, said)

    def test_a_level_left_is_looked_back_for_over_a_hundred_runs(self):
        # GSM packets that arrive on time, whose timestamps leave their level
        # by 3 s and come back after a run of packets stamped astray, each at
        # a level of its own. Where it comes back within 100 runs at a level
        # the run that left is placed by the clocks that stayed, and nothing
        # is lost; further on, the shift stays (the sender's clock set back),
        # and the timestamps' 3 s are written. (name, payloads, packets,
        # whether the level is found again)
        cases = []
        for astray_count, found in ((90, True), (110, False)):
            # 60 packets, 20 stamped 3 s back, the run astray, the rest back
            # at the level: a level left come back to after it.
            p = gsm_payloads(180 + astray_count)
            sent = astray(stamped_off(sent_as(gsm_items(p), GSM.pt, jittered=False),
                                      (60, 79, -8000 * LEVEL_SECONDS)), 80, astray_count)
            cases.append(("20 packets 3 s back, then %d astray" % astray_count, p, sent, found))
            # 60 packets, 20 stamped 3 s on, the run astray, 20 more 3 s on,
            # the rest back at the level: a level come back to from before it.
            p = gsm_payloads(200 + astray_count)
            ahead = 8000 * LEVEL_SECONDS
            sent = astray(stamped_off(sent_as(gsm_items(p), GSM.pt, jittered=False),
                                      (60, 79, ahead), (80 + astray_count, 99 + astray_count, ahead)),
                          80, astray_count)
            cases.append(("20 packets 3 s on, %d astray, 20 more 3 s on" % astray_count, p, sent, found))
        for name, p, sent, found in cases:
            with self.subTest(name):
                _, dump = self.told(sent)
                self.assertEqual(groups(dump) == p, found)

    def test_a_dynamic_types_clock_is_measured_over_a_second_or_a_quarter_of_its_packets(self):
        # Speex at 8 kHz, every packet on time. The clock is the median of
        # the rates windows of packets show: a second of packets, or a
        # quarter of a numbering of fewer than 200 (one packet at least).
        # A window across a stop of the timestamps or a leap shows another
        # rate; where most do, another clock is found. At 8 kHz the holds
        # are written, and leaps of 3 s the arrival times do not show are
        # not; at the other, the holds are not, and the leaps are. (name,
        # packets, the rate found where it is not 8 kHz, lost packets written)
        speex = [bytes([i]) * 38 for i in range(60)]

        def held(seconds):
            """Six talks of `seconds`, 2.5 s holds between whose timestamps stop."""
            parts = [part for _ in range(6) for part in (("talk", seconds), ("hold", 2.5))][:-1]
            return spoken(random.Random(1), speex, SPEEX.pt, 8000, parts)[0]

        def leaping(count, after):
            """`count` packets whose timestamps leap 3 s ahead after each of `after`."""
            sent = sent_as([(p, 160) for p in payloads_of(SPEEX, count)], SPEEX.pt, jittered=False)
            return [s._replace(ts=(s.ts + 24000 * sum(k > a for a in after)) & 0xFFFFFFFF) for k, s in enumerate(sent)]

        speex_300 = sent_as([(p, 160) for p in payloads_of(SPEEX, 300)], SPEEX.pt, jittered=False)
        stopped = [s._replace(ts=speex_300[149].ts) if k >= 150 else s for k, s in enumerate(speex_300)]
        stepped_back = [s._replace(time=s.time - 10 * ((k >= 70) + (k >= 130))) for k, s in enumerate(speex_300[:200])]
        cases = [
            # Windows of 50 packets: over half lie in talks of 2.1 s, not in
            # those of 1.8 s; one across a hold shows 1 s of timestamps in 3.5 s.
            ("talks of 2.1 s between holds", held(2.1), None, 5 * 125),
            ("talks of 1.8 s between holds", held(1.8), 2286, 0),
            # Windows of 40 packets: two leaps 10 packets apart leave over half
            # of them whole, 26 apart not.
            ("160 packets, leaps 10 packets apart", leaping(160, (70, 80)), None, 0),
            ("160 packets, leaps 26 packets apart", leaping(160, (67, 93)), 38000, 2 * 150),
            # Windows of one packet: four of them, one across the leap.
            ("5 packets, a leap after the third", leaping(5, (2,)), None, 0),
            # Only windows whose timestamps and arrival times both rise count:
            # not the 100 of the last 3 s, stamped alike, of a sender that
            # sends on with its clock stopped, nor the 100 of 150 across two
            # steps of the capture's clock 10 s back.
            ("the timestamps stopped for the last 3 s of 6 s", stopped, None, 0),
            ("the capture's clock 10 s back after 1.4 and 2.6 s", stepped_back, None, 0),
        ]
        for name, sent, rate, lost in cases:
            with self.subTest(name):
                said, dump = self.told(sent)
                if rate:
                    self.assertIn("its clock is no usual RTP rate: the arrival times show %d Hz" % rate, said)
                else:
                    self.assertNotIn("its clock is", said)
                self.assertEqual([p for p in groups(dump) if p is not None], [s.payload for s in sent])
                self.assertEqual(groups(dump).count(None), lost)

    def test_a_wandering_packet_lasts_the_steps_within_half_a_step_of_the_usual(self):
        # Speex from a sender whose timestamps wander up to 5 ms around their
        # place, but for the 31 packets around four steps of one size in the
        # middle, two packets apart, and a pause of 1 s two packets after
        # them. A step within half a step of the usual (160 units) is a
        # packet's: the four make the packets around them, which last the
        # mean step near them in whole 2.5 ms, last 2.5 ms less or more, and
        # the pause after them is written as more or fewer packets than the
        # timestamps tell. A step as far off or further is not, and the
        # pause is written within a packet of the timestamps: its 49
        # packets, and the four steps' difference from a packet each,
        # carried into it. (name, step in packets, 1 where the packets around
        # last less, -1 longer, 0 where the steps do not count)
        cases = [
            ("steps of half a packet", 0.5, 0),
            ("steps of 0.55 packets", 0.55, 1),
            ("steps of 1.45 packets", 1.45, -1),
            ("steps of 1.5 packets", 1.5, 0),
            ("steps of 1.55 packets", 1.55, 0),
        ]
        speex = payloads_of(SPEEX, 200)
        for name, size, counted in cases:
            with self.subTest(name):
                rng = random.Random(3)
                steps = [round(size * 160) if k in (100, 102, 104, 106) else 160 for k in range(200)]
                sent = sent_as([(p, step) for p, step in zip(speex[:109], steps)] + [(PAUSE, 8000)] +
                               [(p, 160) for p in speex[109:]], SPEEX.pt, jittered=False)
                sent = [s if 88 <= k <= 118 else s._replace(ts=(s.ts + rng.randint(-40, 40)) & 0xFFFFFFFF)
                        for k, s in enumerate(sent)]
                _, dump = self.told(sent)
                lost = groups(dump).count(None)
                by_timestamps = 49 + 4 * (size - 1)
                if counted:
                    self.assertGreater(counted * (lost - by_timestamps), 2, lost)
                else:
                    self.assertLessEqual(abs(lost - by_timestamps), 1.5, lost)

    def test_ilbc_written_raw_is_bounded_by_its_frames(self):
        # A sender of iLBC whose timestamps stand still, so that the clock is
        # not known, and whose numbers skip six after each packet of the
        # second half, each packet arriving as the one before ends: the
        # arrival times bear out none of the lost packets the numbers tell. Written raw, each packet
        # lasts its 30 ms frames (a payload not of whole frames, the spacing
        # of the arrivals), and the call the arrival times' span, 5 s and
        # 1 % more, within a packet. (name, frames of each packet in turn, 0
        # for a payload of 120 bytes)
        cases = [
            ("one frame a packet", (1,)),
            ("two frames a packet", (2,)),
            ("one and two frames by turns", (1, 2)),
            ("three of one frame, one of 120 bytes", (1, 1, 1, 0)),
        ]
        frames = chunks(raw_sample("ilbc.raw"), 50) * 4
        for name, per in cases:
            with self.subTest(name):
                sent, time, used = [], 1000.0, 0
                for k in range(200):
                    count = per[k % len(per)]
                    payload = b"".join(frames[used:used + count]) if count else bytes([k]) * 120
                    used += count
                    sent.append(Sent((100 + k + 6 * max(0, k - 100)) & 0xFFFF, 5000, time, payload, 97))
                    time += 0.03 * (count or 1)
                said, dump = self.told(sent, "--raw", "ilbc")
                self.assertIn("its clock is not known", said)
                span = sent[-1].time - sent[0].time
                bound, seconds = span + 5 + span / 100, len(dump) / 50 * 0.03
                self.assertLessEqual(seconds, bound + 1e-9, said)
                self.assertGreater(seconds, bound - 0.03 * max(per) - 1e-9, said)

    def test_a_payload_of_up_to_32767_bytes_is_written(self):
        # A count group counts 32767 bytes at most: a longer payload is
        # written as a lost packet, and the report says so. (payload bytes,
        # whether written)
        for size, written in ((32767, True), (32768, False)):
            with self.subTest(size=size):
                items = [(bytes([i]) * 20, 160) for i in range(30)]
                items[10] = (b"\x55" * size, 160)
                said, dump = self.told(sent_as(items, 96, jittered=False))
                self.assertEqual(groups(dump), [p for p, _ in items[:10]] + [items[10][0] if written else None] +
                                 [p for p, _ in items[11:]])
                self.assertEqual("1 payloads longer than 32767 bytes written as lost" in said, not written, said)

    def test_payload_sizes_are_listed_up_to_six_then_given_as_a_range(self):
        # --raw ilbc on payloads none of which is whole 30 ms frames: the
        # message names their sizes. (sizes, as named)
        for count, named in ((6, "60/61/62/63/64/65"), (7, "60 to 66")):
            with self.subTest(named):
                items = [(bytes([i]) * (60 + i % count), 240) for i in range(60)]
                said, dump = self.told(sent_as(items, 97), "--raw", "ilbc", status=1)
                self.assertIn("its payloads hold %s bytes, none of them whole 30 ms iLBC frames" % named, said)
                self.assertIsNone(dump)

    def test_fragments_wait_30_s_for_the_rest_of_their_datagram(self):
        # A GSM call's 11th packet in two fragments, the second captured
        # some seconds after the call: within 30 s of the first it is put
        # together, and the packet placed by its number; later, the first
        # has been given up, and the packet is lost. (seconds late, whether
        # put together)
        p = gsm_payloads(50)
        sent = sent_as(gsm_items(p), GSM.pt, jittered=False)
        for late, whole in ((29, True), (31, False)):
            with self.subTest(late=late):
                first, last = ipv4_fragments(rtp_of(sent[10]), [16])
                frames = [addressed(rtp_of(s), s.source, s.destination) for s in sent]
                said, dump = self.told(pcap(frames[:10] + [ethernet(first)] + frames[11:] + [ethernet(last)],
                                            times=[s.time for s in sent] + [sent[10].time + late]))
                self.assertEqual(groups(dump), p[:10] + [p[10] if whole else None] + p[11:])
                self.assertEqual("put back together from 2 fragments" in said, whole, said)

    def test_the_progress_line_is_rewritten_every_quarter_of_a_second(self):
        # Reading a capture on a terminal, the clock read after each chunk:
        # once shown, the line is rewritten at the first reading a quarter of
        # a second or more after the last. (seconds between readings)
        path = os.path.join(self.dir.name, "big.pcap")
        with open(path, "wb") as f:
            f.write(capture_of(sent_as([(bytes(1000), 160)] * 200, 96)))
        for step in (0.25, 7 / 32):
            with self.subTest(step=step):
                clock, shown = FakeClock(step), []

                class Terminal(FakeTerminal):
                    def write(self, text):
                        shown.append(clock.now)
                        return super().write(text)

                with Capture(path, chunk_size=4096, progress_stream=Terminal(), clock=clock) as capture:
                    list(capture.datagrams(PORT))
                apart = [b - a for a, b in zip(shown, shown[1:-1])]  # the last wipes the line
                self.assertGreater(len(apart), 10)
                for seconds in apart:
                    self.assertTrue(0.25 <= seconds < 0.25 + step, apart)

    def test_where_two_streams_send_at_once_the_first_of_two_alike_keeps_it_and_a_lone_last_packet_is_cut(self):
        # Where two streams send at the same moments, the one of more packets
        # keeps them, the one sending first where they have as many; a packet
        # left alone beside those cut goes with them, at the end of a stream
        # as at its start.
        p = gsm_payloads(300)
        stray = "127.0.0.3:41000 -> 127.0.0.1:%d SSRC 0xc3c3c3c3, payload type 3 (GSM), 20 packets" % PORT
        # (name, packets, the dump's payloads, a line the report holds)
        cases = [
            # A and B send 100 packets each, B's first 25 while A sends its
            # last: A, sending first, keeps them.
            ("two streams of 100 packets, overlapping 0.5 s",
             leg(p[:100], A, 1000.0, 1000, 5000, jittered=False) +
             leg(p[100:200], B, 1001.5, 40000, 0x80000000, ("127.0.0.1", 40002), jittered=False),
             p[:100] + p[125:200], "    but 25 packets sent while SSRC 0xa1a1a1a1, which has more packets"),
            # Its last packet starts as the call's last ends: alone beside
            # those cut, it goes with them.
            ("another sender's packets all but the last sent with the call's",
             leg(p[:20], C, 1001.62, 300, 300, ("127.0.0.3", 41000), jittered=False) +
             leg(p[50:150], B, 1000.0, 40000, 0x80000000, jittered=False), p[50:150],
             "left out: %s, 1.62 to 2.00 s: overlaps SSRC 0xb2b2b2b2, which has more packets" % stray),
        ]
        for name, sent, payloads, line in cases:
            with self.subTest(name):
                said, dump = self.told(sorted(sent, key=lambda s: s.time))
                self.assertEqual(groups(dump), payloads)
                self.assertIn(line, said)


if __name__ == "__main__":
    unittest.main()
