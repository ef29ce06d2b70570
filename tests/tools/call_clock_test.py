#!/usr/bin/env python3
"""tools/pcap_to_dump.py at the edges of how it measures a call's clock and
counts its time: a measured clock near a usual RTP rate, a static payload
type on another clock, timestamp steps that stand for a packet's duration,
the rounding carried from gap to gap, and the bound on the call's length,
which counts a static type's frames as voipconv does, not the measured
clock."""

import unittest

from call_lies_test import gsm_payloads
from raw_dump_test import G722_SILENCE, chunks, raw_sample
from tool_harness import GSM, PAUSE, ToolTest, capture_of, groups, sent_as

G722 = 9
G722_PACKETS = chunks(raw_sample("g722-64000.raw"), 160)  # 20 ms each
MEASURED = "its timestamps run at 16000 Hz, not at the 8000 Hz of payload type %d"


def g722_sender(parts):
    """G.722 packets of 20 ms in parts of (count, timestamp units a packet,
    timestamp units a second of arrival): numbers and timestamps run on
    from part to part, and every packet arrives on time, so that each
    window of packets shows the sender's clock exactly."""
    sent, units = [], 0
    for count, step, clock in parts:
        at = dict(seq=(sent[-1].seq + 1) & 0xFFFF, ts=(sent[-1].ts + units) & 0xFFFFFFFF,
                  start=sent[-1].time + units / clock) if sent else {}
        packets = G722_PACKETS[len(sent):len(sent) + count]
        sent += sent_as([(p, step) for p in packets], G722, clock=clock, jittered=False, **at)
        units = step
    return sent


def jumping(count, jumps, units):
    """`count` G.722 packets of 20 ms, whose bytes say nothing of how long
    they last, 20 ms apart and on time, their timestamps jumping `units`
    ahead after each packet of `jumps`."""
    sent, ahead = sent_as([(p, 160) for p in G722_PACKETS[:count]], G722, jittered=False), 0
    out = []
    for i, s in enumerate(sent):
        out.append(s._replace(ts=(s.ts + ahead) & 0xFFFFFFFF))
        ahead += units if i in jumps else 0
    return out


def with_lost(payloads, lost):
    """The payloads with `lost[i]` lost packets written after payload i."""
    out = []
    for i, p in enumerate(payloads):
        out += [p] + [None] * lost.get(i, 0)
    return out


class CallClock(ToolTest):
    def tool(self, sent):
        run = self.run_tool(capture_of(sent))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            return run, f.read()

    def test_a_clock_is_measured_near_a_usual_rate_and_for_a_static_type_where_it_clearly_shows(self):
        # G.722 stamped at its 16 kHz sampling rate, not its 8 kHz RTP clock:
        # the rate each window of ten packets shows is taken for 16 kHz
        # within 4 %, and only where 20 windows at least show it, three times
        # as many as show 8 kHz. (name, parts as g722_sender takes them,
        # whether 16 kHz is counted)
        cases = [
            ("stamped at 16 kHz by a clock 3.5 % fast", [(60, 320, 16560)], True),
            ("stamped at 16 kHz by a clock 4.5 % fast", [(60, 320, 16720)], False),
            ("stamped at 16 kHz by a clock 3.5 % slow", [(60, 320, 15440)], True),
            ("stamped at 16 kHz by a clock 4.5 % slow", [(60, 320, 15280)], False),
            # 71 windows show 16 kHz; 20 and 25 show 8 kHz, 3.55 and 2.84
            # times fewer.
            ("30 packets stamped at 8 kHz, then 80 at 16 kHz", [(30, 160, 8000), (80, 320, 16000)], True),
            ("35 packets stamped at 8 kHz, then 80 at 16 kHz", [(35, 160, 8000), (80, 320, 16000)], False),
        ]
        for name, parts, measured in cases:
            with self.subTest(name):
                sent = g722_sender(parts)
                run, dump = self.tool(sent)
                self.assertEqual(run.stderr, "")
                self.assertEqual(MEASURED % G722 in run.stdout, measured, run.stdout)
                self.assertEqual(dump, b"".join(s.payload for s in sent))

    def test_a_step_that_comes_back_and_the_arrival_times_bear_out_is_a_packets_duration(self):
        # G.722 packets that come on time, whose timestamps jump ahead now
        # and then. A jump that comes back, twice at least and in 5 % of the
        # steps, and claims no more than 0.1 s past the arrival times,
        # stands for the packet's duration: nothing is lost there. Else the
        # timestamps tell the time, written as silence that keeps it
        # exactly. (name, packets, the packets after which the timestamps
        # jump, by how many units, whether each jump is written)
        cases = [
            ("timestamps skip 20 ms once in 20 packets", 20, (10,), 160, True),
            ("timestamps skip 20 ms twice in 30 packets", 30, (10, 20), 160, False),
            # Three of 55 steps (5.5 %), three of 69 (4.3 %).
            ("timestamps skip 20 ms three times in 56 packets", 56, (14, 28, 42), 160, False),
            ("timestamps skip 20 ms three times in 70 packets", 70, (17, 35, 52), 160, True),
            ("timestamps jump 95 ms ahead twice in 40 packets", 40, (12, 26), 760, False),
            ("timestamps jump 105 ms ahead twice in 40 packets", 40, (12, 26), 840, True),
        ]
        for name, count, jumps, units, lost in cases:
            with self.subTest(name):
                sent = jumping(count, jumps, units)
                run, dump = self.tool(sent)
                self.assertEqual(run.stderr, "")
                self.assertEqual(dump, b"".join(s.payload + (G722_SILENCE * units if lost and i in jumps else b"")
                                                for i, s in enumerate(sent)))

    def test_rounding_carried_to_a_pause_is_ten_packets_at_most(self):
        # Packets sent and stamped 10 to 13 ms apart, each step a size of its
        # own, so that none stands for a duration: the frames, 20 ms each,
        # run ahead of the timestamps, and a 2 s pause after them (100
        # packets' worth) pays it back, up to ten packets. (name, how many
        # packets come fast, lost packets written in the pause)
        cases = [
            ("16 packets 10 to 12 ms apart, 7.25 packets ahead, then a 2 s pause", 16, 93),
            ("27 packets 10 to 13 ms apart, 11.3 packets ahead, then a 2 s pause", 27, 90),
        ]
        frames = gsm_payloads(100)
        for name, fast, lost in cases:
            with self.subTest(name):
                items = [(p, 80 + i - 30 if 30 <= i < 30 + fast else 160) for i, p in enumerate(frames)]
                sent = sent_as(items[:80] + [(PAUSE, 16000)] + items[80:], GSM.pt)
                run, dump = self.tool(sent)
                self.assertEqual(run.stderr, "")
                self.assertEqual(groups(dump), with_lost(frames, {79: lost}))

    def test_the_bound_counts_a_static_types_frames_not_the_measured_clock(self):
        # A sender that sends its packets of 20 ms every 10 ms, stamped 160
        # units apart: its timestamps run at 16 kHz against the arrival
        # times. Its pause in the middle lasts 1000 or 300 packets, 20 or 6 s
        # as the converter plays them, 10 or 3 s by the arrival times. With
        # the 20 s pause the call outlasts what its arrival times span by
        # over 5 s and 1 %, and lost packets are taken out to fit; counted at
        # 16 kHz it would not. (name, payload type, payloads, pause in units,
        # the converter's keyword and rate, whether the bound cuts the pause)
        gsm = gsm_payloads(150)
        cases = [
            ("GSM, a pause of 10 s by the arrival times", GSM.pt, gsm, 160000, "gsm", 8000, True),
            ("GSM, a pause of 3 s by the arrival times", GSM.pt, gsm, 48000, "gsm", 8000, False),
            ("G.722, a pause of 10 s by the arrival times", G722, G722_PACKETS, 160000, "g722", 64000, True),
            ("G.722, a pause of 3 s by the arrival times", G722, G722_PACKETS, 48000, "g722", 64000, False),
        ]
        for name, pt, payloads, pause, keyword, rate, cut in cases:
            with self.subTest(name):
                items = [(p, 160) for p in payloads]
                sent = sent_as(items[:75] + [(PAUSE, pause)] + items[75:], pt, clock=16000, jittered=False)
                run, dump = self.tool(sent)
                self.assertIn(MEASURED % pt, run.stdout)
                seconds, span = self.converted_seconds(keyword, rate), sent[-1].time - sent[0].time
                written = 0.02 * (len(payloads) + pause // 160)
                if cut:
                    self.assertEqual(run.stderr, "pcap_to_dump: the call would last %.2f s, the arrival times of its "
                                     "packets span %.2f s: %.2f s they do not bear out taken out\n"
                                     % (written, span, written - seconds))
                    # Within a packet below the bound.
                    self.assertLessEqual(seconds, span + 5 + span / 100)
                    self.assertGreater(seconds, span + 5 + span / 100 - 0.021)
                else:
                    self.assertEqual(run.stderr, "")
                    self.assertAlmostEqual(seconds, written, delta=0.001)
                lost = round((seconds - 0.02 * len(payloads)) / 0.02)
                if pt == G722:
                    self.assertEqual(dump, b"".join(payloads[:75]) + G722_SILENCE * 160 * lost +
                                     b"".join(payloads[75:]))
                else:
                    self.assertEqual(groups(dump), with_lost(payloads, {74: lost}))


if __name__ == "__main__":
    unittest.main()
