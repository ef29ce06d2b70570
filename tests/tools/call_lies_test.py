#!/usr/bin/env python3
"""tools/pcap_to_dump.py on calls whose records lie, checked through the real
voipconv for the call's length: runs of packets whose arrival times,
timestamps or sequence numbers leave the line of the packets around them and
come back, runs at a call's ends, and records copied or out of order in the
file."""

import random
import unittest

from capture_builders import ETHERNET, pcapng
from call_time_test import SPEEX, moved, restarted, stalled, with_events
from tool_harness import (G729, GSM, LOST, PAUSE, ToolTest, addressed, capture_of, groups, gsm_items,
                          media_seconds, read_sample, rtp_of, sent_as, shifted, spoken)
from rtp_placing import Filed
from rtp_streams import Packet


A, B = 0xA1A1A1A1, 0xB2B2B2B2
DAY = 86400
G729_STEP = 160  # two 10 ms frames a packet
# How far a length may be from the call's: exactly, but for a few audio
# samples; within a packet.
EXACT = 0.001
ONE_PACKET = 0.021
# Far enough from the epoch that a record time a day early is still one.
START = 200000.0
# Seconds back: eleven records, all but the first in pairs that carry each other's timestamps on.
PAIRS = (-3500, *[seconds for seconds in range(-3400, -2999, 100) for _ in (0, 1)])


def g729_payloads(count):
    """`count` distinct payloads of two G.729 frames of the sample each."""
    frames = read_sample(G729)
    n = len(frames)
    return [frames[i % n] + frames[(i + 7 * (i // n) + 1) % n] for i in range(count)]


def gsm_payloads(count):
    """`count` GSM frames, the sample's in turn, the low bits of each first
    byte counting on: no two of 1200 alike."""
    frames = read_sample(GSM)
    return [bytes([0xD0 | i % 16]) + frames[i % len(frames)][1:] for i in range(count)]


def g729_items(payloads):
    return [(p, G729_STEP) for p in payloads]


def g729_call(seconds, **options):
    """A G.729 call of 20 ms packets lasting `seconds`, arrivals jittered."""
    return sent_as(g729_items(g729_payloads(round(seconds * 50))), G729.pt, start=START, **options)


def written(items, step):
    """The dump a call of `sent_as` items of one packet length makes: the
    payloads, a None for each packet's worth of pause or loss."""
    out = []
    for payload, units in items:
        out += [None] * (units // step) if payload in (PAUSE, LOST) else [payload]
    return out


def payloads_of(sent):
    return [s.payload for s in sent]


def in_arrival_order(sent):
    return sorted(sent, key=lambda s: s.time)


def run_of(start, count, units=0, seconds=0.0, numbers=0):
    """`moved` changes for `count` packets in a row from `start`."""
    return [(start + k, units, seconds, numbers) for k in range(count)]


def dump_seconds(payloads, frame_bytes, frame_seconds):
    """How long voipconv makes a dump: its frames, a lost packet as long as
    the packet before it."""
    total = last = 0.0
    for p in payloads:
        last = len(p) // frame_bytes * frame_seconds if p else last
        total += last
    return total


class CallLies(ToolTest):
    def check(self, sent, sample, seconds, payloads=None, texts=(), capture=None):
        """The tool's run on the packets (or on `capture`, of them) must
        succeed, last `seconds` (or (seconds, delta)), write `payloads` where
        given, and print each (text, times) of `texts` that many times (at
        least once where times is None)."""
        run = self.run_tool(capture if capture is not None else capture_of(sent))
        self.assertEqual(run.returncode, 0, run.stderr)
        said = run.stdout + run.stderr
        with open(self.dump, "rb") as f:
            dump = f.read()
        got = self.seconds(sample)
        seconds, delta = seconds if isinstance(seconds, tuple) else (seconds, EXACT)
        self.assertAlmostEqual(got, seconds, delta=delta, msg=said)
        if payloads is not None:
            self.assertEqual(groups(dump), payloads, said)
        for text, times in texts:
            if times is None:
                self.assertIn(text, said)
            else:
                self.assertEqual(said.count(text), times, said)
        return dump

    def test_a_run_that_comes_back_is_placed_by_the_clocks_that_stayed(self):
        g729 = g729_call(20)
        gsm = gsm_payloads(150)
        # GSM, 1 s pause at 1.5 s: packet 75 starts the talkspurt after it,
        # packet 100 is sent at 3.0 s.
        paused_items = gsm_items(gsm[:75]) + [(PAUSE, 8000)] + gsm_items(gsm[75:])
        paused = sent_as(paused_items, GSM.pt, start=START)
        # G.729 with silence suppression: a marker on each talkspurt's first packet.
        spurts = g729_payloads(500)
        spurt_items = g729_items(spurts[:100]) + [(PAUSE, 8000)] + g729_items(spurts[100:250]) + \
            [(PAUSE, 4000)] + g729_items(spurts[250:350]) + [(PAUSE, 16000)] + g729_items(spurts[350:])
        suppressed = sent_as(spurt_items, G729.pt, start=START)
        rng = random.Random(7)
        renumbered_each = moved(suppressed, *[(170 + k, 0, 0.0, rng.randrange(1, 65536)) for k in range(8)])
        short = sent_as(gsm_items(gsm[:60]), GSM.pt, start=START)
        # The numbering starts over at 8 s, the timestamps carry on; what was
        # sent from 6 to 12 s is held and let through at 13 s.
        restart = g729[:400] + restarted(g729[400:], seq=41234)
        held = in_arrival_order([s._replace(time=g729[0].time + 13.0 + (i - 300) * 0.00005)
                                 if 300 <= i < 600 else s for i, s in enumerate(restart)])
        # A transfer at 10 s to another sender and source port.
        both = g729_payloads(750)
        transfer = sent_as(g729_items(both[:500]), G729.pt, ssrc=A, start=START) + \
            [s._replace(source=("127.0.0.1", 40010))
             for s in sent_as(g729_items(both[500:]), G729.pt, seq=3, ts=77, start=START + 10, ssrc=B)]
        # New numbers and timestamps at 7.5 s, no pause.
        call15 = g729_call(15)
        restart15 = call15[:375] + restarted(call15[375:], seq=30000, ts=0x12345678)
        twenty_on = (call15[374].seq + 20) & 0xFFFF

        def each_late(start, count, seconds):
            return in_arrival_order(moved(g729, *run_of(start, count, seconds=seconds)))

        # A 6 s hold at 10 s whose timestamps carry on as if no time passed,
        # on a network that delays each packet by up to 0.6 s.
        rng = random.Random(5)
        hold_jittered = in_arrival_order([s._replace(time=s.time + rng.uniform(0, 0.6))
                                          for s in g729[:500] + shifted(g729[500:], time=6.0)])
        # GSM; packet 21 lost on the way, packet 41's timestamp alone where 21's was.
        lost_items = gsm_items(gsm[:20]) + [(LOST, 160)] + gsm_items(gsm[21:60])
        lost_one = sent_as(lost_items, GSM.pt, start=START)

        # (name, sample, packets in capture order, seconds, payloads, texts)
        cases = [
            ("G.729, record times of 4 packets 10 s back", G729, moved(g729, *run_of(400, 4, seconds=-10)), 20.0,
             payloads_of(g729), ()),
            ("G.729, record times of 8 packets 50 s back", G729, moved(g729, *run_of(600, 8, seconds=-50)), 20.0,
             payloads_of(g729), ()),
            ("G.729, timestamps of 4 packets 2 s ahead", G729, moved(g729, *run_of(400, 4, units=16000)), 20.0,
             payloads_of(g729), ()),
            ("G.729, timestamps of 8 packets 2 s ahead", G729, moved(g729, *run_of(400, 8, units=16000)), 20.0,
             payloads_of(g729), ()),
            # Packet 31 is the numbering's last when packet 41 comes, far on.
            ("G.729, packet 31 captured 5 s early, the next 9 numbered 32768 on", G729,
             in_arrival_order(moved(g729, (30, 0, -5.0), *run_of(31, 9, numbers=32768))), 20.0,
             payloads_of(g729), ()),
            ("G.729, packet 31 stamped half the clock around, the next 9 numbered 32768 on", G729,
             moved(g729, (30, 1 << 31, 0.0), *run_of(31, 9, numbers=32768)), 20.0, payloads_of(g729), ()),
            ("G.729, packet 31 stamped 1 s ahead, the next 9 numbered 32768 on", G729,
             moved(g729, (30, 8000, 0.0), *run_of(31, 9, numbers=32768)), 20.0, payloads_of(g729), ()),
        ]
        for early in (86, 3000):
            for where, at in (("right after the pause", 75), ("at 3.0 s", 100)):
                cases.append(("GSM, 4 records %d s early %s" % (early, where), GSM,
                              moved(paused, *run_of(at, 4, seconds=-early)), 4.0, written(paused_items, 160), ()))
        for name, numbers in (("5 on", 5), ("300 on", 300), ("32768 on", 32768)):
            cases.append(("G.729 with pauses, 8 packets numbered %s" % name, G729,
                          moved(suppressed, *run_of(170, 8, numbers=numbers)), media_seconds(spurt_items),
                          written(spurt_items, G729_STEP), ()))
        cases += [
            ("G.729 with pauses, 8 packets numbered at random", G729, renumbered_each, media_seconds(spurt_items),
             written(spurt_items, G729_STEP), ()),
            ("G.729 with pauses, a talkspurt's first 8 packets numbered 300 on", G729,
             moved(suppressed, *run_of(250, 8, numbers=300)), media_seconds(spurt_items),
             written(spurt_items, G729_STEP), ()),
        ]
        for back in (10, 19, 50):
            cases.append(("GSM 1.2 s, packet 31 numbered %d back" % back, GSM, moved(short, (30, 0, 0.0, -back)),
                          1.2, payloads_of(short), ()))
        for stall in (10.0, 30.0):
            cases.append(("GSM 1.2 s, a %.0f s stall after packet 16, then 10 ms apart" % stall, GSM,
                          short[:16] + stalled(short[16:], stall, 0.01), 1.2, payloads_of(short),
                          (("counted at 16000 Hz", 0),)))
        cases += [
            ("G.729, the numbering starts over at 8 s, 6 to 12 s held until 13 s", G729, held, 20.0,
             payloads_of(g729), (("taken as a new numbering", 1),)),
            ("G.729 transfer, 4 packets of the first sender a day ahead in both clocks", G729,
             moved(transfer, *run_of(250, 4, DAY * 8000, DAY)), 15.0, both, ()),
            ("G.729 transfer, 8 packets of the first sender a day ahead in both clocks", G729,
             moved(transfer, *run_of(250, 8, DAY * 8000, DAY)), 15.0, both, ()),
            ("G.729 transfer, the first sender's last 4 packets a day ahead in both clocks", G729,
             moved(transfer, *run_of(496, 4, DAY * 8000, DAY)), 15.0, both, ()),
            ("G.729 transfer, the first sender's last 8 packets a day ahead in both clocks", G729,
             moved(transfer, *run_of(492, 8, DAY * 8000, DAY)), 15.0, both, ()),
            ("G.729 restart at 7.5 s, its first packet numbered 20 past the old last", G729,
             restart15[:375] + [restart15[375]._replace(seq=twenty_on)] + restart15[376:], 15.0,
             payloads_of(call15), ()),
            ("G.729 restart at 7.5 s, its 10th packet numbered 20 past the old last", G729,
             restart15[:384] + [restart15[384]._replace(seq=twenty_on)] + restart15[385:], 15.0,
             payloads_of(call15), ()),
            ("G.729, a 6 s hold, arrivals jittered by up to 0.6 s", G729, hold_jittered, (26.0, 0.08), None,
             ()),
            ("GSM, packet 21 lost, packet 41 stamped where it was", GSM, moved(lost_one, (39, -20 * 160, 0.0)), 1.2,
             written(lost_items, 160), (("its timestamp (-0.40 s) does not fit", 1),)),
            # The network held them: nothing to warn of.
            ("G.729, 125 packets each 2.5 s late", G729, each_late(300, 125, 2.5), 20.0, payloads_of(g729),
             (("pcap_to_dump:", 0),)),
            ("G.729, 200 packets each 4 s late", G729, each_late(300, 200, 4.0), 20.0, payloads_of(g729),
             (("pcap_to_dump:", 0),)),
        ]
        for name, sample, sent, seconds, payloads, texts in cases:
            with self.subTest(name):
                self.check(sent, sample, seconds, payloads, texts)

    def test_a_run_of_any_length_is_judged_by_the_packets_either_side(self):
        # However many records a run holds, the clocks of the packets either
        # side tell whether it lies. Its sequence numbers, the sender's own
        # order, place a run whose numbers fill a gap of its numbering,
        # whatever its timestamps and arrival times say; a run the packets
        # after it come back from is the excursion, even when it holds more
        # packets than those before it; a run whose arrival times lie stands
        # beside a hold, a restart or a transfer as the packets either side
        # put it.
        g729 = g729_call(20)
        both = g729_payloads(750)
        transfer = sent_as(g729_items(both[:500]), G729.pt, ssrc=A, start=START) + \
            [s._replace(source=("127.0.0.1", 40010))
             for s in sent_as(g729_items(both[500:]), G729.pt, seq=3, ts=77, start=START + 10, ssrc=B)]
        restart = g729[:500] + restarted(g729[500:], seq=30000, ts=0x12345678, time=0.5)
        # A 6 s hold at 10 s whose timestamps stop.
        hold = g729[:500] + shifted(g729[500:], time=6.0)
        whole = payloads_of(g729)
        # A 5 s pause at 10 s, the timestamps running on.
        paused = sent_as(g729_items(whole[:500]) + [(PAUSE, 40000)] + g729_items(whole[500:]), G729.pt, start=START)

        first = sent_as(g729_items(g729_payloads(630)), G729.pt, ssrc=A, start=START)
        held_twice = first[:400] + shifted(first[400:430], time=3.0) + shifted(first[430:], time=6.0)
        other_at = [s._replace(source=("127.0.0.1", 40010)) for s in sent_as(
            g729_items(g729_payloads(800)[670:]), G729.pt, seq=3, ts=77, start=START + 8.2, ssrc=B)]

        def scattered(start, seconds, sent=g729):
            return moved(sent, *[(start + k, round(d * 8000), d, 0) for k, d in enumerate(seconds)])

        cases = []
        # (name, sample, packets in capture order, seconds, payloads, texts)
        for count in (10, 16, 32):
            for seconds in (-48, -3000, 3000):
                cases.append(("G.729, %d records at 10 s, timestamps and record times %+d s" % (count, seconds), G729,
                              moved(g729, *run_of(500, count, seconds * 8000, seconds)), 20.0, whole,
                              (("placed by its sequence number", min(count, 20)),)))
        cases += [
            # The run arrives before the call: the numbering it opens fills
            # the call's gap, whatever the copies of its records say.
            ("G.729, 16 records at 10 s 3000 s back in both clocks, copied to the file's start", G729, None, 20.0,
             whole, ()),
            # One packet before it, 972 after: the packets after come back
            # to the first's line.
            ("G.729, records 2 to 28 3000 s back in both clocks", G729,
             moved(g729, *run_of(1, 27, -3000 * 8000, -3000)), 20.0, whole, ()),
            ("G.729, records 973 to 999 3000 s on in both clocks", G729,
             moved(g729, *run_of(972, 27, 3000 * 8000, 3000)), 20.0, whole, ()),
            # 18 before the last 17, a packet beyond them numbered 20 on and
            # stamped 1 s back: the 17 still come back to the line before.
            ("G.729, records 966 to 983 16 s on in both clocks, the last numbered 20 on and stamped 1 s back", G729,
             moved(g729, *run_of(965, 18, 16 * 8000, 16.0), (999, -8000, 0.0, 20)), 20.0, None, ()),
            # Within 2 s of the line before, fewer than the 50 that give a
            # level keep to it, and take their turn before the second
            # sender's; 50 are heard as they arrived, in its time.
            ("G.729 transfer, records 471 to 483 captured 1.675 s late", G729,
             in_arrival_order(moved(transfer, *run_of(470, 13, seconds=1.675))), 15.0, both, ()),
            ("G.729 transfer, records 441 to 489 captured 1.675 s late", G729,
             in_arrival_order(moved(transfer, *run_of(440, 49, seconds=1.675))), 15.0, both, ()),
            # 30 of the first sender's between two holds of 3 s, a line of
            # their own group: they take their turn where they arrived, after
            # the second sender's.
            ("G.729, 30 packets between two 3 s holds, another sender at 8.2 s in the first", G729,
             in_arrival_order(held_twice + other_at), 18.6, None, (("left out", 0),)),
            ("G.729 transfer, records 441 to 490 captured 1.675 s late", G729,
             in_arrival_order(moved(transfer, *run_of(440, 50, seconds=1.675))), 16.68, None,
             (("but 50 packets sent while", 1),)),
            ("G.729 transfer, records 493 to 508 captured 60 s early", G729,
             moved(transfer, *run_of(492, 16, seconds=-60)), 15.0, both, ()),
            ("G.729 transfer, records 493 to 508 captured 60 s late", G729,
             moved(transfer, *run_of(492, 16, seconds=60)), 15.0, both, ()),
            ("G.729, a restart at 10 s after 0.5 s, records 493 to 508 captured 60 s early", G729,
             moved(restart, *run_of(492, 16, seconds=-60)), 20.5, whole[:500] + [None] * 25 + whole[500:], ()),
            # Their arrival times put them after the hold, their numbers
            # between the packets either side of it: they follow the hold.
            # Their shift was no step of the capture's clock: the restart's
            # pause is measured from the level before it.
            ("G.729, a restart at 10 s after 0.5 s, records 489 to 512 captured 3000 s early", G729,
             moved(restart, *run_of(488, 24, seconds=-3000)), 20.5, whole[:500] + [None] * 25 + whole[500:], ()),
            # Numbered and stamped 6 s back or on, arriving in place: the line
            # they make at the new numbering's start, or past the first's end,
            # arrives before the line next to it ended, and holds fewer
            # packets: no line. Arriving among the packets in place, they
            # take the numbers missing where they arrived.
            ("G.729, a restart at 10 s after 0.5 s, records 562 to 580 numbered 300 back, stamped 6 s back", G729,
             moved(restart, *run_of(561, 19, -48000, 0.0, -300)), 20.5, whole[:500] + [None] * 25 + whole[500:], ()),
            ("G.729, a restart at 10 s after 0.5 s, records 459 to 478 numbered 300 on, stamped 6 s on", G729,
             moved(restart, *run_of(458, 20, 48000, 0.0, 300)), 20.5, whole[:500] + [None] * 25 + whole[500:], ()),
            # Numbered and stamped 16 packets on up to 8 after the pause: those
            # whose numbers the packets after it hold, timestamps the other
            # side of it, go back no further than the packet before.
            ("G.729, a 5 s pause at 10 s, records 475 to 493 numbered 16 on and stamped 16 packets on", G729,
             moved(paused, *run_of(474, 19, 16 * G729_STEP, 0.0, 16)), 25.0, None, ()),
            # However many lie by half the clock's round, the others keep
            # their place: the hold stays.
            ("G.729, records 496 to 524 stamped half the clock around across a 6 s hold", G729,
             moved(hold, *run_of(495, 29, 1 << 31)), 26.0, whole[:500] + [None] * 300 + whole[500:], ()),
            ("G.729, records 489 to 500 captured 20 s late before a 6 s hold", G729,
             moved(hold, *run_of(488, 12, seconds=20)), 26.0, whole[:488] + [None] * 300 + whole[488:], ()),
            # A run captured late or early beside a hold that only the arrival
            # times show, at a level within 2 s of the line on its other side:
            # fewer packets than give a level keep to that line's, and the
            # hold keeps its length where the arrival times put it. Fifty give
            # a level of their own: 4.5 s of the hold, the rest within what a
            # network may hold packets.
            ("G.729, records 441 to 480 captured 1.6 s late, 20 records before a 6 s hold", G729,
             moved(hold, *run_of(440, 40, seconds=1.6)), 26.0, whole[:500] + [None] * 300 + whole[500:], ()),
            ("G.729, records 501 to 540 captured 4.8 s early after a 6 s hold", G729,
             moved(hold, *run_of(500, 40, seconds=-4.8)), 26.0, whole[:540] + [None] * 300 + whole[540:], ()),
            # Of two lines of its group that give a level, the 25 records
            # between a run captured early and the hold keep to the one whose
            # level they share, before the run, not to the nearer run's.
            ("G.729, records 417 to 475 captured 1.12 s early, 25 records before a 6 s hold", G729,
             moved(hold, *run_of(416, 59, seconds=-1.12)), 26.0, whole[:500] + [None] * 300 + whole[500:], ()),
            *[("G.729, the last %d records before a 6 s hold captured 4.5 s late" % count, G729,
               moved(hold, *run_of(500 - count, count, seconds=4.5)), seconds,
               whole[:500 - count] + [None] * round((seconds - 20) * 50) + whole[500 - count:], ())
              for count, seconds in ((24, 26.0), (49, 26.0), (50, 24.5))],
            # The stream's last records captured early, back within 2 s of the
            # level before a hold: fewer than give a level come back to a line
            # only as its packets keep to it, within half a second, and the
            # hold stays. Within half a second, or with 50 records, they are
            # the line the hold left, and the hold is taken for an excursion.
            *[("G.729, the last %d records captured %.1f s early after a 6 s hold" % (count, early), G729,
               moved(hold, *run_of(1000 - count, count, seconds=-early)), seconds,
               whole[:500] + [None] * 300 + whole[500:] if seconds > 20 else None, ())
              for count, early, seconds in ((11, 4.5, 26.0), (20, 4.9, 26.0), (20, 5.4, 26.0), (20, 5.6, 20.0),
                                            (49, 4.9, 26.0), (50, 4.9, 20.0))],
            # Timestamps alone lie on a run across a hold whose timestamps stop:
            # those after it come back to the level the run left, though the
            # hold moved the arrival times on. To 2 packets on they come back;
            # 3 on, it is the sender's clock set back, the run's timestamps
            # true, and the arrival times judge the shift.
            *[("G.729, records %d to %d stamped %d s on across a 6 s hold" % (at + 1, at + count, seconds), G729,
               moved(hold, *run_of(at, count, seconds * 8000)), 26.0, whole[:500] + [None] * 300 + whole[500:], ())
              for at, count, seconds in ((480, 40, 60), (495, 12, 60), (470, 60, 3000))],
            *[("G.729, records 481 to 520 stamped 60 s on across a 6 s hold, the timestamps %d packets on after it"
               % on, G729, moved(g729[:500] + shifted(g729[500:], G729_STEP * on, 6.0), *run_of(480, 40, 60 * 8000)),
               seconds, None, ()) for on, seconds in ((2, 26.0), (3, 31.24))],
            ("G.729 transfer, the first sender's last 12 records 48 s back in both clocks", G729,
             moved(transfer, *run_of(488, 12, -48 * 8000, -48)), 15.0, both, ()),
            # Both clocks of a run moved together, each record its own way, as
            # far as a day: some make numberings of their own whose numbers
            # fill the call's gap, one after another, each judged by the
            # call's packets in place once the one before has gone there; the
            # call's first 141 packets carry its numbers on, across those
            # numbers its packets out of place hold.
            ("G.729, records 301 to 331 moved in both clocks, each its own way, as far as a day", G729,
             scattered(300, (-DAY, DAY, 3000, 3000, -7.1, 3.0, DAY, 3000, DAY, 3000, -2.0, 1.8, 3000, -43.0, -3000,
                             DAY, -3000, -DAY, -DAY, -3000, -DAY, -3000, -DAY, -1.2, -29.3, -DAY, 3.0, -3000, -23.7,
                             -3000, DAY)), 20.0, None, ()),
            # Numbers moved each its own way after a run 3000 s back: those
            # numbered ahead are copies numbered again when the packets that
            # hold those numbers arrive, and give no step of the timestamps.
            ("G.729 5 s, records 129 to 158 3000 s back in both clocks, records 197 to 217 and 246 numbered "
             "each its own way", G729, moved(g729[:250], *run_of(128, 30, -3000 * 8000, -3000), *[
                 (k, 0, 0.0, d) for k, d in zip(list(range(196, 217)) + [245], (
                     -300, 16, 16, 300, 32768, 25488, 32768, -8105, -22, -10, -5, -24, 31, 32768, -8, 300, 8427,
                     -300, 32768, 32768, 29, 32768))]), 5.0, None, ()),
            ("G.729, records 142 to 159 moved in both clocks, each its own way, as far as a day", G729,
             scattered(141, (-4.03, -1.518, -16.551, DAY, 3000, -DAY, 2.965, -1.87, DAY, 3000, 93.507, 3000, -0.247,
                             -3000, -DAY, -4.79, -4.475, 3000)), 20.0, None, ()),
            # Near an end, packets both clocks put apart from the call, with
            # a packet numbered beyond them that neither bears out: not at
            # the end, they are placed by their numbers. Numbered beyond them
            # here, 3000 s on in both clocks, is the numbering's first packet;
            # it tells against those up to a line's worth inside it.
            # Those the packets beyond them bear out stay in place.
            ("G.729, records 7 to 10 1.4 s back in both clocks", G729, moved(g729, *run_of(6, 4, -11200, -1.4)), 20.0,
             whole, ()),
            ("G.729, records 991 to 994 1.4 s on in both clocks", G729, moved(g729, *run_of(990, 4, 11200, 1.4)), 20.0,
             whole, ()),
            # A line's worth 1.53 s off in both clocks next to an excursion of
            # the arrival times, the packets beyond it back on the call's line.
            ("G.729, records 951 to 979 captured 3000 s early, 983 to 998 1.53 s on in both clocks", G729,
             moved(g729, *run_of(950, 29, seconds=-3000), *run_of(982, 16, 12240, 1.53)), 20.0, whole, ()),
            ("G.729, records 3 to 18 1.53 s back in both clocks, 22 to 50 captured 3000 s late", G729,
             moved(g729, *run_of(2, 16, -12240, -1.53), *run_of(21, 29, seconds=3000)), 20.0, whole, ()),
            # Three records numbered onto numbers the call's packets hold,
            # every clock moved: a numbering of fewer than ten whose every
            # number another holds fits nowhere, and is dropped.
            ("G.729, records 601 to 611 moved in both clocks, each its own way, 609 to 623 numbered 16 back", G729,
             moved(scattered(600, (-45.86, -7.03, 0.37, -3.99, 1.745, -4.88, -1.83, -DAY, 2.85, 28.4, DAY)),
                   *run_of(608, 15, numbers=-16)), 20.0, None, ()),
            # Ten such packets, but only three in place: as many lie as not.
            ("G.729, records 441 to 453 moved in both clocks, each its own way, 442 to 458 numbered 16 back", G729,
             moved(scattered(440, (-22.0, -21.6, 24.07, 38.7, DAY, -36.19, 3000, 0.65, -34.05, DAY, -37.91, -28.69,
                                   -53.6)), *run_of(441, 17, numbers=-16)), 20.0, None, ()),
            # A line's worth in place is a restart, though the call holds its numbers.
            *[("G.729, then %d of its records again 5 s after its end, numbered on from record 301's number" % n,
               G729, g729 + restarted(g729[200:200 + n], seq=g729[300].seq, ts=0x1234, time=21.0), seconds, None,
               (("fits no numbering (the last", dropped),)) for n, seconds, dropped in ((9, 20.0, 9), (10, 25.2, 0))],
            # A run both clocks put far back whose numbers, moved back too,
            # the call's packets partly hold: the packets after it, whose
            # numbers no other holds, are no copies.
            ("G.729, records 501 to 523 3000 s back in both clocks, 507 to 530 numbered 9 back", G729,
             moved(g729, *run_of(500, 23, -3000 * 8000, -3000), *run_of(506, 24, numbers=-9)), 20.0, None, ()),
            ("G.729, the last 9 records moved in both clocks, each its own way", G729,
             scattered(991, (DAY, -0.056, 3.2, -DAY, 87.9, -4.1, -DAY, -35.7, -3000)), 20.0, None, ()),
            ("G.729 restarted at 10 s, the restart's first 4 records 3000 s on, 3000 s back twice and 52 s back in "
             "both clocks", G729, scattered(500, (3000, -3000, -3000, -52), restart), 20.5, None, ()),
            # Filed where their times put them: the file bears them out. The
            # one stamped 52 s back, its timestamp carried on by no packet, is
            # no stretch.
            *[("G.729 restarted at 10 s, the restart's first %d records 3000 s on, %d to 3000 s back in pairs, and "
               "52 s back in both clocks" % (len(back) + 2, -back[0]), G729,
               in_arrival_order(scattered(500, (3000, *back, -52), restart)), seconds, None, texts)
              for back, seconds, texts in ((PAIRS[1:], 20.5, ()), (PAIRS, 25.68, (("the call would last", 1),)))],
            # Filed where they came, among records of other times: the file belies them.
            ("G.729 restarted at 10 s, the restart's first 13 records 3000 s on, 3500 to 3000 s back in pairs, and "
             "52 s back in both clocks, filed in place", G729, scattered(500, (3000, *PAIRS, -52), restart),
             20.5, None, ()),
            # The packet that tells is more than 2 s on the stretch's other side in both clocks.
            *[("G.729, the first 4 records %s s back, 3000 s back and twice 3.35 s back in both clocks" % back,
               G729, scattered(0, (-float(back), -3000, -3.35, -3.35)), seconds, None, ())
              for back, seconds in (("1.45", 23.36), ("1.25", 21.24))],
            # Lone records whose times happen to rise belie none of the call's first.
            ("G.729, records 4 to 12 moved in both clocks, each its own way, and 439 to 449 in arrival time", G729,
             moved(scattered(3, (23.25, -56.89, -3.24, DAY, DAY, DAY, -40.87, -DAY, -1.87)),
                   *[(438 + k, 0, d) for k, d in enumerate((-DAY, -57.6, -13.3, 0, -9.6, -3000, 0, 0, 0, 0, -3000))]),
             20.0, None, ()),
        ]
        for name, sample, sent, seconds, payloads, texts in cases:
            with self.subTest(name):
                capture = None
                if sent is None:
                    sent = moved(g729, *run_of(500, 16, -3000 * 8000, -3000))
                    capture = capture_of(g729[500:516] + sent)
                self.check(sent, sample, seconds, payloads, texts, capture=capture)

    def test_a_shift_and_its_return_are_judged_together(self):
        # The sender's clock set back 10 s mid-talk, for good: the packets
        # after it keep to the line, and the one warning is at the first of
        # them. A hold whose timestamps stop, then catch up 2 s later: the
        # pause stands where the arrival times put it, once.
        g729 = g729_call(20)
        whole = payloads_of(g729)
        back = g729[:500] + [s._replace(ts=(s.ts - 80000) & 0xFFFFFFFF) for s in g729[500:]]
        caught_up = g729[:500] + shifted(g729[500:600], time=5.0) + shifted(g729[600:], ts=40000, time=5.0)
        # Packets 401 to 440 arrive 5 s late, those after 1.9 s or 2.1 s
        # late: within the 2 s two levels may differ by, the line comes back
        # and no time is added; beyond, the arrival times shift and stay, and
        # the shift there and back counts as its net, a hold of 2.1 s before
        # the first late packet.
        delayed = {late: in_arrival_order(moved(g729, *run_of(400, 40, seconds=5.0),
                                                *[(k, 0, late) for k in range(440, 1000)])) for late in (1.9, 2.1)}
        # After a 14 s pause at 8 s the first 10 packets are stamped 2477 s
        # on: the arrival times of those after them come back to the level
        # before the pause (within 2 s), and the shift back is no sender's
        # clock set back.
        spurts = g729_payloads(800)
        paused = sent_as(g729_items(spurts[:400]) + [(PAUSE, 14 * 8000)] + g729_items(spurts[400:]), G729.pt,
                         start=START)
        ahead = {late: moved(paused, *run_of(400, 10, 2477 * 8000), *run_of(400, 400, seconds=late))
                 for late in (0.0, 1.9, 2.1)}
        # The timestamps set back at 12 s of talk, after the pause: by more
        # than 2 s the arrival times come back to no level before, and the
        # clock was set back; by less, two clocks agree.
        back_after = {d: paused[:600] + [s._replace(ts=(s.ts - round(d * 8000)) & 0xFFFFFFFF) for s in paused[600:]]
                      for d in (1.9, 2.1, 3.0)}
        # The last 18 packets before an 8 s pause stamped half the clock
        # around: after the pause the arrival times come back to the level
        # left (within 2 s), though the timestamps come back 8 s further on.
        held = sent_as(g729_items(spurts[:500]) + [(PAUSE, 8 * 8000)] + g729_items(spurts[500:800]), G729.pt,
                       start=START)
        around = {late: moved(held, *run_of(482, 18, 1 << 31), *run_of(500, 300, seconds=late)) for late in (0.0, 1.9)}
        # Three runs at 10 s moved in both clocks, 3000 s on, then 83400 s
        # and a day back: the file puts the last two where they arrived, and
        # their timestamps step back 3000 s inside a lie that ends where the
        # arrival times come back to the level before it.
        nested = {late: moved(g729, *run_of(500, 12, 3000 * 8000, 3000), *run_of(512, 13, -83400 * 8000, -83400),
                              *run_of(525, 10, -DAY * 8000, -DAY), *run_of(535, 465, seconds=late))
                  for late in (0.0, 1.9)}
        # A consultation: A talks 5 s, B 20 s in A's pause, A 5 s more.
        # Records 28 to 41 of A captured 3000 s early, 35 to 58 stamped half
        # the clock around: the level A's first packets left, the median of a
        # line's worth at their end, is that of the packets before the lie.
        a_talks = g729_payloads(500)
        a_sent = sent_as(g729_items(a_talks[:250]) + [(PAUSE, 20 * 8000)] + g729_items(a_talks[250:]), G729.pt,
                         ssrc=A, start=START)
        b_sent = [s._replace(source=("127.0.0.1", 40010)) for s in sent_as(
            g729_items(g729_payloads(1500)[500:]), G729.pt, seq=3, ts=77, start=START + 5.02, ssrc=B)]
        consulted = sorted(moved(a_sent, *run_of(34, 24, 1 << 31), *run_of(27, 14, seconds=-3000)) + b_sent,
                           key=lambda s: s.time)
        # Packets 501 to 512 stamped 21.94 s back, the 12 after them each
        # captured at a wrong time of its own: the level the arrival times
        # come back to shows in the most packets after them that give one.
        noise = (13.7, -DAY, 3000, -82.1, -2.2, DAY, 4.1, -3000, 0.7, 55.5, -9.3, 2.9)
        noisy_return = moved(g729, *run_of(500, 12, -175519), *[(512 + k, 0, d) for k, d in enumerate(noise)])
        cases = [
            ("G.729, 12 packets at 10 s stamped 21.94 s back, the 12 after them captured each at a wrong time",
             noisy_return, 20.0, None, ()),
            ("G.729 consultation, A's records 28 to 41 3000 s early, 35 to 58 stamped half the clock around",
             consulted, 30.0, None, ()),
            ("G.729, three runs at 10 s 3000 s on, 83400 s and a day back in both clocks", nested[0.0], 20.0, whole,
             ()),
            ("G.729, three runs at 10 s 3000 s on, 83400 s and a day back in both clocks, all after them 1.9 s late",
             nested[1.9], 20.0, whole, ()),
            ("G.729, the 18 packets before an 8 s pause stamped half the clock around", around[0.0], 24.0, None, ()),
            ("G.729, the 18 packets before an 8 s pause stamped half the clock around, all after it 1.9 s late",
             around[1.9], 24.0, None, ()),
            ("G.729, 10 packets stamped 2477 s on after a 14 s pause", ahead[0.0], 30.0, None, ()),
            ("G.729, 10 packets stamped 2477 s on after a 14 s pause, all after it 1.9 s late", ahead[1.9], 30.0,
             None, ()),
            ("G.729, 10 packets stamped 2477 s on after a 14 s pause, all after it 2.1 s late", ahead[2.1], 32.1, None,
             ()),
            ("G.729, a 14 s pause at 8 s, the timestamps set back 1.9 s at 20 s", back_after[1.9], 30.0, None,
             (("placed by sequence number", None),)),
            ("G.729, a 14 s pause at 8 s, the timestamps set back 2.1 s at 20 s", back_after[2.1], 30.0, None,
             (("placed by sequence number", 0),)),
            ("G.729, a 14 s pause at 8 s, the timestamps set back 3 s at 20 s", back_after[3.0], 30.0, None,
             (("placed by sequence number", 0),)),
            ("G.729, 40 packets 5 s late at 8 s, the rest 1.9 s late", delayed[1.9], 20.0, whole, ()),
            ("G.729, 40 packets 5 s late at 8 s, the rest 2.1 s late", delayed[2.1], 22.1,
             whole[:400] + [None] * 105 + whole[400:], ()),
            ("G.729, the timestamps set back 10 s at 10 s", back, 20.0, whole,
             (("packet 501: the timestamps put -9.98 s before it, the arrival times 0.02 s", 1),
              ("pcap_to_dump:", 1))),
            ("G.729, a 5 s hold at 10 s whose timestamps catch up at 12 s", caught_up, 25.0,
             whole[:500] + [None] * 250 + whole[500:], ()),
        ]
        for name, sent, seconds, payloads, texts in cases:
            with self.subTest(name):
                self.check(sent, G729, seconds, payloads, texts)
        # Without arrival times the timestamps alone tell that they come back.
        with self.subTest("a capture without arrival times, 10 packets at 10 s stamped 2477 s on"):
            self.check(None, G729, 20.0, whole, capture=pcapng([("<", [(ETHERNET, None)], [
                (None, 0, addressed(rtp_of(s), s.source, s.destination))
                for s in moved(g729, *run_of(500, 10, 2477 * 8000))])]))

    def test_a_stretch_at_an_end_stays_where_both_clocks_show_it(self):
        gsm = gsm_payloads(150)
        spurts = g729_payloads(204)
        plain = sent_as(gsm_items(gsm), GSM.pt, start=START)
        ten, twenty = g729_call(10), g729_call(20)
        restart = restarted(twenty[475:], seq=30000, ts=0x12345678)
        cases = []
        # (name, sample, packets, seconds or (seconds, delta), payloads, texts)
        for count, silence in ((2, 2.24), (1, 3.0), (4, 3.0), (1, 10.0), (4, 10.0)):
            items = g729_items(spurts[:100]) + [(PAUSE, 8000)] + g729_items(spurts[100:200]) + \
                [(PAUSE, round(silence * 8000))] + g729_items(spurts[200:200 + count])
            cases.append(("G.729, a last talkspurt of %d after %.2f s of silence" % (count, silence), G729,
                          sent_as(items, G729.pt, start=START), media_seconds(items), written(items, G729_STEP), ()))
        # A sender's clock 0.5 % fast: over 5 minutes the clocks part by 1.5 s.
        items = g729_items(spurts[:100]) + [(PAUSE, 8000)] + g729_items(spurts[100:200]) + \
            [(PAUSE, 300 * 8000)] + g729_items(spurts[200:204])
        fast = [s._replace(time=START + (s.time - START) / 1.005) for s in sent_as(items, G729.pt, start=START)]
        cases.append(("G.729, a last talkspurt after 5 minutes of silence, the sender's clock 0.5 % fast", G729, fast,
                      media_seconds(items), written(items, G729_STEP), ()))
        for count in (3, 4, 5):
            stream = sent_as(gsm_items(gsm[:count]), GSM.pt, start=START)
            for end, at in (("first", 0), ("last", -1)):
                for off, way in ((-15, "early"), (15, "late")):
                    cases.append(("GSM, %d packets, the %s record 15 s %s" % (count, end, way), GSM,
                                  moved(stream, (at, 0, off)), 0.02 * count, gsm[:count], ()))
        for count in (5, 8):
            cases.append(("G.729 10 s, the last %d packets a day ahead in both clocks" % count, G729,
                          moved(ten, *run_of(len(ten) - count, count, DAY * 8000, DAY)), (10.0, ONE_PACKET),
                          None, (("no call is silent for an hour", None),)))
        # The last packets held 5 s by the network: at an end, fewer than
        # the 50 that give a level follow the packets before them.
        for count, at, seconds in ((10, 990, 20.0), (10, 985, 20.0), (49, 951, 20.0), (50, 950, 25.0)):
            cases.append(("G.729 20 s, %d packets from %.1f s captured 5 s late" % (count, at / 50), G729,
                          in_arrival_order(moved(twenty, *run_of(at, count, seconds=5.0))), seconds,
                          payloads_of(twenty) if seconds == 20.0 else None, ()))
        # Two records carry the numbers and timestamps of packets 30 and 23
        # on, which were lost, arriving first: the line after the second
        # starts 0.46 s before the line before it ended. Fewer than 50
        # packets before it are no line, as a lying run at the start is not;
        # 50 are.
        for at, seconds, strays in ((21, 19.96, 35), (22, 20.0, 0)):
            cases.append(("G.729 20 s, records %d and %d numbered and stamped 30 and 23 packets on, those lost" % (
                at + 1, at + 16), G729, [s for k, s in enumerate(moved(
                    twenty, (at, 30 * G729_STEP, 0.0, 30), (at + 15, 23 * G729_STEP, 0.0, 23))) if k not in (
                        at + 30, at + 38)], seconds, None, (("placed by sequence number", 1 if strays else 0),)))
        # Where those packets came, the two are no copies of them (their
        # payloads differ), but packets numbered wrong: they go where their
        # arrival times find numbers missing.
        cases.append(("G.729 20 s, records 22 and 37 numbered and stamped 30 and 23 packets on", G729, moved(
            twenty, (21, 30 * G729_STEP, 0.0, 30), (36, 23 * G729_STEP, 0.0, 23)), 20.0, payloads_of(twenty), ()))
        # The last 10 so, arriving after every packet in place: they carry the
        # numbers on past them.
        cases.append(("G.729 20 s, the last 10 records numbered and stamped 100 packets back", G729,
                      moved(twenty, *run_of(990, 10, -100 * G729_STEP, 0.0, -100)), 20.0, payloads_of(twenty), ()))
        # 60 records renumbered and restamped to just before the first
        # packet, arriving from the first packet or from the third: a line
        # that gives a level stands as the call's start, unless the next line
        # started arriving before it; then no line, placed where the arrival
        # times put it.
        for at, seconds in ((0, 21.2), (2, 20.0)):
            cases.append(("G.729 20 s, the 60 records from packet %d numbered and stamped before the first" % (at + 1),
                          G729, moved(twenty, *run_of(at, 60, -(at + 60) * G729_STEP, 0.0, -(at + 60))), seconds,
                          payloads_of(twenty) if seconds == 20.0 else None, ()))
        # The last 60, numbered and stamped 300 packets before the first:
        # arrived after all the others, they carry the numbers on there.
        cases.append(("G.729 20 s, the last 60 records numbered and stamped 300 packets before the first", G729,
                      moved(twenty, *run_of(940, 60, -1300 * G729_STEP, 0.0, -1300)), 20.0, payloads_of(twenty), ()))
        # The same with 3 telephone events after packet 940 and packet 943
        # lost: they count their own numbers on, past the events'.
        events = with_events(twenty, 3, 18.785, 0.004)
        ours = [k for k, s in enumerate(events) if s.pt == G729.pt]
        cases.append(("G.729 20 s, 3 telephone events after packet 940, the last 60 records numbered and stamped 300 "
                      "packets before the first, packet 943 lost", G729,
                      [s for k, s in enumerate(moved(events, *[(k, -1300 * G729_STEP, 0.0, -1300) for k in ours[940:]]))
                       if k != ours[942]], 20.0, payloads_of(twenty[:942]) + [None] + payloads_of(twenty[943:]), ()))
        # After a transfer, the second stream's first 40 records numbered and
        # stamped 100 on, where 40 were lost: they started arriving before
        # its first line, of 60, but are fewer: that line stays, and the
        # stream keeps its place after the first.
        twelve = g729_call(12)
        second = moved([s._replace(ssrc=B, source=("127.0.0.1", 40010), seq=(s.seq + 9000) & 0xFFFF,
                                   ts=(s.ts + 0x10000000) & 0xFFFFFFFF, time=s.time + 0.3) for s in twelve[300:]],
                       *run_of(0, 40, 100 * G729_STEP, 0.0, 100))
        cases.append(("G.729 transfer, the second stream's first 40 records numbered and stamped 100 on", G729,
                      twelve[:300] + second[:100] + second[140:], 12.3, None, ()))
        # Every clock of two runs near the middle moved alike, far: a day
        # early, numbered 300 back and stamped half the clock around. They
        # stand before the call's first packet, too few to give a level at
        # the stream's start: no line, they follow the packet after them.
        # Written are the call and the runs' 14 packets.
        far = moved(plain, *run_of(93, 8, 1 << 31, -DAY, -300), *run_of(105, 6, 1 << 31, -DAY, -300))
        cases.append(("GSM, 14 packets at 2 s moved a day early, 300 numbers back and half the clock around", GSM,
                      far, 3.0 + 0.28, None, ()))
        items = gsm_items(gsm[:20]) + [(PAUSE, 80000)] + gsm_items(gsm[20:40])
        stepped = sent_as(items, GSM.pt, start=START)
        for step in (7200, -7200):
            cases.append(("GSM, a 10 s pause, the capture's clock steps %+d s in it" % step, GSM,
                          stepped[:20] + shifted(stepped[20:], time=step), 10.8, written(items, 160), ()))
        # A last talkspurt of three after 10 s of silence, 0.6 s later than
        # its timestamps: the record of its last packet, 11 s early, stands
        # alone against the two that show the pause.
        items = gsm_items(gsm[:100]) + [(PAUSE, 80000)] + gsm_items(gsm[100:103])
        spurt = [s._replace(time=s.time + 0.6 * (i >= 100)) for i, s in enumerate(sent_as(items, GSM.pt, start=START))]
        cases += [
            ("GSM, a last talkspurt 0.6 s late, its last record 11 s early", GSM, moved(spurt, (102, 0, -11.0)),
             media_seconds(items), written(items, 160), ()),
            # The packet after it arrived 3 s before it: its late timestamp is
            # not believed.
            ("G.729 20 s, the last but one packet stamped 0.5 s ahead and 3 s late, the last stamped half the "
             "clock around", G729, in_arrival_order(moved(twenty, (-2, 4000, 3.0), (-1, 1 << 31, 0.0))), 20.0,
             payloads_of(twenty), ()),
            # Both captured 50 minutes late, and the one stamped as far on
            # followed by one stamped where the call is: no pause.
            ("G.729 20 s, the last two packets captured 3000 s late, the last but one stamped 3100 s ahead", G729,
             moved(twenty, (-2, 3100 * 8000, 3000.0), (-1, 0, 3000.0)), (20.0, ONE_PACKET), None, ()),
            # The same, the last stamped 1 s ahead: it arrived 3 s before.
            ("G.729 20 s, the last but one packet stamped 0.5 s ahead and 3 s late, the last stamped 1 s ahead",
             G729, in_arrival_order(moved(twenty, (-2, 4000, 3.0), (-1, 8000, 0.0))), 20.0, payloads_of(twenty), ()),
            # A restart 25 packets before a hold: not at the stream's start,
            # those 25 show the level the hold shifts.
            ("G.729 20 s, a restart at 9.5 s, a 6 s hold at 10 s", G729,
             twenty[:475] + restart[:25] + shifted(restart[25:], time=6.0), 26.0,
             payloads_of(twenty[:500]) + [None] * 300 + payloads_of(twenty[500:]), ()),
            # The packet after it arrived 2.1 s before it, or 1.9 s: within
            # the 2 s two clocks may differ by, the late timestamp stays.
            # The last carries the timestamp of the one before it on, within
            # two steps, or that one is no stretch.
            *[("G.729 20 s, the last but one packet stamped 0.5 s ahead and %.1f s late, the last %d units "
               "ahead" % (late, ahead), G729, in_arrival_order(moved(twenty, (-2, 4000, late), (-1, ahead, 0.0))),
               seconds, None if seconds > 20 else payloads_of(twenty), ())
              for late, ahead, seconds in ((2.1, 4000, 20.0), (1.9, 4000, 20.5), (1.9, 4320, 20.5), (1.9, 4480, 20.0),
                                           (1.9, 8000, 20.0))],
            # Up to a line's worth further out, lone timestamp lies between.
            *[("G.729 20 s, the last packet and the one %d before it stamped 0.5 s ahead, that one 1.9 s late, "
               "those between 2 s ahead or more" % (count + 1), G729, in_arrival_order(moved(
                   twenty, (-count - 2, 4000, 1.9), *[(-count - 1 + x, (x + 2) * 8000, 0.0) for x in range(count)],
                   (-1, 4000, 0.0))), seconds, None if seconds > 20 else payloads_of(twenty), ())
              for count, seconds in ((9, 20.5), (10, 20.0))],
            # 50 ms of silence after 20 ms packets: 2 lost written, 10 ms
            # carried on, and written once the packets last 10 ms.
            ("G.729, a 50 ms pause, then 10 ms packets", G729, sent_as(
                g729_items(spurts[:50]) + [(PAUSE, 400)] + [(f, 80) for f in read_sample(G729)[:50]], G729.pt,
                start=START), 1.55, None, ()),
            ("GSM, the last packet's timestamp alone 1 s ahead", GSM, moved(plain, (-1, 8000, 0)), 3.0, gsm, ()),
            ("GSM, the first packet 3 s before the second in both clocks", GSM, moved(plain, (0, -24000, -3)), 6.0,
             gsm[:1] + [None] * 150 + gsm[1:], ()),
        ]
        # Copies of two packets numbered and stamped 3 s past the call's end
        # (the second a burst's), but arriving before the packets they
        # follow: over 2 s before, they follow those a step on.
        for at, seconds in ((750, 20.04), (894, 20.04), (904, 23.04)):
            past = 1150 - at
            cases.append(("G.729 20 s, copies of packets %d and %d numbered and stamped 3 s past the end" % (
                at + 1, at), G729, twenty[:at + 1] + moved(twenty[at - 1:at + 1], (1, past * G729_STEP, 0.0, past),
                                                           (0, (past + 21) * G729_STEP, 0.0, past + 21)) +
                twenty[at + 1:], seconds, None, ()))
        for name, sample, sent, seconds, payloads, texts in cases:
            with self.subTest(name):
                self.check(sent, sample, seconds, payloads, texts)

    def test_packets_numbered_wrong_go_where_their_other_clocks_find_numbers_missing(self):
        # A few packets numbered far off make a numbering of their own.
        # Fewer than a line's worth, 10, go where at least half of them find
        # numbers missing by their timestamps; a numbering most of whose
        # packets arrived in the time of one of more packets goes there, each
        # where its timestamp or else its arrival time finds a number
        # missing. So does a packet out of line whose timestamp finds no
        # number missing.
        g729 = g729_call(20)
        gsm = gsm_payloads(80)
        items = gsm_items(gsm[:40]) + [(PAUSE, 8000)] + gsm_items(gsm[40:])
        paused = sent_as(items, GSM.pt, start=START)
        whole = payloads_of(g729)
        events = with_events(g729, 3, 19.85)

        def late(start, count, seconds):
            return in_arrival_order(moved(g729, *run_of(start, count, seconds=seconds, numbers=32768)))
        # A transfer at 15 s; records 714 to 735 of the first sender captured
        # 3000 s early, 19 from 713 numbered each its own way: 16 make a
        # numbering whose timestamps fill the first's gap, and whose record
        # times the file belies.
        both = g729_payloads(1500)
        transfer = sent_as(g729_items(both[:750]), G729.pt, ssrc=A, start=START) + \
            [s._replace(source=("127.0.0.1", 40010))
             for s in sent_as(g729_items(both[750:]), G729.pt, seq=7000, ts=77, start=START + 15, ssrc=B)]
        spurts = g729_payloads(1000)
        held = g729_items(spurts[:500]) + [(PAUSE, 32000)] + g729_items(spurts[500:])
        spoken = g729_items(spurts)

        def first_apart(late=0.0, lost=0, pause=None, true=1):
            """The call's first `true` records (the last `late`), the 8 after
            them 3000 s back in both clocks, then `lost` lost or a pause; 10
            records at 7.3 s 96 s early."""
            n = true + 8
            call = g729 if pause is None else sent_as(spoken[:n] + [(PAUSE, round(pause * 8000))] + spoken[n:],
                                                      G729.pt, start=START)
            sent = moved(call, (true - 1, 0, late), *run_of(true, 8, -3000 * 8000, -3000),
                         *run_of(366, 10, seconds=-96))
            return sent[:n] + sent[n + lost:]
        early = moved(transfer, *run_of(713, 22, seconds=-3000.0), *[(712 + k, 0, 0.0, d) for k, d in enumerate((
            10022, -300, 60090, -300, 8925, 17, -2, 44730, -300, 32768, -300, 21114, 5, 300, 4708, 32768, 1, -300, -11))])

        # (name, sample, packets in capture order, seconds, payloads)
        cases = [
            ("G.729, 9 packets numbered 32768 on and captured 5 s late", G729, late(400, 9, 5.0), 20.0, whole),
            ("G.729, 10 packets numbered 32768 on and captured 5 s late", G729, late(400, 10, 5.0), 20.0, whole),
            # Two captured after the call, one where its timestamp finds its
            # number missing, enough for both: no restart.
            ("G.729, 2 packets at 19.9 s numbered 32768 on and captured 5 s late, the second stamped 1 s ahead",
             G729, in_arrival_order(moved(g729, (995, 0, 5.0, 32768), (996, 8000, 5.0, 32768))), 20.0, None),
            # Captured after the call: 9 go where their timestamps put them;
            # 10 stand on their own, a restart.
            ("G.729, 9 packets at 19.7 s numbered 32768 on and captured 5 s late", G729, late(985, 9, 5.0), 20.0,
             whole),
            ("G.729, 10 packets at 19.7 s numbered 32768 on and captured 5 s late", G729, late(985, 10, 5.0),
             (24.9, ONE_PACKET), None),
            ("G.729, 2 packets numbered 32768 on, the first captured 5 s late, the second stamped 1 s ahead", G729,
             in_arrival_order(moved(g729, (400, 0, 5.0, 32768), (401, 8000, 0.0, 32768))), 20.0, whole),
            ("G.729, 4 packets numbered 32768 on and stamped 3 s ahead", G729,
             moved(g729, *run_of(400, 4, units=24000, numbers=32768)), 20.0, whole),
            ("G.729, 4 packets numbered 300 on and stamped 3 s ahead", G729,
             moved(g729, *run_of(400, 4, units=24000, numbers=300)), 20.0, whole),
            # At an end, numbered onto packets whose timestamps are not
            # theirs: no copies, but packets numbered wrong; they go where
            # their two other clocks find the numbers they left, a numbering
            # of their own or not.
            *[("G.729, the %s %d packets numbered %d %s" % (name, count, abs(numbers), way), G729,
               moved(g729, *run_of(0 if name == "first" else 1000 - count, count, numbers=numbers)), 20.0, whole)
              for name, way, sign in (("first", "on", 1), ("last", "back", -1))
              for count, numbers in ((10, 300 * sign), (5, 300 * sign), (10, 42 * sign))],
            # Beyond the packets in place, one numbered as another carries
            # them on as far as its two other clocks put it, each packet out
            # of line no more than 7 numbers past the one before it: 996
            # numbered as 995 and stamped and captured 7 past the last goes
            # there, 8 past, nowhere. A run of its own numbers stamped and
            # captured before the first (its timestamps wrong) stays.
            *[("G.729, packet 996 numbered as 995, stamped and captured %d past the last, filed last" % past, G729,
               in_arrival_order(moved(g729, (995, (past + 4) * 160, (past + 4) * 0.02, -1))), seconds, None)
              for past, seconds in ((7, 20.14), (8, 20.0))],
            ("G.729, packets 29 to 91 stamped and captured 1.7 s early", G729,
             moved(g729, *run_of(28, 63, -13600, -1.7)), 20.0, whole),
            # Nor one whose arrival time does not bear its timestamp out.
            # Telephone events among them change nothing.
            ("G.729, packet 996 numbered as 995 and stamped 5 past the last", G729,
             moved(g729, (995, 9 * 160, 0.0, -1)), 20.0, whole),
            # Nor one whose timestamp puts it where a packet is.
            ("G.729, packet 996 numbered as 995 and stamped as the last", G729,
             moved(g729, (995, 4 * 160, 0.0, -1)), 20.0, whole),
            # One numbered and stamped as another, whose arrival time finds
            # no number missing: a copy, though its payload differs; the one
            # in place is kept, arriving first or not.
            *[("G.729, packet 501 and a copy with another payload %s" % when, G729,
               in_arrival_order(g729[:500] + [g729[500]._replace(payload=g729[600].payload, time=g729[500].time - early)]
                                + g729[500:]), 20.0, whole) for when, early in (("1 ms after it", -0.001),
                                                                                ("1 s before it", 1.0))],
            # A copy with its payload too is one however it arrived: it fills
            # no number missing beside it.
            ("G.729, packet 501 lost, packet 500 arriving twice", G729,
             in_arrival_order(g729[:500] + g729[501:] + [g729[499]._replace(time=g729[499].time + 0.001)]), 20.0,
             whole[:500] + [None] + whole[501:]),
            ("G.729 with 3 telephone events among its last 10 packets, numbered 42 back", G729, moved(
                events, *[(i, 0, 0.0, -42) for i, s in enumerate(events) if s.pt == G729.pt][-10:]), 20.0, whole),
            # Four packets at 5 s and one at 10 s numbered 32768 on, and one
            # at 6 s stamped 0.46 s back: the packets of the call in place
            # between 5 and 10 s stay in it, and do not fill the numbers the
            # five leave missing.
            ("G.729, 5 packets numbered 32768 on, 4 at 5 s and 1 at 10 s, one at 6 s stamped 0.46 s back", G729,
             moved(g729, *run_of(250, 4, numbers=32768), (500, 0, 0.0, 32768), (300, -3683, 0.0)), 20.0, whole),
            # The same with 5 packets at 0.1 s and one at 15 s: most of the
            # call's packets arrived in the time of those six, but the call
            # has more packets and stays where it is.
            ("G.729, 6 packets numbered 32768 on, 5 at 0.1 s and 1 at 15 s", G729,
             moved(g729, *run_of(5, 5, numbers=32768), (750, 0, 0.0, 32768)), 20.0, whole),
            # Twelve, a line's worth, with its first record 0.4 s before the
            # call's: most of them arrived in the call's time, and go there.
            ("G.729, 12 packets numbered 32768 on at 0.2 s, the first captured 0.4 s early", G729,
             in_arrival_order(moved(g729, (10, 0, -0.4, 32768), *run_of(11, 11, numbers=32768))), 20.0, whole),
            # A numbering of 15, a line's worth, goes where the timestamp and
            # arrival time of each find a number missing: here those of the
            # packets around it lie as far.
            ("G.729, 15 packets at 10 s numbered 32768 on, they and 15 around them captured 3000 s late", G729,
             moved(g729, *run_of(490, 30, seconds=3000.0), *run_of(495, 15, numbers=32768)), 20.0, whole),
            ("G.729 transfer at 15 s, records 714 to 735 captured 3000 s early, 19 from 713 numbered each its own "
             "way", G729, early, 30.0, None),
            # Packet 501 numbered and stamped 20 packets past the call's end,
            # packet 301's timestamp and arrival time moved together 7 or 8
            # past it, its record filed last: a number missing no more than 7
            # beyond the packets in place is one to take. Filed where it came,
            # among records of other times, its arrival time tells nothing.
            ("G.729, packet 501 numbered and stamped 20 past the end, packet 301 stamped and captured 7 past it",
             G729, in_arrival_order(moved(g729, (500, 519 * 160, 0.0, 519), (300, 706 * 160, 706 * 0.02))),
             20.14, None),
            ("G.729, packet 501 numbered and stamped 20 past the end, packet 301 stamped and captured 8 past it",
             G729, in_arrival_order(moved(g729, (500, 519 * 160, 0.0, 519), (300, 707 * 160, 707 * 0.02))),
             20.0, whole),
            ("G.729, packet 501 numbered and stamped 20 past the end, packet 301 stamped and captured 7 past it, "
             "filed in place", G729, moved(g729, (500, 519 * 160, 0.0, 519), (300, 706 * 160, 706 * 0.02)), 20.02,
             None),
            # Every clock of 15 packets at 10 s moved alike, their records in
            # their place in the file: the file belies their times, and they
            # arrived where it puts them.
            ("G.729, 15 packets at 10 s numbered 5000 on, stamped and captured 3000 s late, filed in place", G729,
             moved(g729, *run_of(500, 15, 24000000, 3000.0, 5000)), 20.0, whole),
            # The same with the call's first 15: before the first record the
            # file bears out, they arrived with it, a numbering of their own
            # that takes its turn at the call's start, where one of them is
            # cut as sent while the call sent; no pause of 3000 s.
            ("G.729, the first 15 packets numbered 5000 on, stamped and captured 3000 s late, filed in place", G729,
             moved(g729, *run_of(0, 15, 24000000, 3000.0, 5000)), 19.98, None),
            # The call's last 15, stamped and captured 3000 s early: after the
            # last record the file bears out, they arrived with it, and are
            # left out as sent while the call sent; no pause of 3000 s.
            ("G.729, the last 15 packets numbered 5000 on, stamped and captured 3000 s early, filed in place", G729,
             moved(g729, *run_of(985, 15, -24000000, -3000.0, 5000)), 19.7, None),
            # So do those of a numbering most of whose records the file
            # belies: 23 packets at 10 s numbered 32768 on, the last 12 of
            # them stamped and captured 3000 s late. Of 24, the file bears
            # out half, and their clocks agree on a pause of 3000 s; but the
            # records the file belies tell no level.
            ("G.729, 23 packets at 10 s numbered 32768 on, the last 12 stamped and captured 3000 s late, filed in "
             "place", G729, moved(g729, *run_of(500, 23, numbers=32768), *run_of(511, 12, 24000000, 3000.0)),
             20.0, whole),
            ("G.729, 24 packets at 10 s numbered 32768 on, the last 12 stamped and captured 3000 s late, filed in "
             "place", G729, moved(g729, *run_of(500, 24, numbers=32768), *run_of(512, 12, 24000000, 3000.0)),
             20.0, None),
            # 13 packets numbered 32768 on across a 4 s pause, the 9 before
            # it stamped and captured 3000 s late: once the 4 after it are
            # renumbered, the 9 keep the times the file gives them.
            ("G.729 with a 4 s pause at 10 s, 13 packets from 9.82 s numbered 32768 on, the first 9 stamped and "
             "captured 3000 s late, filed in place", G729, moved(sent_as(held, G729.pt, start=START), *run_of(
                 491, 13, numbers=32768), *run_of(491, 9, 24000000, 3000.0)), media_seconds(held),
             written(held, G729_STEP)),
            # Unless its last packet carries on one of another numbering that
            # the file bears out: within a line's worth of numbers, 2 s of
            # timestamps, and 0.1 s of arrival time off where that timestamp
            # puts it. The call's first records, which arrive after the 8
            # records 3000 s back and so open a numbering of their own, keep
            # their times.
            *[("G.729, record 1 %s, 2 to 9 3000 s back in both clocks, 367 to 376 captured 96 s early" % name, G729,
               sent, seconds, None) for name, sent, seconds in (
                ("in place", first_apart(), 20.0),
                ("0.08 s late", first_apart(late=0.08), 20.0), ("0.12 s late", first_apart(late=0.12), 24.98),
                ("and 10 lost", first_apart(lost=1), 20.0), ("and 10 and 11 lost", first_apart(lost=2), 24.96),
                ("and a 1.7 s pause after 9", first_apart(pause=1.7), 21.7),
                ("and a 1.9 s pause after 9", first_apart(pause=1.9), 24.98))],
            ("G.729, records 1 to 3 in place, 4 to 11 3000 s back in both clocks, 367 to 376 captured 96 s early",
             G729, first_apart(true=3), 20.0, None),
            # Every clock of 7 packets at 2 s and 5 at 12 s moved alike: two
            # numberings of their own, far from the call, with no line. Their
            # timestamps and arrival times agree on 10 s between them, but no
            # pause is written between two such; their numbers are lost in
            # the call.
            ("G.729, 7 packets at 2 s and 5 at 12 s numbered 20000 and 40000 on, stamped half the clock around "
             "and captured 3000 s early", G729, in_arrival_order(moved(
                 g729, *run_of(100, 7, 1 << 31, -3000.0, 20000), *run_of(600, 5, 1 << 31, -3000.0, 40000))),
             (20.24, ONE_PACKET), None),
            # Placed by its number: a step on from the packet before, not
            # halfway through the pause.
            ("GSM, the packet before a 1 s pause stamped half the clock around", GSM,
             moved(paused, (39, 1 << 31, 0.0)), media_seconds(items), written(items, 160)),
        ]
        for name, sample, sent, seconds, payloads in cases:
            with self.subTest(name):
                self.check(sent, sample, seconds, payloads)
        # Where the clock is not known, no timestamp carries a packet on.
        with self.subTest("a dynamic type stamped at 50 kHz, record 1 in place, 2 to 9 3000 s back in both clocks, "
                          "367 to 376 captured 96 s early"):
            unknown = [(bytes([k % 256]) * 30, 1000) for k in range(1000)]
            run = self.run_tool(capture_of(moved(sent_as(unknown, 97, clock=50000, start=START), *run_of(
                1, 8, -3000 * 50000, -3000), *run_of(366, 10, seconds=-96))))
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(self.dump, "rb") as f:
                self.assertEqual(groups(f.read()), [p for p, _ in unknown])

    def test_numbers_missing_that_neither_other_clock_shows_are_no_loss(self):
        # Speex through a network that delays packets by up to 100 ms, its
        # first 43 records numbered 42 back: where packets reordered around
        # the numbers missing step the timestamps back, the arrival times
        # show no loss either, and none is written.
        for seed in (1, 3, 4, 5):
            with self.subTest("Speex, the first 43 records numbered 42 back", seed=seed):
                sent, _ = spoken(random.Random(seed), read_sample(SPEEX), SPEEX.pt, 8000, [("talk", 10)], 0.1)
                _, payloads = self.run_quietly(capture_of(moved(sent, *run_of(0, 43, numbers=-42))))
                self.assertEqual(len([p for p in payloads if p is not None]), 500)
                self.assertAlmostEqual(0.02 * len(payloads), 10.0, delta=0.1)
        # Where no arrival time tells the clock (every record captured at one
        # time), the numbers alone count the loss.
        with self.subTest("a dynamic type, every record captured at one time, 2 lost where its timestamps step back"):
            sent = [s._replace(time=START) for s in sent_as([(bytes([k]) * 30, 1000) for k in range(40)], 97)]
            _, payloads = self.run_quietly(capture_of(sent[:20] + [
                s._replace(ts=(s.ts - 3000) & 0xFFFFFFFF) for s in sent[22:]]))
            self.assertEqual(payloads, [s.payload for s in sent[:20]] + [None] * 2 + [s.payload for s in sent[22:]])

    def test_a_numbering_ends_a_stream_only_where_its_packets_arrive_last(self):
        # Speex through a network that delays packets by up to 40 or 100 ms
        # and loses 2 %: 5 s, a 10 s hold whose timestamps stop, 5 s. The 58
        # records from the 196th, 3 of them after the hold, numbered and
        # stamped 12175 on: a numbering of their own, whose last 3 arrive
        # after the hold. The stream's packets come after them, so those 3
        # are no stream's end that may yet come back: the hold stays.
        for seed in range(6):
            with self.subTest(seed=seed):
                sent, _ = spoken(random.Random(seed), read_sample(SPEEX), SPEEX.pt, 8000,
                                 [("talk", 5), ("hold", 10), ("talk", 5)], 0.04 + 0.06 * (seed % 2), 0.02)
                status, payloads = self.run_quietly(capture_of(moved(sent, *run_of(195, 58, 12175 * 160, 0.0, 12175))))
                self.assertAlmostEqual(0.02 * len(payloads), 20.0, delta=0.1)

    def test_a_run_that_lies_in_two_clocks_near_a_stream_end_leaves_its_holds(self):
        # Through a network that delays packets by up to 40 ms: a 6 s hold
        # whose timestamps stop, its first 30 records from 10 before it
        # numbered 300 on and stamped 6 s on, beyond the stream's end: their
        # last 20 arrive at the level before the hold, but before the packets
        # numbered before them ended, too few to give a level. The lines
        # before do not come back to them, and the hold stays.
        gsm = gsm_payloads(600)
        held, heard = spoken(random.Random(3), gsm, GSM.pt, 8000, [("talk", 5), ("hold", 6), ("talk", 5)], 0.04,
                             start=START)
        _, payloads = self.run_quietly(capture_of(moved(held, *run_of(240, 30, 48000, 0.0, 300))))
        self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), heard[-1][1] + 0.02, delta=0.5)
        # 45 records after the hold 57 s on in both clocks, and the arrival
        # times of 9 or 10 after them lying each its own way, 35 true ones
        # after those: the packets beyond the run come back to the level
        # before it, as the most that give a level at their end show where
        # their first line's worth does not. The run is placed by its numbers.
        for lying in (9, 10):
            with self.subTest(lying=lying):
                _, payloads = self.run_quietly(capture_of(moved(held, *run_of(420, 45, 459651, 57.456), *[
                    (465 + k, 0, d) for k, d in enumerate((22.9, -15.7, -3000, 0.92, 3000, -3000, -2.66, 17.7, -4.65,
                                                           -2.34)[:lying])])))
                self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), heard[-1][1] + 0.02, delta=0.05)
        # The same with 80 records and the next 24 captured 40 s late: 24 of
        # the 50 that give the level lie, and the run is placed as before;
        # with 26 of them, the level is theirs, and the run stands 57 s on.
        for lying, seconds in ((24, heard[-1][1] + 0.02), (26, heard[-1][1] + 57.48)):
            with self.subTest(lying=lying):
                _, payloads = self.run_quietly(capture_of(moved(held, *run_of(364, 80, 459651, 57.456),
                                                                *run_of(444, lying, 0, 40.0))))
                self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), seconds, delta=0.05)
        # 40 records from 10 before the hold numbered 300 back and stamped 6 s
        # back, before the stream's first packet: the 10 before the hold arrive
        # after the packets numbered after them, fewer than give a level, and
        # open no line; those after it find their numbers missing by their
        # arrival times, a few a packet or so off, and the hold stays.
        _, payloads = self.run_quietly(capture_of(moved(held, *run_of(240, 40, -48000, 0.0, -300))))
        self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), heard[-1][1] + 0.02, delta=1.0)
        # The same with more records: those after the hold, 50 or more, give
        # a level, but while fewer than the 260 - count numbered before them,
        # they are still no line, and the hold stays, the run beyond the end;
        # with 135, 125 against 125, the lines before come back to them, and
        # the hold is undone.
        for count, seconds in ((59, 16.92), (60, 16.94), (134, 18.42), (135, 13.5)):
            with self.subTest(count=count):
                _, payloads = self.run_quietly(capture_of(moved(held, *run_of(240, count, 48000, 0.0, 300))))
                self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), seconds, delta=0.05)
        # 4 s of music from another address in a hold of A: 35 of A's last
        # records moved 3.34 s on in record time and timestamp, 18 after
        # them. Those 18 come back to where the packets facing them arrive
        # against their numbers, the level after the hold: the 35 are placed
        # by their numbers.
        music, played = spoken(random.Random(4), gsm, GSM.pt, 8000, [("talk", 4), ("hold", 0.5), ("music", 4),
                                                                    ("hold", 0.5), ("talk", 4)], 0.04, start=START)
        _, payloads = self.run_quietly(capture_of(moved(music, *run_of(547, 35, 26750, 3.3437))))
        self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), played[-1][1] + 0.02, delta=0.1)

    def test_steps_of_packets_placed_by_their_numbers_tell_no_duration(self):
        # A 10 s hold whose timestamps stop, and 61 records around its start,
        # all but one lying each its own way in record time and timestamp:
        # one by a tenth of a second, which keeps it in the chain, the others
        # by 3000 s either way. Those between it and the true one before it
        # are placed by their numbers, a share of the way each: steps the
        # placing gave, which tell nothing of how long a packet lasts, and
        # the hold lasts its 10 s.
        held, heard = spoken(random.Random(5), read_sample(SPEEX), SPEEX.pt, 8000,
                             [("talk", 5), ("hold", 10), ("talk", 5)], 0.1, start=START)
        run = sorted(range(len(held)), key=lambda k: held[k].seq)[220:281]
        lies = [(k, 0, 0.0) if n == 5 else (k, -871, -871 / 8000) if n == 55 else
                (k, (-1) ** n * 3000 * 8000, (-1) ** n * 3000.0) for n, k in enumerate(run)]
        _, payloads = self.run_quietly(capture_of(moved(held, *lies)))
        self.assertAlmostEqual(0.02 * len(payloads), heard[-1][1] + 0.02, delta=0.1)

    def test_a_run_the_packets_facing_it_come_back_from_is_placed_by_its_numbers(self):
        # G.729 with a restart after 0.5 s (found by fuzzing): records 3 and 6
        # to 15 moved 8.54 s back in record time and timestamp, and 21 records
        # near the restart renumbered and restamped each its own way, 4 of
        # them 300 packets back, to before the numbering's first. Those and
        # records 0 to 2 make one run out of the chain before the lying run,
        # which arrives at no one level against its numbers; records 0 to 2,
        # which face the lying run, arrive at the level of the packets after
        # it. The lying run is placed by its numbers: no 8.54 s pause.
        g729 = g729_call(12)
        restart = g729[:300] + restarted(g729[300:], seq=20000, ts=0x40000000, time=0.5)
        lies = [(k, -68336, -8.542) for k in [3] + list(range(6, 16))] + [
            (213 + k, 160 * n, 0.0, n) for k, n in enumerate((15, 300, 300, 300, 25, -19056, -3412, 300, -12805, 300, -300,
                                                              17113, 300, -300, 2104, 10785, 27094, -300, 22668, -25612, -300))]
        _, payloads = self.run_quietly(capture_of(moved(restart, *lies)))
        self.assertAlmostEqual(dump_seconds(payloads, 10, 0.01), 12.5, delta=0.1)

    def test_timestamps_that_come_back_to_the_level_they_left_beside_a_hold_are_an_excursion(self):
        # A 6 s hold whose timestamps stop, and 29 records from 10 before it
        # moved 3000 s back in record time and timestamp (found by fuzzing).
        # Filed among records of their time, their record times lie, so only
        # their timestamps leave the level. After the hold they come back to
        # the level they left, though the arrival times, shifted by the hold,
        # come back to none: an excursion, not the sender's clock set back.
        # Back to within 2 steps they come back; 3 steps off, they do not,
        # and the call lasts as long as its arrival times let it (their span,
        # 5 s and 1 % more): the run's records, given the times their places
        # in the file put them at, tell no time of their own.
        gsm = gsm_payloads(600)
        held, heard = spoken(random.Random(3), gsm, GSM.pt, 8000, [("talk", 5), ("hold", 6), ("talk", 5)], 0.04,
                             start=START)
        after = sorted(range(len(held)), key=lambda k: held[k].seq)[269:]
        for steps, seconds in ((0, 16.0), (2, 16.0), (3, 21.48)):
            with self.subTest(steps=steps):
                _, payloads = self.run_quietly(capture_of(moved(held, *run_of(240, 29, -24000000, -3000.0), *[
                    (k, steps * 160, 0.0) for k in after])))
                self.assertAlmostEqual(dump_seconds(payloads, 33, 0.02), seconds, delta=0.1)

    def test_records_filed_among_another_streams_of_other_times_tell_no_level(self):
        # A consultation, the second sender's last 62 records captured 67 s
        # late (or 67 s early) but filed where they came, before the first
        # sender's return: the file of every stream's records belies their
        # times, so they tell no level, and no hold is written at the second
        # sender's end. Records after a step of the capture's clock lie
        # beyond every record the file bears out, and tell theirs (the
        # capture's clock tests).
        for seed, late in ((1, 67.0), (2, -67.0)):
            with self.subTest(late=late):
                sent, heard = spoken(random.Random(seed), read_sample(SPEEX), SPEEX.pt, 8000,
                                     [("talk", 8), ("music", 12), ("talk", 9.4)], 0.04)
                last = [k for k, s in enumerate(sent) if s.ssrc != sent[0].ssrc][-62:]
                status, payloads = self.run_quietly(capture_of(
                    [s._replace(time=s.time + late) if k in last else s for k, s in enumerate(sent)]))
                self.assertAlmostEqual(0.02 * len(payloads), heard[-1][1] + 0.02, delta=0.1)

    def test_copies_and_file_order_change_nothing(self):
        g729 = g729_call(20)
        gsm = sent_as(gsm_items(gsm_payloads(1000)), GSM.pt, start=START)
        frames = [addressed(rtp_of(s), s.source, s.destination) for s in g729]
        # Two captures of the call merged: every packet on two interfaces,
        # a few microseconds apart.
        twice = [[(n, s.time + n * 3e-6, f) for s, f in zip(g729, frames)] for n in (0, 1)]
        alternating = [p for second in range(21) for side in twice for p in side
                       if second <= p[1] - g729[0].time < second + 1]

        def merged(packets):
            return pcapng([("<", [(ETHERNET, None), (ETHERNET, None)], packets)])
        # A consultation whose two senders were captured on two interfaces,
        # the captures merged one after the other: each stream's records
        # tell their own times.
        consult = [s._replace(ssrc=B, source=("127.0.0.1", 40010)) if 250 <= k < 500 else s
                   for k, s in enumerate(g729)]
        by_sender = sorted(((s.ssrc == B, s.time, addressed(rtp_of(s), s.source, s.destination)) for s in consult),
                           key=lambda p: p[0])

        def run_moved(sent, start, to):
            rest = sent[:start] + sent[start + 5:]
            return rest[:to] + sent[start:start + 5] + rest[to:]

        # (name, sample, the plain capture's packets, the capture, texts)
        cases = [
            ("G.729, 20 records from 15 s copied to the file's start", G729, g729,
             capture_of(g729[750:770] + g729), ()),
            ("GSM, 60 records from 15 s copied to the file's start", GSM, gsm, capture_of(gsm[750:810] + gsm),
             ((", 0 lost in the network", 1), ("fill pauses", 0))),
            ("G.729, two captures merged one after the other", G729, g729, merged(twice[0] + twice[1]), ()),
            ("G.729, two captures merged in 1 s chunks", G729, g729, merged(alternating), ()),
            ("G.729 consultation, the two senders' captures merged one after the other", G729, consult,
             merged([(int(b), t, f) for b, t, f in by_sender]), ()),
        ]
        # Records of packets the network held, one written 1 ms before the
        # record ahead of it, as a capture on several processors may.
        late = in_arrival_order(moved(g729, *run_of(300, 125, seconds=2.5)))
        at = next(k for k, s in enumerate(late) if s.seq == g729[360].seq)
        cases.append(("G.729, 125 packets 2.5 s late, one record 1 ms out of time order", G729, late,
                      capture_of(late[:at] + [late[at]._replace(time=late[at - 1].time - 0.001)] + late[at + 1:]),
                      (("pcap_to_dump:", 0),)))
        # A copy of a packet in a block without a time, stamped 1 s back and
        # filed 8 records early: a numbering of its own that no time judges.
        odd = g729[405]._replace(ts=(g729[405].ts - 8000) & 0xFFFFFFFF)
        untimed = [(0, s.time, f) for s, f in zip(g729, frames)]
        untimed.insert(398, (None, None, addressed(rtp_of(odd), odd.source, odd.destination)))
        cases.append(("G.729, a copy of record 406 stamped 1 s back in a block without a time, filed before record 399",
                      G729, g729, merged(untimed), (("out of place dropped", 1),)))
        for start, to in ((500, 0), (500, 995), (500, 300), (300, 700)):
            cases.append(("G.729, records %d to %d moved to %d in the file" % (start + 1, start + 5, to + 1),
                          G729, g729, capture_of(run_moved(g729, start, to)), ()))
        for name, sample, plain, capture, texts in cases:
            with self.subTest(name):
                expected = self.check(plain, sample, 20.0)
                self.assertEqual(self.check(plain, sample, 20.0, texts=texts, capture=capture), expected)

    def test_the_file_order_tells_which_record_times_lie(self):
        # A capture writes each record as it comes: the longest run of
        # records in file order whose times do not fall, counting only those
        # within 0.1 s of a record beside them (all, where none is), tells
        # their times, and so does a record within 0.1 s of that run's either
        # side of it. A record a day early near the file's end belies none
        # before it; lone records whose times rise belie none of the first.
        even = g729_call(2, jittered=False)

        def lone(gap):
            return moved(even, *[(3 + k, 0, d, 0) for k, d in enumerate((-50, -50 + gap, DAY, -40, -40 + gap, -DAY,
                                                                          3000))])
        cases = [
            ("a run 3000 s early, records 0.07 s and 0.25 s early, one a day early",
             moved(g729_call(2), *run_of(50, 5, seconds=-3000.0), (30, 0, -0.07), (70, 0, -0.25), (90, 0, -DAY)),
             [50, 51, 52, 53, 54, 70, 90]),
            ("records 4 to 10 lie, four of them rising in pairs 0.08 s apart", lone(0.06), [0, 1, 2, 5, 8, 9]),
            ("records 4 to 10 lie, four of them rising in pairs 0.12 s apart", lone(0.1), list(range(3, 10))),
            ("packets 0.5 s apart, one a day early", moved(g729_call(20)[::25], (20, 0, -DAY, 0)), [20]),
        ]
        for name, sent, lying in cases:
            with self.subTest(name):
                packets = [Packet(k, s.time, s.source, s.destination, s.pt, s.seq, s.ts, s.ssrc, False, s.payload)
                           for k, s in enumerate(sent)]
                filed = Filed(packets)
                self.assertEqual([k for k, p in enumerate(packets) if not filed.tells(p)], lying)

    def test_lying_runs_never_make_a_call_much_longer_or_shorter(self):
        # Short calls whose records are changed at random (the same changes
        # every run), one to three times: runs of 1 to 32 records whose
        # arrival times, sequence numbers or timestamps lie, or two of them
        # together (record time and timestamp, sequence number and timestamp,
        # moved as far), alike or each its own way; runs moved or copied
        # elsewhere in the file, or cut. The call keeps its length within a
        # second: no shorter where records were cut, nor longer where two
        # clocks moved together on a run beyond which its numbering has no
        # packet, which looks like a real pause.
        gsm = gsm_payloads(600)
        items = gsm_items(gsm[:150]) + [(PAUSE, 8000)] + gsm_items(gsm[150:300]) + [(PAUSE, 12000)] + \
            gsm_items(gsm[300:450]) + [(PAUSE, 4000)] + gsm_items(gsm[450:])
        with_digits = with_events(sent_as(items, GSM.pt, start=START), 8, 4.0)
        g729 = g729_call(12)
        restart = g729[:300] + restarted(g729[300:], seq=20000, ts=0x40000000, time=0.5)
        transfer = g729[:300] + [s._replace(ssrc=B, source=("127.0.0.1", 40010), seq=(s.seq + 9000) & 0xFFFF,
                                            ts=(s.ts + 0x10000000) & 0xFFFFFFFF, time=s.time + 0.3) for s in g729[300:]]
        # (name, packets, seconds, frame bytes, frame seconds, timestamp units a packet, where numberings start)
        calls = [("GSM with pauses and digits", with_digits, media_seconds(items), 33, 0.02, 160, [0]),
                 ("G.729 with a restart after 0.5 s", restart, 12.5, 10, 0.01, 160, [0, 300]),
                 ("G.729 transfer after 0.3 s", transfer, 12.3, 10, 0.01, 160, [0, 300])]
        self.check_lying_runs(calls, 600, 32, 2024)

    def test_lying_runs_beside_holds_never_make_a_call_much_longer_or_shorter(self):
        # The same beside holds that only the arrival times show, through a
        # network that delays packets by up to 40 ms and loses 1 %: a hold
        # whose timestamps stop, and one with music from another address
        # while they stop; runs of up to 64 records. Packets of a two-clock
        # run that lie beyond every other of their numbering stand as its end.
        # The captures listed still come out more than a second off:
        # 85: A's last 24 before the hold and the music's first 8 moved 5 s
        #     on in both clocks, as if A paused with its timestamps running;
        # 288: 25 records from A's 4th stamped and captured 3000 s early: the
        #     file holds A's first 3 before them with later times, and of the
        #     two it takes the longer run for the one that tells its time;
        # 358: 63 records captured 1.79 s late, 59 after them before the hold:
        #     the file bears out the longer run, and the 59 give no level;
        # 486: 51 records from A's 4th captured 70 s early: as many as give a
        #     level, they stand as the call's start.
        gsm = gsm_payloads(1000)
        calls = []
        for name, parts in (("GSM, a 6 s hold whose timestamps stop", [("talk", 5), ("hold", 6), ("talk", 5)]),
                            ("GSM, a hold with 3 s of music from another address",
                             [("talk", 5), ("hold", 1.5), ("music", 3), ("hold", 1.5), ("talk", 5)])):
            sent, _ = spoken(random.Random(len(calls)), gsm, GSM.pt, 8000, parts, 0.04, 0.01, start=START)
            calls.append((name, sent, sum(seconds for _, seconds in parts), 33, 0.02, 160, None))
        self.check_lying_runs(calls, 1000, 64, 2027, part=True, known={85, 288, 358, 486})

    def check_lying_runs(self, calls, captures, longest, seed, part=False, known=()):
        """Each of `captures` captures of one of the calls changed at random,
        with runs of up to `longest` records, must keep its length within a
        second, as the tests above say, but those `known` to fail, which must.
        A call's numberings start at the packets `starts` lists, or at each
        SSRC's lowest number where it is None. With `part`, a two-clock run
        is beyond its numbering's end where some of its packets are."""
        rng = random.Random(seed)

        def lie(kind, step):
            sign = rng.choice((-1, 1))
            seconds = sign * rng.choice((rng.uniform(0.05, 5), rng.uniform(5, 100), 3000, DAY))
            if kind == "time":
                return {"time": seconds}
            if kind == "seq":
                return {"seq": rng.choice((sign * rng.randint(1, 32), sign * 300, 32768, rng.randrange(65536)))}
            if kind == "ts":
                return {"ts": rng.choice((sign * step * rng.randint(1, 50), sign * round(8000 * rng.uniform(1, 3600)),
                                          1 << 31, rng.randrange(1 << 32)))}
            if kind == "time+ts":
                return {"time": seconds, "ts": round(seconds * 8000)}
            numbers = sign * rng.choice((rng.randint(1, 32), 300, rng.randint(1000, 30000)))
            return {"seq": numbers, "ts": numbers * step}

        def beyond(sent, run, first, renumbered):
            """Whether no other packet of each of the run's numberings (with
            `part`, of one of them), numbered as sent, lies beyond the run's
            (some of the run's) in number order, at either end; `first` gives
            each packet's numbering by its first number."""
            ends = []
            for base in {first[id(r)] for r in run}:
                own = {(s.seq - base) & 0xFFFF for s in run if first[id(s)] == base}
                others = [x for x in ((s.seq - base) & 0xFFFF for s in sent
                                      if first[id(s)] == base and id(s) not in renumbered) if x not in own]
                ends.append(not others or (min(own) < min(others) or max(own) > max(others) if part else
                                           not min(own) < max(others) or not max(own) > min(others)))
            return any(ends) if part else all(ends)

        failures = []
        for capture in range(captures):
            name, sent, seconds, frame_bytes, frame_seconds, step, starts = calls[capture % len(calls)]
            if starts is None:
                lowest = {ssrc: min(s.seq for s in sent if s.ssrc == ssrc) for ssrc in {s.ssrc for s in sent}}
                first = {id(s): lowest[s.ssrc] for s in sent}
            else:
                first = {id(s): sent[max(a for a in starts if a <= k)].seq for k, s in enumerate(sent)}
            sent, changes, cut, at_end, renumbered = list(sent), [], False, False, set()
            for _ in range(rng.choice((1, 1, 2, 3))):
                at, count = rng.randrange(len(sent)), rng.randint(1, longest)
                kind = rng.choice(("time", "seq", "ts", "time+ts", "seq+ts", "move", "copy", "cut"))
                run = sent[at:at + count]
                if kind in ("move", "copy", "cut"):
                    rest = sent if kind == "copy" else sent[:at] + sent[at + len(run):]
                    to = rng.randrange(len(rest) + 1)
                    sent = rest if kind == "cut" else rest[:to] + run + rest[to:]
                    cut = cut or kind == "cut"
                    changes.append("%s records %d-%d to %d" % (kind, at, at + len(run) - 1, to))
                    continue
                alike = rng.random() < 0.5
                for k in range(at, at + len(run)):
                    if k == at or not alike:
                        by = lie(kind, step)
                    s = sent[k]
                    sent[k] = s._replace(time=s.time + by.get("time", 0), seq=(s.seq + by.get("seq", 0)) & 0xFFFF,
                                         ts=(s.ts + by.get("ts", 0)) & 0xFFFFFFFF)
                    renumbered |= {id(sent[k])} if "seq" in by or id(s) in renumbered else set()
                    first[id(sent[k])] = first[id(s)]
                    changes.append("record %d %s" % (k, by))
                at_end = at_end or "+" in kind and beyond(sent, sent[at:at + len(run)], first, renumbered)
            status, payloads = self.run_quietly(capture_of(sent))
            if status != 0:
                failures.append((capture, name, "exit status %d" % status, changes))
                continue
            got = dump_seconds(payloads, frame_bytes, frame_seconds)
            if (got > seconds + 1.0 and not at_end or got < seconds - 1.0 and not cut) != (capture in known):
                failures.append((capture, name, "%.2f s, not %.2f s" % (got, seconds), changes))
        self.assertEqual(failures, [], "\n" + "\n".join(map(str, failures)))

if __name__ == "__main__":
    unittest.main()
