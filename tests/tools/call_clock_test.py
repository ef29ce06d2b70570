#!/usr/bin/env python3
"""tools/pcap_to_dump.py at the edges of how it measures a call's clock and
counts its time: a measured clock near a usual RTP rate, a static payload
type on another clock, timestamp steps that stand for a packet's duration,
the rounding carried from gap to gap, and the bound on the call's length,
which counts a static type's frames as voipconv does, not the measured
clock, rests on the arrival times of the packets in place of numberings that
stand on their own, and takes out first the lost packets they bear out
least, and of a gap no more than they fail to bear out; what tells the
lost packets of a gap: a static type's frames before any step that comes
back, the sequence numbers where the timestamps stand still, the
timestamps across a restart where the arrival times bear them out; and
telephone events, their stream's time against another stream."""

import unittest

from call_lies_test import A, B, g729_items, g729_payloads, gsm_payloads
from call_time_test import restarted, stalled, with_events
from raw_dump_test import G722_SILENCE, chunks, raw_sample
from tool_harness import G729, GSM, LOST, PAUSE, ToolTest, capture_of, groups, sent_as, shifted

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


def leaping(sent, leaps):
    """The packets with their timestamps leaping ahead from some on:
    (index, seconds at 8 kHz) each."""
    for at, seconds in leaps:
        sent = sent[:at] + shifted(sent[at:], ts=round(seconds * 8000))
    return sent


def with_lost(payloads, lost):
    """The payloads with `lost[i]` lost packets written after payload i."""
    out = []
    for i, p in enumerate(payloads):
        out += [p] + [None] * lost.get(i, 0)
    return out


class CallClock(ToolTest):
    def tool(self, sent, *options):
        run = self.run_tool(capture_of(sorted(sent, key=lambda s: s.time)), *options)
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

    def test_a_static_types_clock_is_measured_on_the_records_as_captured(self):
        # G.722 stamped at 16 kHz, 5 s, an 8 s hold whose timestamps run on,
        # 5 s: one record's time 0.3 s off, wherever it stands, moves the
        # clock measured on the records as they were captured nowhere.
        items = [(G722_PACKETS[k % len(G722_PACKETS)], 320) for k in range(500)]
        call = sent_as(items[:250] + [(PAUSE, 8 * 16000)] + items[250:], G722, clock=16000, jittered=False)
        for at in (3, 70, 249, 250, 400):
            for off in (-0.3, 0.3):
                with self.subTest(record=at + 1, off=off):
                    sent = call[:at] + [call[at]._replace(time=call[at].time + off)] + call[at + 1:]
                    run, dump = self.tool(sent)
                    self.assertIn(MEASURED % G722, run.stdout)
                    self.assertEqual(len(dump), 18 * 8000)

    def test_a_frame_lasts_as_many_units_as_the_steps_around_it_show(self):
        # GSM stamped at 8 kHz, then at 16 kHz from some packet on (or the
        # other way round), one frame a packet, none lost: each packet lasts
        # its frame, in the units the steps around it show, and the call its
        # 2.98 or 3.00 s, however the packets divide between the two.
        p = gsm_payloads(150)
        for first, clocks in ((74, (8000, 16000)), (75, (8000, 16000)), (50, (8000, 16000)), (75, (16000, 8000))):
            with self.subTest(first=first, clocks=clocks):
                a = sent_as([(x, clocks[0] // 50) for x in p[:first]], GSM.pt, clock=clocks[0], jittered=False)
                b = sent_as([(x, clocks[1] // 50) for x in p[first:149]], GSM.pt, clock=clocks[1], jittered=False,
                            seq=a[-1].seq + 1, ts=a[-1].ts + clocks[0] // 50, start=a[-1].time + 0.02)
                run, dump = self.tool(a + b)
                self.assertEqual(groups(dump), p[:149])

    def test_a_clock_at_no_usual_rate_is_the_one_the_arrival_times_show(self):
        # A dynamic type stamped at 50 kHz, no usual RTP rate: its clock is
        # what the arrival times show, and the report says it is no usual
        # one. Two seconds of 20 ms packets whose timestamps leap 50 or 70
        # minutes ahead halfway while the arrival times go on: the arrival
        # times are kept, and nothing is lost.
        items = [(bytes([i]) * 30, 1000) for i in range(100)]
        for minutes in (50, 70):
            with self.subTest(minutes=minutes):
                sent = sent_as(items[:50], 97, clock=50000, jittered=False)
                sent += shifted(sent_as(items[50:], 97, clock=50000, jittered=False, seq=sent[-1].seq + 1,
                                        ts=sent[-1].ts + 1000, start=sent[-1].time + 0.02), ts=minutes * 60 * 50000)
                run, dump = self.tool(sent)
                self.assertIn("the timestamps put %d.02 s before it, the arrival times 0.02 s; the arrival times are "
                              "kept" % (minutes * 60), run.stderr)
                self.assertIn("its clock is no usual RTP rate: the arrival times show 50000 Hz", run.stdout)
                self.assertEqual(groups(dump), [p for p, _ in items])

    def test_an_ilbc_call_of_a_few_records_lasts_no_longer_than_they_span(self):
        # 22 iLBC frames of 30 ms, eleven, a hold of 20 s whose timestamps
        # leap nearly half the clock's round, eleven; some record times lie.
        # Written as payloads or as frames, the call lasts no longer than
        # the 20.6 s the records span and 5 s and 1 % more.
        frames = chunks(raw_sample("ilbc.raw"), 50)[:22]
        plain = [s._replace(ts=(s.ts + 1900000000 * (k >= 11)) & 0xFFFFFFFF, time=s.time + 20.0 * (k >= 11))
                 for k, s in enumerate(sent_as([(f, 240) for f in frames], 97, jittered=False))]
        lying = [s._replace(time=s.time + (-30.0, 17.0, 300.0)[k % 3]) if k % 4 == 1 else s
                 for k, s in enumerate(plain)]
        # Stamped at no usual rate, 300 units a packet 20 ms apart: the
        # arrival times show the clock, 15 kHz, and the timestamps leaping
        # 200 packets ahead halfway while the arrival times go on add nothing.
        unknown = [s._replace(ts=(s.ts + 60000 * (k >= 11)) & 0xFFFFFFFF)
                   for k, s in enumerate(sent_as([(f, 300) for f in frames], 97, clock=15000, jittered=False))]
        run, dump = self.tool(unknown, "--raw", "ilbc")
        self.assertIn("the arrival times show 15000 Hz", run.stdout)
        self.assertEqual(dump, b"".join(frames))
        for name, sent in (("the records in time", plain), ("every fourth record's time lying", lying)):
            for options, seconds in (((), lambda d: 0.03 * len(groups(d))),
                                     (("--raw", "ilbc"), lambda d: len(d) / 50 * 0.03)):
                with self.subTest(name, options=options):
                    run, dump = self.tool(sent, *options)
                    self.assertLessEqual(seconds(dump), 20.6 + 5 + 0.21)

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

    def test_the_bound_rests_on_packets_in_place_and_cuts_what_they_bear_out_least(self):
        # Twelve seconds of G.729 in 20 ms packets that come on time, a 1 s
        # pause after 4 s of them, whose timestamps leap 1.2 s ahead after
        # 2 s, and 1.8, 1.6 and 1.4 s after 6, 8 and 10 s: within what the
        # two clocks may disagree by, each leap is written as lost packets,
        # 6 s that the arrival times (13 s) bear out none of. The call would
        # last 19 s, past 13 s + 5 s + 1 %: the 1.8 s leap, the one they bear
        # out least, gives 0.90 s; the pause they bear out stays whole.
        # (name, packets, packets taken out of the 1.8 s leap, the dump's
        # payloads after the call's)
        speech = g729_payloads(600)
        call = leaping(sent_as(g729_items(speech[:200]) + [(PAUSE, 8000)] + g729_items(speech[200:]), G729.pt),
                       [(100, 1.2), (300, 1.8), (400, 1.6), (500, 1.4)])
        sid = b"\x5a\x3c"

        def descriptors(count):
            """From 1 s after the call, silence descriptors alone a second
            apart, numbered and stamped anew."""
            return sent_as([(sid, 8000)] * count, G729.pt, seq=30000, ts=0x12345678, start=call[-1].time + 1.0)

        cases = [
            ("timestamps leap 1.2, 1.8, 1.6 and 1.4 s ahead", call, 45, []),
            # The packets of the second after the 1.8 s leap held by the
            # network and let through in a burst: the burst is not in place,
            # its arrival times are set from the packets before the leap,
            # leap and all, and bear out nothing.
            ("the packets of the second after the 1.8 s leap in a burst", call[:300] + stalled(call[300:], 1.0),
             45, []),
            # A new numbering after the call with no line of ten: its pauses
            # are not written, and its arrival times bear out none of the
            # call's time; the leap gives its nine 20 ms packets too.
            ("then nine silence descriptors of a new numbering", call + descriptors(9), 54, [sid] * 9),
            # With ten it stands: its pauses are written, borne out, and the
            # 1 % of its 10 s is cut less.
            ("then ten silence descriptors of a new numbering", call + descriptors(10), 40,
             ([None] * 49 + [sid]) * 10),
        ]
        for name, sent, taken_out, after in cases:
            with self.subTest(name):
                run, dump = self.tool(sent)
                self.assertIn("%.2f s they do not bear out taken out" % (taken_out * 0.02), run.stderr)
                self.assertEqual(groups(dump), with_lost(speech, {99: 60, 199: 50, 299: 90 - taken_out, 399: 80,
                                                                  499: 70}) + after)

    def test_the_bound_takes_out_of_a_gap_no_more_than_the_arrival_times_fail_to_bear_out(self):
        # The call of the test above: G.729 on time, timestamps leaping 1.2,
        # 1.8, 1.6 and 1.4 s ahead after 2, 6, 8 and 10 s, a pause after 4 s.
        # What the bound may take out of a gap is what the arrival times of
        # the packets in place either side fail to bear out of it; and they
        # count a step of the capture's clock, within a numbering or at a
        # restart, for no more than the timestamps or the pause written show,
        # or they would bear out the leaps. (name, packets, seconds taken
        # out, None where nothing is, the lost packets written after each
        # payload)
        speech = g729_payloads(600)

        def call(pause, more=()):
            items = g729_items(speech[:200]) + [(PAUSE, pause)] + g729_items(speech[200:])
            return leaping(sent_as(items, G729.pt), [(100, 1.2), (300, 1.8), (400, 1.6), (500, 1.4)] + list(more))

        base, leaps = call(8000), {99: 60, 199: 50, 299: 45, 399: 80, 499: 70}
        cases = [
            # The pause they bear out whole, longer than any leap, stays so.
            ("a pause of 2 s", call(16000), 0.88, {**leaps, 199: 100, 299: 46}),
            # 2.5 s by the timestamps, within what the clocks may disagree
            # by, 1 s by the arrival times: its 1.5 s unborne come after the
            # 1.8 s leap, taken out whole and no more, and 0.6 s of the 1.6 s
            # one.
            ("a pause of 1 s its timestamps stretch to 2.5 s", call(8000, [(200, 1.5)]), 2.40,
             {**leaps, 199: 125, 299: 0, 399: 50}),
            ("the capture's clock 2 h on from 5 s", base[:250] + shifted(base[250:], time=7200), 0.90, leaps),
            ("a new numbering from 5 s, the capture's clock 2 h on",
             base[:250] + restarted(base[250:], seq=30000, time=7200), 0.90, leaps),
            # Under an hour the arrival times are a hold, written and borne
            # out: the call outlasts nothing.
            ("a hold of 50 min from 5 s", base[:250] + shifted(base[250:], time=3000), None,
             {**leaps, 249: 150000, 299: 90}),
            # An hour exactly is still a hold, no step of the capture's clock.
            ("a hold of an hour from 5 s", base[:250] + shifted(base[250:], time=3600), None,
             {**leaps, 249: 180000, 299: 90}),
        ]
        for name, sent, taken_out, lost in cases:
            with self.subTest(name):
                run, dump = self.tool(sent)
                if taken_out is None:
                    self.assertNotIn("taken out", run.stderr)
                else:
                    self.assertIn("%.2f s they do not bear out taken out" % taken_out, run.stderr)
                self.assertEqual(groups(dump), with_lost(speech, lost))

    def test_frames_sequence_numbers_or_clocks_that_agree_tell_the_lost_packets(self):
        # GSM packets of one 20 ms frame. (name, packets, the lost packets
        # written after each payload)
        gsm = gsm_payloads(200)
        items = [(p, 160) for p in gsm]
        # A sender that pauses 400 ms after every ten packets, numbering on
        # and marking no talkspurt: the 420 ms step comes back, 19 times in
        # 199 steps, and the arrival times bear it out, but a packet lasts
        # its frame, and each pause is written.
        pausing = [s._replace(marker=False) for s in sent_as(
            [item for k in range(0, 200, 10) for item in items[k:k + 10] + [(PAUSE, 3200)]][:-1], GSM.pt)]
        # A sender that stamps every packet 0, four of them lost.
        unstamped = [s._replace(ts=0) for s in sent_as(items[:40] + [(LOST, 160)] * 3 + items[40:100] +
                                                       [(LOST, 160)] + items[100:], GSM.pt)]
        paused = sent_as(items[:100] + [(PAUSE, 8000)] + items[100:], GSM.pt)

        def renumbered_late(seconds):
            """The numbering starting over after the 1 s pause, the
            timestamps carrying on, the packets `seconds` late."""
            return paused[:100] + restarted(paused[100:], seq=30000, time=seconds)

        cases = [
            ("a pause of 400 ms after every ten packets, no marker", pausing, {k: 20 for k in range(9, 199, 10)}),
            ("timestamps that never advance", unstamped, {39: 3, 99: 1}),
            # Across a restart the timestamps tell the pause where the
            # arrival times bear them out within 0.1 s; else the arrival
            # times do.
            ("a new numbering after a 1 s pause, 0.08 s late", renumbered_late(0.08), {99: 50}),
            ("a new numbering after a 1 s pause, 0.14 s late", renumbered_late(0.14), {99: 57}),
        ]
        for name, sent, lost in cases:
            with self.subTest(name):
                _, dump = self.tool(sent)
                self.assertEqual(groups(dump), with_lost(gsm, lost))

    def test_telephone_events_take_no_time_against_another_stream(self):
        # Ten seconds of G.729 from one sender, then a digit of 20 events
        # 50 ms apart from 10 s on; a transfer's 5 s from another sender,
        # fewer packets. The digit takes no time in the dump: where the
        # second starts during it, its speech is kept, after the pause from
        # the first sender's last speech. (name, when the second starts, its
        # packets left out, the lost packets written between)
        both = g729_payloads(750)
        first = with_events(sent_as(g729_items(both[:500]), G729.pt, ssrc=A), 20, 10.0)
        cases = [
            ("the second sender starts 10.3 s in, during the digit", 10.3, 0, 15),
            ("the second sender starts 11.2 s in, after the digit", 11.2, 0, 60),
        ]
        for name, start, left_out, lost in cases:
            with self.subTest(name):
                second = [s._replace(source=("127.0.0.1", 40010)) for s in sent_as(
                    g729_items(both[500:]), G729.pt, seq=3, ts=77, start=first[0].time + start, ssrc=B)]
                run, dump = self.tool(first + second)
                self.assertEqual(groups(dump), both[:500] + [None] * lost + both[500 + left_out:])
                self.assertEqual("but %d packets sent while SSRC 0x%08x" % (left_out, A) in run.stdout,
                                 left_out > 0, run.stdout)


if __name__ == "__main__":
    unittest.main()
