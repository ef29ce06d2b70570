#!/usr/bin/env python3
"""tools/pcap_to_dump.py on calls as phones send them, checked through the
real voipconv for the call's length: packet times that change, silence
descriptors closing talkspurts, markers that mark every packet, timestamps
that wander, telephone events in pauses and during speech, restarts of the
numbering, steps of the capture's clock, and a pause of days."""

import os
import random
import subprocess
import sys
import unittest

from tool_harness import (GSM, G729, LOST, OPUS, PAUSE, ROOT, TOOL, Sample, ToolTest, capture_of, groups, spoken,
                          gsm_items, media_seconds, read_sample, sent_as, shifted)


OPUS_20MS = 960  # at Opus's 48 kHz RTP clock
# Speex at 8 kHz, one 38-byte frame a packet, on a dynamic payload type; and
# G.722, which the tool writes as plain codec bytes, one byte for each 1/8000 s.
SPEEX = Sample("speex", "speex", 8000, 160, 0.020, 97)
G722 = Sample("g722-64000", "g722", 64000, 160, 0.020, 9)
G722_SILENCE = b"\xff"  # the code the tool writes for G.722's lost stretches


def payloads_of(sample, count):
    """`count` 20 ms payloads of a sample, the sample over again as needed."""
    if sample is G722:
        with open(os.path.join(ROOT, "samples", "g722-64000.raw"), "rb") as f:
            data = f.read()
        payloads = [data[i:i + 160] for i in range(0, len(data), 160)]
    else:
        payloads = read_sample(sample)
    return (payloads * (count // len(payloads) + 1))[:count]


def as_written(sample, items):
    """What the dump holds for `sent_as` items of 20 ms payloads, each lost
    packet written as one: the payloads, None for a lost one, or for G.722
    the codec bytes, a lost packet's as silence."""
    if sample is G722:
        return b"".join(G722_SILENCE * 160 if payload is LOST else payload for payload, _ in items)
    return [None if payload is LOST else payload for payload, _ in items]


def wandering(sent, rng, clock, most=0.005):
    """The packets of a sender that stamps them from its clock: each
    timestamp, and the moment it is sent, up to `most` seconds either side
    of its place."""
    out = []
    for s in sent:
        off = rng.uniform(-most, most)
        out.append(s._replace(ts=(s.ts + round(off * clock)) & 0xFFFFFFFF, time=s.time + off))
    return out


def opus_60ms(packets):
    """Three single-frame Opus packets of one configuration as one 60 ms
    packet: a code 3 packet of three frames of their own sizes."""
    assert len({p[0] for p in packets}) == 1 and packets[0][0] & 3 == 0
    sizes = [len(p) - 1 for p in packets]
    assert all(n < 252 for n in sizes)
    return bytes([packets[0][0] | 3, 0x80 | len(packets)]) + bytes(sizes[:-1]) + \
        b"".join(p[1:] for p in packets)


def opus_items(packets, change_at, first=1, then=3):
    """Opus packets of `first` 20 ms frames up to packet `change_at`, of
    `then` frames after it."""
    out = []
    for start, stop, frames in ((0, change_at, first), (change_at, len(packets), then)):
        for i in range(start, stop - frames + 1, frames):
            group = packets[i:i + frames]
            out.append((group[0] if frames == 1 else opus_60ms(group), OPUS_20MS * frames))
    return out


def g729_talkspurts(frames, pauses):
    """G.729 in 20 ms packets with silence suppression: each talkspurt's last
    packet holds two frames and a silence descriptor (the descriptor counts
    as a frame), the pause after it is not sent but for `sid_updates`
    descriptors alone. `pauses` are (frames of speech, pause in 30 ms steps,
    descriptor updates in the pause)."""
    sid = b"\x5a\x3c"
    out, at = [], 0
    for speech, pause, sid_updates in pauses:
        spurt = frames[at:at + speech]
        at += speech
        for i in range(0, len(spurt) - 2, 2):
            out.append((spurt[i] + spurt[i + 1], 160))
        out.append((spurt[-2] + spurt[-1] + sid, 240))
        for _ in range(sid_updates):
            # An update alone lasts as long as the packet before it.
            out += [(PAUSE, 240 * (pause // (sid_updates + 1))), (sid, 240)]
            pause -= pause // (sid_updates + 1) + 1
        out.append((PAUSE, 240 * pause))
    return out[:-1]


def gsm_seconds(payloads):
    """How long a GSM dump lasts: 20 ms a frame, and a lost packet."""
    return sum(0.02 * (len(p) // 33 if p else 1) for p in payloads)


def with_events(sent, events, start, every=0.05):
    """The packets with RFC 4733 events sent among them from `start` seconds
    after the first, `every` seconds apart, all numbered in the order they
    are sent. An event packet carries the timestamp its digit started at."""
    first = sent[0]
    ts = first.ts + round(start * 8000)
    digit = [first._replace(pt=101, marker=i == 0, ts=ts & 0xFFFFFFFF, time=first.time + start + i * every,
                            payload=bytes([5, 0x8A if i >= events - 3 else 0x0A]) +
                            (80 * (i + 1)).to_bytes(2, "big"))
             for i in range(events)]
    merged = sorted(sent + digit, key=lambda s: s.time)
    return [s._replace(seq=(first.seq + i) & 0xFFFF) for i, s in enumerate(merged)]


def moved(sent, *changes):
    """The packets with some changed: (index, timestamp units, seconds[,
    sequence numbers]) added to theirs."""
    out = list(sent)
    for i, units, seconds, *numbers in changes:
        out[i] = out[i]._replace(ts=(out[i].ts + units) & 0xFFFFFFFF, time=out[i].time + seconds,
                                 seq=(out[i].seq + sum(numbers)) & 0xFFFF)
    return out


def stalled(packets, seconds, pace=0.0):
    """The packets held back from `seconds` after the first was sent, then
    let through one every `pace` seconds until they are on time."""
    start = packets[0].time + seconds
    return [s._replace(time=max(s.time, start + i * pace)) for i, s in enumerate(packets)]


def late(sent, which, k, by):
    """The packets with the k-th of those `which` picks captured `by`
    packets later, at the arrival time of the one it then follows."""
    i = [j for j, s in enumerate(sent) if which(s)][k]
    out = sent[:i] + sent[i + 1:]
    out.insert(i + by, sent[i]._replace(time=out[i + by - 1].time))
    return out


def restarted(sent, seq=None, ts=None, time=0.0):
    """The packets renumbered from `seq` and stamped from `ts` (each left as it
    was when None), arriving `time` seconds later."""
    first = sent[0]
    return [s._replace(seq=(s.seq - first.seq + (first.seq if seq is None else seq)) & 0xFFFF,
                       ts=(s.ts - first.ts + (first.ts if ts is None else ts)) & 0xFFFFFFFF,
                       time=s.time + time) for s in sent]


class CallTime(ToolTest):
    def check_seconds(self, sent, sample, seconds, places=3, warning=None):
        """The tool's run on the packets, which must last `seconds` and warn
        of `warning` (of nothing where it is None; "" leaves it unchecked)."""
        run = self.run_tool(capture_of(sent))
        self.assertEqual(run.returncode, 0, run.stderr)
        if warning is None:
            self.assertEqual(run.stderr, "")
        else:
            self.assertIn(warning, run.stderr)
        self.assertAlmostEqual(self.seconds(sample), seconds, places=places)
        return run

    def test_packet_time_that_changes_keeps_the_calls_time(self):
        gsm, opus, g729 = read_sample(GSM), read_sample(OPUS), read_sample(G729)
        single, double = gsm_items(gsm[:76]), gsm_items(gsm[76:], 2)
        # (name, sample, items as sent, their clock)
        cases = [
            ("GSM, 20 then 40 ms", GSM, single + double, 8000),
            ("GSM, 40 then 20 ms", GSM, double + single, 8000),
            ("GSM, 20 then 40 ms, a 40 ms packet lost", GSM,
             single + double[:10] + [(LOST, 320)] + double[11:], 8000),
            ("GSM, 20 then 40 ms, the first 40 ms packet lost", GSM,
             single + [(LOST, 320)] + double[1:], 8000),
            ("GSM, 20 then 40 ms, the last 20 ms packet lost", GSM,
             single[:-1] + [(LOST, 160)] + double, 8000),
            ("Opus, 20 then 60 ms", OPUS, opus_items(opus, 75), 48000),
            ("Opus, 60 then 20 ms", OPUS, opus_items(opus, 75, 3, 1), 48000),
            ("Opus, 20 then 60 ms, a 60 ms packet lost", OPUS,
             opus_items(opus, 75)[:80] + [(LOST, 2880)] + opus_items(opus, 75)[81:], 48000),
            ("G.729, talkspurts ending in a silence descriptor", G729,
             g729_talkspurts(g729, [(40, 10, 0), (60, 24, 1), (40, 7, 0), (80, 33, 2), (80, 1, 0)]), 8000),
        ]
        for name, sample, items, clock in cases:
            with self.subTest(name):
                sent = sent_as(items, sample.pt, clock)
                self.check_seconds(sent, sample, media_seconds(items, clock))

    def written(self, sample):
        """The dump as `as_written` gives it: codec bytes for G.722, else its
        payloads."""
        with open(self.dump, "rb") as f:
            data = f.read()
        return data if sample is G722 else groups(data)

    def test_a_marker_on_every_packet_tells_no_talkspurt(self):
        # A sender that sets the marker on every packet, with silence
        # suppression: 20 s with pauses of 2 s and 2.5 s, which only the
        # steps of the timestamps across them show.
        for sample in (SPEEX, OPUS, G722):
            with self.subTest(sample.keyword):
                clock = 50 * sample.step
                speech = [(p, sample.step) for p in payloads_of(sample, 775)]
                items = speech[:300] + [(PAUSE, 2 * clock)] + speech[300:600] + [(PAUSE, 5 * clock // 2)] + \
                    speech[600:]
                sent = [s._replace(marker=True) for s in sent_as(items, sample.pt, clock)]
                run = self.check_seconds(sent, sample, 20.0, 2)
                self.assertIn("225 lost packets fill pauses in which nothing was sent", run.stdout)

    def test_markers_on_more_than_half_the_packets_tell_nothing(self):
        # Speex in talkspurts of ten packets with pauses of 0.5 s between, from
        # a sender that marks each talkspurt's first packet and every other
        # packet besides. A step across a pause comes back once in ten: where
        # the markers are believed it is no packet's duration; where they are
        # not, it is the duration of the packet before the pause, which
        # then fills it, and no pause is written.
        speex, items = payloads_of(SPEEX, 300), []
        for k in range(30):
            items += [(p, 160) for p in speex[10 * k:10 * k + 10]] + [(PAUSE, 4000)]
        items = items[:-1]
        half = [s._replace(marker=s.marker or i % 2 == 0) for i, s in enumerate(sent_as(items, SPEEX.pt))]
        one_more = half[:9] + [half[9]._replace(marker=True)] + half[10:]
        # (name, packets as captured, seconds, lost packets written for each pause)
        cases = [
            ("150 of 300 packets marked", half, media_seconds(items), 25),
            ("151 of 300 packets marked", one_more, 6.0, 0),
        ]
        for name, sent, seconds, pause in cases:
            with self.subTest(name):
                run = self.check_seconds(sent, SPEEX, seconds)
                self.assertEqual("%d lost packets fill pauses" % (29 * pause) in run.stdout, pause > 0, run.stdout)
                self.assertEqual(self.written(SPEEX), [p for k in range(30)
                                                       for p in [None] * pause * (k > 0) + speex[10 * k:10 * k + 10]])

    def test_timestamps_that_wander_keep_the_calls_time(self):
        # 20 s from a sender whose timestamps wander up to 5 ms around their
        # place, twelve packets lost in the network at scattered places; with
        # or without a pause of 2 s. Each lost packet is written as one, the
        # pause within half a packet.
        for sample in (G722, SPEEX, OPUS):
            for pause in (0, 2):
                with self.subTest(sample.keyword, pause=pause):
                    rng = random.Random(pause * 100 + sample.pt)
                    clock, count = 50 * sample.step, 1000 - 50 * pause
                    lost = set(rng.sample(range(10, count - 10), 12))
                    speech = [(LOST if i in lost else p, sample.step)
                              for i, p in enumerate(payloads_of(sample, count))]
                    at = count // 2
                    items = speech[:at] + [(PAUSE, pause * clock)] + speech[at:]
                    run = self.run_tool(capture_of(wandering(sent_as(items, sample.pt, clock), rng, clock)))
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertAlmostEqual(self.seconds(sample), 20.0, delta=0.03)
                    self.assertIn("12 lost in the network", run.stdout)
                    dump = self.written(sample)
                    head, tail = as_written(sample, speech[:at]), as_written(sample, speech[at:])
                    self.assertEqual(dump[:len(head)], head)
                    self.assertEqual(dump[len(dump) - len(tail):], tail)
                    written = dump[len(head):len(dump) - len(tail)]
                    self.assertFalse(set(written) - set(G722_SILENCE if sample is G722 else [None]))
                    # A 20 ms packet is 160 bytes of G.722, one count group else.
                    self.assertLessEqual(abs(len(written) / (160 if sample is G722 else 1) * 0.02 - pause), 0.01)

    def test_packets_placed_among_wandering_timestamps_last_the_usual_step(self):
        # 8 s of talk from a sender whose timestamps wander up to 5 ms around
        # their place, a pause of 1 s after every 2 s; 52 packets from 2.8 s
        # on stamped anywhere, each its own way, so that they are placed by
        # their numbers and tell no duration. The packets among them last the
        # usual step, not the mean of the few steps measured near them, and
        # the pause after them keeps its length.
        for sample in (SPEEX, OPUS):
            for seed in range(4):
                with self.subTest(sample.keyword, seed=seed):
                    rng = random.Random(seed)
                    clock = 50 * sample.step
                    items = [item for k, p in enumerate(payloads_of(sample, 400))
                             for item in ([(PAUSE, clock)] if k and k % 100 == 0 else []) + [(p, sample.step)]]
                    sent = wandering(sent_as(items, sample.pt, clock), rng, clock)
                    sent = [s._replace(ts=rng.randrange(1 << 32)) if 140 <= k < 192 else s for k, s in enumerate(sent)]
                    run = self.run_tool(capture_of(sent))
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertAlmostEqual(self.seconds(sample), 11.0, delta=0.021)

    def test_calls_sent_with_jitter_and_loss_keep_every_payload_in_place(self):
        # Speex at 8 and 16 kHz and Opus, sent through a network that delays
        # each packet by up to 40 or 100 ms, so that they overtake one
        # another, and loses 1 or 5 %: talk, a hold whose timestamps stop,
        # talk and a pause, music from another address inside a second hold.
        # Each clock is measured over the whole call, however far apart the
        # packets next to each other arrive, so every payload stays in place.
        parts = [("talk", 5), ("hold", 10), ("talk", 3), ("pause", 1.3), ("talk", 2), ("hold", 0.5),
                 ("music", 5), ("hold", 0.5), ("talk", 4)]
        for sample, clock in ((SPEEX, 8000), (SPEEX, 16000), (OPUS, 48000)):
            for jitter, loss, seed in ((0.04, 0.01, 1), (0.04, 0.05, 2), (0.1, 0.01, 3), (0.1, 0.05, 4)):
                with self.subTest(sample.keyword, clock=clock, jitter=jitter, loss=loss):
                    sent, heard = spoken(random.Random(seed), read_sample(sample), sample.pt, clock, parts, jitter, loss)
                    self.check_in_place(sent, heard, 0.1)

    def test_wandering_timestamps_keep_every_payload_in_place_over_many_pauses(self):
        # Three minutes from a sender that stamps each packet from its clock,
        # up to 5 ms either side of its place, pausing 0.5 to 3 s after every
        # 4 s of talk, through a network that delays packets by up to 40 ms
        # and loses 1 %: a packet lasts whole frames, as the converter plays
        # it, and the rounding and the wander are carried across the whole
        # call, so every payload stays within half a packet of its time.
        frames = read_sample(G729)
        g729 = [frames[i % len(frames)] + frames[(i + 1) % len(frames)] for i in range(0, len(frames), 2)]
        rng = random.Random(11)
        parts = [part for _ in range(30) for part in (("talk", 4), ("pause", 0.02 * rng.randint(25, 150)))]
        for name, payloads, pt, clock in (("g729", g729, 18, 8000), ("gsm", read_sample(GSM), 3, 8000),
                                          ("opus", read_sample(OPUS), 111, 48000)):
            with self.subTest(name):
                sent, heard = spoken(random.Random(pt), payloads, pt, clock, parts, 0.04, 0.01, 0.005)
                self.check_in_place(sent, heard, 0.01)

    def test_losses_among_wandering_timestamps_are_told_by_the_numbers(self):
        # Four seconds of G.722, packet 150 (from 0) lost. The first packets
        # are stamped in place, the rest 1 to 4.5 ms either side of their
        # place, by turns ahead and behind, so that no step of theirs is one
        # packet; but the packets each side of the loss, and the last, are in
        # place. Where at least half the steps are of one packet the
        # timestamps tell the loss; where fewer are, the sequence numbers,
        # unless the timestamps lie more than a packet from them.
        packets = payloads_of(G722, 201)
        rng = random.Random(7)
        off = [(-1) ** k * round(rng.uniform(0.001, 0.0045) * 8000) for k in range(201)]
        # (name, steps of one packet, timestamps after the loss moved on by,
        # bytes of silence written for it)
        cases = [
            ("99 of 198 steps of one packet, stamped 10 ms on after the loss", 99, 80, 240),
            ("98 of 198 steps of one packet, stamped 10 ms on after the loss", 98, 80, 160),
            ("98 of 198 steps of one packet, stamped 20 ms on after the loss", 98, 160, 160),
            ("98 of 198 steps of one packet, stamped 20 ms and one unit on after the loss", 98, 161, 321),
        ]
        for name, exact, later, silence in cases:
            with self.subTest(name):
                sent = sent_as([(LOST if k == 150 else p, 160) for k, p in enumerate(packets)], G722.pt)
                sent = sent[:150] + shifted(sent[150:], ts=later, time=later / 8000)
                # The packet sent at each packet time.
                times = list(range(150)) + list(range(151, 201))
                sent = [s._replace(ts=(s.ts + (0 if k <= exact or k in (149, 151, 200) else off[k])) & 0xFFFFFFFF)
                        for k, s in zip(times, sent)]
                run = self.run_tool(capture_of(sent))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.written(G722),
                                 b"".join(packets[:150]) + G722_SILENCE * silence + b"".join(packets[151:]))

    def test_telephone_events_take_no_time(self):
        gsm = read_sample(GSM)
        cases = [
            # Silence suppression; digits sent in the first pause.
            ("digits in a pause", with_events(
                sent_as(gsm_items(gsm[:50]) + [(PAUSE, 8000)] + gsm_items(gsm[50:100]) + [(PAUSE, 16000)]
                        + gsm_items(gsm[100:]), GSM.pt), 12, 1.2), 6.0),
            ("digits while the speech goes on", with_events(sent_as(gsm_items(gsm), GSM.pt), 12, 1.0), 3.0),
            # A digit's packets carry the timestamp it started at, behind the
            # speech numbered before them: one that comes 200 packets late
            # still fits.
            ("a digit's packet 200 packets late", late(with_events(sent_as(gsm_items(gsm * 2), GSM.pt), 12, 1.0),
                                                       lambda s: s.pt == 101, 4, 200), 6.0),
        ]
        for name, sent, seconds in cases:
            with self.subTest(name):
                run = self.check_seconds(sent, GSM, seconds)
                self.assertIn("12 packets of payload type 101 (telephone events) not written", run.stdout)
        # Digits sent two to a packet of speech: a packet of speech among
        # them stamped 0.3 s ahead is judged by the next, three numbers on.
        sent = with_events(sent_as(gsm_items(gsm), GSM.pt), 12, 1.0, every=0.01)
        at = [i for i, s in enumerate(sent) if s.pt == 101][0] + 4
        self.assertEqual([s.pt for s in sent[at - 2:at + 4]], [101, 101, GSM.pt, 101, 101, GSM.pt])
        sent[at] = sent[at]._replace(ts=(sent[at].ts + 2400) & 0xFFFFFFFF)
        self.check_seconds(sent, GSM, 3.0, warning="its timestamp (+0.30 s) does not fit")
        # The packet after a digit's first, numbered 200 on: its timestamp
        # puts it after the speech before the digit, where the number the
        # digit holds is no missing one.
        sent = with_events(sent_as(gsm_items(gsm), GSM.pt), 12, 1.0)
        at = [i for i, s in enumerate(sent) if s.pt == 101][0] + 1
        number = sent[at].seq
        sent[at] = sent[at]._replace(seq=(number + 200) & 0xFFFF)
        self.check_seconds(sent, GSM, 3.0, warning="which put it where number %d is missing" % number)

    def test_restarts_and_clock_steps(self):
        gsm = read_sample(GSM)
        whole = sent_as(gsm_items(gsm), GSM.pt)
        on_time = sent_as(gsm_items(gsm), GSM.pt, jittered=False)
        first, second = whole[:75], whole[75:]
        # Where the second half would carry on after a 1 s pause.
        after_pause = restarted(second, time=1.0, ts=second[0].ts + 8000)
        record_time = [s._replace(time=1e9) if i == 0 else s for i, s in enumerate(after_pause)]
        # (name, packets as captured, seconds, places, warning)
        cases = [
            ("numbering and timestamps start over after a 1 s pause",
             first + restarted(second, seq=12345, ts=0x7654321, time=1.0), 4.0, 2,
             "sequence number 12345 after"),
            ("numbering starts over, the clock carries on", first + restarted(after_pause, seq=12345), 4.0, 3,
             "sequence number 12345 after"),
            ("the capture's clock steps two hours in a pause",
             first + [s._replace(time=s.time + 7200) for s in after_pause], 4.0, 3,
             "taken as a step of the capture's clock"),
            ("the capture's clock steps back 15 minutes in a pause",
             first + [s._replace(time=s.time - 900) for s in after_pause], 4.0, 3,
             "taken as a step of the capture's clock"),
            ("the capture's clock steps to 10^9 s in a pause",
             first + [s._replace(time=s.time - after_pause[0].time + 1e9) for s in after_pause], 4.0, 3,
             "taken as a step of the capture's clock"),
            ("one record time of 10^9 s", first + record_time, 4.0, 3, "placed by its sequence number"),
            # Two packets of no numbering 10 s after the call: no 10 s rest on them.
            ("two packets numbered and stamped anew 10 s after the call",
             whole + restarted(whole[:2], seq=9000, ts=0x7654321, time=whole[-1].time - whole[0].time + 10.0), 3.04,
             3, "beside a numbering of only 2 packets in place; no pause written"),
            ("a network stall, then the packets in a burst",
             first + [s._replace(time=max(s.time, first[-1].time + 1.5)) for s in second], 3.0, 3, None),
            ("numbering starts over in a pause while the capture's clock steps two hours",
             first + restarted(second, seq=12345, ts=0x7654321, time=7201.0), 3.0, 3,
             "taken as a step of the capture's clock, no pause written"),
            # Within 0.1 s the timestamps tell the pause, not the arrival times.
            ("numbering starts over, the clock carries on, arrival 60 ms later",
             first + restarted(after_pause, seq=12345, time=0.06), 4.0, 3, "sequence number 12345 after"),
            # The median of the new numbering's packets places it, not its
            # first ten, which come a steady 45 ms late: 50 lost packets, not 52.
            ("numbering and timestamps start over after a 1 s pause, the first ten packets 45 ms late",
             first + [s._replace(time=s.time + (0.045 if i < 10 else 0)) for i, s in enumerate(
                 restarted(on_time[75:], seq=12345, ts=0x7654321, time=1.0))], 4.0, 3,
             "sequence number 12345 after"),
        ]
        for name, sent, seconds, places, warning in cases:
            with self.subTest(name):
                self.check_seconds(sent, GSM, seconds, places, warning)

    def test_the_clock_that_lies_is_found_out(self):
        # Twelve seconds of GSM, so that a burst after a stall has time to
        # catch up before the call ends.
        gsm = read_sample(GSM) * 4
        whole = sent_as(gsm_items(gsm), GSM.pt)
        first, second = whole[:150], whole[150:]
        paused = sent_as(gsm_items(gsm[:150]) + [(PAUSE, 8000)] + gsm_items(gsm[150:]), GSM.pt)
        before, after = paused[:150], paused[150:]

        # (name, packets as captured, seconds, warning)
        cases = [
            ("a hold: nothing sent for 5 s, the timestamps carry on", first + shifted(second, time=5.0), 17.0,
             "packet 151: the timestamps put 0.02 s before it, the arrival times 5.02 s; the arrival times are kept"),
            # Under an hour, a hold, not a step of the capture's clock.
            ("a hold of 50 minutes", first + shifted(second, time=3000.0), 3012.0,
             "packet 151: the timestamps put 0.02 s before it, the arrival times 3000.02 s; "
             "the arrival times are kept"),
            ("a hold after a pause the timestamps show", before + shifted(after, time=5.0), 18.0,
             "packet 151: the timestamps put 1.02 s before it, the arrival times 6.02 s"),
            ("the network stalls 2.5 s, then the held packets come in a burst", first + stalled(second, 2.5),
             12.0, None),
            ("the network stalls 2.5 s, then lets packets through at twice the pace",
             first + stalled(second, 2.5, 0.01), 12.0, None),
            ("the network stalls 30 s", first + stalled(second, 30.0, 0.001), 12.0, None),
            # Records 86 s early just before a hold: beyond the range of the
            # arrival times either side, however the hold parts them.
            ("the last two packets before a 6 s hold whose timestamps stop 86 s early",
             moved(first, (-2, 0, -86.0), (-1, 0, -86.0)) + shifted(second, time=6.0), 18.0,
             "packet 150: its arrival time (-86.00 s) does not fit where the packets either side put it"),
            # One packet sent in the middle of a 6 s hold whose timestamps
            # stop has no line of its own: the whole hold is written before
            # it, and keeps its length.
            ("one packet in the middle of a hold whose timestamps stop",
             first + shifted(second[:1], time=3.0) + shifted(second[1:], time=6.0), 18.0,
             "packet 151: the timestamps put 0.02 s before it, the arrival times 6.02 s; the arrival times are kept"),
            ("the network stalls 2.5 s as a talkspurt starts after a 1 s pause", before + stalled(after, 2.5),
             13.0, None),
            # Under the bound of 2 s, late arrival does not override the
            # timestamps; nor under a tenth of the pause.
            ("a talkspurt 0.5 s late after a 1 s pause", before + shifted(after, time=0.5), 13.0, None),
            ("a talkspurt 2.5 s late after a 30 s pause", before + shifted(after, ts=29 * 8000, time=31.5), 42.0,
             None),
            # The level before the second hold is that of the packets just
            # before it, 1.5 s late already: 125 lost packets, not 200.
            ("holds of 1.5 s then 2.5 s whose timestamps stop",
             whole[:100] + shifted(whole[100:200], time=1.5) + shifted(whole[200:], time=4.0), 14.5,
             "packet 201: the timestamps put 0.02 s before it, the arrival times 2.52 s; the arrival times are kept"),
            # Only a shift forward by more than an hour is the capture's clock.
            ("timestamps 2 h ahead, the packets on time", first + shifted(second, ts=2 * 3600 * 8000), 12.0,
             "packet 151: the timestamps put 7200.02 s before it, the arrival times 0.02 s"),
            # Numbered 500 on and stamped 1 s back, arriving on time: numbers
            # and timestamps leap apart, a new numbering, and the arrival
            # times hold no pause.
            ("numbers 500 on and timestamps 1 s back, the packets on time",
             whole[:50] + [s._replace(seq=(s.seq + 500) & 0xFFFF) for s in shifted(whole[50:100], ts=-8000)], 2.0,
             "packet 51: sequence number 514 after 13, taken as a new numbering"),
        ]
        for name, sent, seconds, warning in cases:
            with self.subTest(name):
                self.check_seconds(sent, GSM, seconds, 3, warning)

    def test_a_packet_out_of_place_adds_no_time(self):
        gsm = read_sample(GSM)
        call = sent_as(gsm_items(gsm[:75]) + [(PAUSE, 8000)] + gsm_items(gsm[75:]), GSM.pt)
        day = 86400
        # After the pause another sender takes over, one of whose packets is
        # numbered 69 too low: before its first.
        transfer = call[:75] + [s._replace(ssrc=0xB2B2B2B2, seq=(s.seq + 20000) & 0xFFFF) for s in call[75:]]
        transfer[113] = transfer[113]._replace(seq=(transfer[113].seq - 69) & 0xFFFF)
        # (name, packets as captured, what the warnings say, how many times)
        cases = [
            ("a packet's timestamp and arrival time a day ahead", moved(call, (30, day * 8000, day)),
             "packet 31: its timestamp (+86400.00 s) and its arrival time (+86400.00 s) do not fit where the "
             "packets either side put it; placed by its sequence number", 1),
            ("the same, two packets in a row", moved(call, (30, day * 8000, day), (31, day * 8000, day)),
             "do not fit where the packets either side put it", 2),
            ("the same, three packets in a row",
             moved(call, (30, day * 8000, day), (31, day * 8000, day), (32, day * 8000, day)),
             "do not fit where the packets either side put it", 3),
            ("the same, one and two days ahead", moved(call, (30, day * 8000, day), (31, 2 * day * 8000, day)),
             "do not fit where the packets either side put it", 2),
            ("the same, the first packet after a pause", moved(call, (75, day * 8000, day)),
             "do not fit where the packets either side put it", 1),
            # Both clocks show a day at the end: no call is silent that long.
            ("the same, the last packet", moved(call, (-1, day * 8000, day)),
             "packet 150: the clocks put 86400 s without packets before it, and no call is silent for an hour", 1),
            ("a packet numbered before the first of a stream that follows another", transfer,
             "which put it where number 20077 is missing; placed there", 1),
            # The second packet numbered and stamped 117 packets on, arriving
            # in its place: its arrival time alone places it.
            ("a packet numbered and stamped 2.34 s ahead", moved(call, (1, 117 * 160, 0, 117)),
             "its sequence number 82 does not fit its arrival time, which puts it where number 65501 is missing", 1),
            # The first record's time is that of the capture's first record:
            # no record lies about it.
            ("the first packet's timestamp a day behind, its arrival 900 s", moved(call, (0, -day * 8000, -900)),
             "packet 1: its timestamp (-86400.00 s) does not fit where the packet after it puts it", 1),
            ("a packet's arrival time 1000 s late, after a pause", moved(call, (75, 0, 1000)),
             "packet 76: its arrival time", 1),
            ("a packet's timestamp 2^29 units ahead", moved(call, (30, 1 << 29, 0)), "does not fit where", 1),
            ("a packet's timestamp 2^31 units away", moved(call, (30, 1 << 31, 0)), "does not fit where", 1),
            # The last record 3 s late stands where the capture wrote it: the
            # network held it, and no warning is given.
            ("the last packet's arrival time 3 s late", moved(call, (-1, 0, 3)), "packet 150", 0),
            # However little it lies outside its neighbours' range: a
            # sender's timestamps never go back.
            ("a timestamp alone 0.3 s ahead", moved(call, (30, 2400, 0)), "packet 31: its timestamp (+0.30 s)", 1),
            ("a timestamp alone 40 ms behind", moved(call, (30, -320, 0)), "packet 31: its timestamp (-0.04 s)", 1),
            ("two packets arriving 5 s late", moved(call, (30, 0, 5), (31, 0, 5)),
             "its arrival time (+5.00 s) does not fit", 2),
            # Neither the run's packets nor their neighbours agree with each other.
            ("timestamps of three packets in a row 10, 20 and 30 s ahead",
             moved(call, (30, 80000, 0), (31, 160000, 0), (32, 240000, 0)), "placed by its sequence number", 3),
            # Each just past the bound of 2 s.
            ("arrival times of three packets in a row 2.01 s late",
             moved(call, (30, 0, 2.01), (31, 0, 2.01), (32, 0, 2.01)), "its arrival time (+2.01 s) does not fit", 3),
            # Each its own way, before a pause: each placed a step on from
            # the one before it, not into the pause.
            ("three packets in a row before a pause, 2^31 units away, 0.63 s ahead, 0.85 s behind and 3.7 s early",
             moved(call, (69, 1 << 31, 0), (70, 5062, 0), (71, -6808, -3.68)), "placed by its sequence number", 3),
            # The ends judged before the runs between: the first packet
            # judged against those after the run that follows it.
            ("the first three packets each its own way: a day early, numbered 2 on 0.27 s behind, numbered 4 on "
             "2.9 s early", moved(shifted(call, time=day), (0, 0, -day), (1, -2193, 0, 2), (2, 0, -2.9, 4)),
             "packet 3: its arrival time (-2.89 s) does not fit where the packet after it puts it", 1),
            # A run ends at the first packet in place after it, however its
            # number lies: packet 31, numbered 2 on and 1.84 s early, ends
            # the run of packet 32, whose timestamp is 2^31 units away.
            ("a packet numbered 2 on and 1.84 s early, then one 2^31 units away and 1.1 s late",
             moved(call, (30, 0, -1.84, 2), (31, 2093736119, 1.108)), "placed by its sequence number", 1),
            ("three packets in a row: 241 numbers back, 0.18 s ahead and 3.2 s late, 2 numbers back",
             moved(call, (30, 2987131746, 0, -241), (31, 1458, 3.198), (32, 0, 0, -2)),
             "and its arrival time (+3.20 s) do not fit", 1),
            # After the pause, the middle packet of a run kept where its
            # timestamp puts it, 3 s late: the third is placed from it.
            ("three packets after a pause: 10 s ahead, 3 s late, 10 s ahead",
             moved(call, (75, 80000, 0), (76, 0, 3.0), (77, 80000, 0)), "placed by its sequence number", 3),
            ("the last packet's timestamp alone 1 s ahead", moved(call, (-1, 8000, 0)),
             "packet 150: its timestamp (+1.00 s) does not fit where the packet before it puts it", 1),
            # Numbered 60 on, into the numbers of no packet: a run of three at
            # the end, judged against the packets before it; the records
            # stand last in the capture, so their late arrival is the
            # network's.
            ("the last three packets numbered 60 on, 1 s back and 62 s late",
             moved(call, (-3, -8000, 62, 60), (-2, -8000, 62, 60), (-1, -8000, 62, 60)),
             "its timestamp (-1.00 s) does not fit where the packet before it puts it", 3),
        ]
        for name, sent, text, count in cases:
            with self.subTest(name):
                run = self.check_seconds(sent, GSM, 4.0, 3, "")
                self.assertEqual(run.stderr.count(text), count, run.stderr)

    def test_at_an_end_a_stretch_stays_where_both_clocks_show_it(self):
        # A run at an end cannot come back: a stretch the timestamps and the
        # arrival times both show stays, whatever the numbers say; one the
        # arrival time alone shows is placed by the packets next to it.
        gsm = read_sample(GSM)
        call = sent_as(gsm_items(gsm[:75]) + [(PAUSE, 8000)] + gsm_items(gsm[75:]), GSM.pt)
        day = 86400
        # (name, packets as captured, seconds)
        cases = [
            ("the first packet 3 s before the second in both clocks", moved(call, (0, -24000, -3)), 7.0),
            # Number and timestamp agree on 69 packets lost; the arrival time
            # alone is off.
            ("the last packet numbered and stamped 1.4 s on, arriving a day late",
             moved(call, (-1, 70 * 160, day, 70)), 5.4),
            # The last packet but one lies 2.5 s past the one before in both
            # clocks, numbered one on; the last, stamped 1 s behind, is
            # numbered beyond it: the stretch is not at the end, and the two
            # are placed by their numbers.
            ("the last two packets 2.5 s ahead and 1 s behind", moved(call, (-2, 20000, 2.5, 1), (-1, -8000, 0, 1)),
             4.0),
            ("the last packet's timestamp alone 2.5 s ahead", moved(call, (-1, 20000, 0)), 4.0),
        ]
        for name, sent, seconds in cases:
            with self.subTest(name):
                self.check_seconds(sent, GSM, seconds, 3, "")

    def test_a_run_beside_a_stall_or_a_pause_adds_no_time(self):
        # Twelve seconds of GSM; a stall of 2.5 s after 3 s, or a pause of
        # 1 s after 3 s that a stall of 2.5 s follows.
        gsm = read_sample(GSM) * 4
        whole = sent_as(gsm_items(gsm), GSM.pt)
        first, second = whole[:150], stalled(whole[150:], 2.5)
        paused = sent_as(gsm_items(gsm[:150]) + [(PAUSE, 8000)] + gsm_items(gsm[150:]), GSM.pt)
        paused = paused[:150] + stalled(paused[150:], 2.5)
        # (name, packets as captured, seconds, what the warnings say)
        cases = [
            ("the first packet after the stall stamped 10 s ahead", first + moved(second, (0, 80000, 0)), 12.0,
             "packet 151: its timestamp (+10.00 s) does not fit"),
            ("the first packet after the stall stamped 1 s behind", first + moved(second, (0, -8000, 0)), 12.0,
             "packet 151: its timestamp (-1.00 s) does not fit"),
            # Its timestamp and arrival time put it where its number is missing.
            ("the last packet before the pause numbered 5 on", moved(paused, (149, 0, 0, 5)), 13.0,
             "packet 150: its sequence number 118 does not fit its timestamp and arrival time, which put it where "
             "number 113 is missing; placed there"),
            ("the last packet before the pause numbered 5 back", moved(paused, (149, 0, 0, -5)), 13.0,
             "packet 150: its sequence number 108 does not fit"),
            ("the last packet before the pause numbered 200 on", moved(paused, (149, 0, 0, 200)), 13.0,
             "packet 150: its sequence number 313 does not fit"),
            ("the first packet after the pause numbered 3 on", moved(paused, (150, 0, 0, 3)), 13.0,
             "packet 151: its sequence number 117 does not fit"),
        ]
        for name, sent, seconds, warning in cases:
            with self.subTest(name):
                self.check_seconds(sent, GSM, seconds, 3, warning)
        # The three packets after the first after a 10 s pause arrive 5 s
        # early: the first, whose clocks agree with the packet before it,
        # is in place, however the three after it lie.
        sent = sent_as(gsm_items(gsm[:150]) + [(PAUSE, 80000)] + gsm_items(gsm[150:]), GSM.pt)
        run = self.check_seconds(moved(sent, (151, 0, -5.0), (152, 0, -5.0), (153, 0, -5.0)), GSM, 22.0, 3,
                                 "packet 152: its arrival time (-5.00 s) does not fit")
        self.assertNotIn("packet 151:", run.stderr)
        # 60 packets of GSM, a 10 s pause after 30; a stall of 30 s after the
        # pause, or 10 packets into the talkspurt after it, whose burst lets
        # the rest through: the burst arrived later than the timestamps put
        # it, as a network delays, and the pause stays.
        short = sent_as(gsm_items(gsm[:30]) + [(PAUSE, 80000)] + gsm_items(gsm[30:60]), GSM.pt, jittered=False)
        for name, at in (("after the pause", 30), ("10 packets into the talkspurt after it", 40)):
            with self.subTest("a 30 s stall " + name):
                self.check_seconds(short[:at] + stalled(short[at:], 30.0, 0.0002), GSM, 11.2, 3, "")

    def test_the_arrival_times_bound_the_call(self):
        gsm = read_sample(GSM)
        speech = (gsm * 4)[:150]
        paused = sent_as(gsm_items(speech) + [(PAUSE, 8000)] + gsm_items(speech), GSM.pt)
        # Twelve seconds of GSM whose timestamps jump 1.6 s ahead every 2 s
        # while the packets come on time: each jump is within what the two
        # clocks may disagree by, so the timestamps count, but together
        # they outrun the arrival times.
        steady = sent_as(gsm_items((gsm * 4)[:600]), GSM.pt)

        def jumps(count):
            return [s._replace(ts=(s.ts + 12800 * min(count, i // 100)) & 0xFFFFFFFF) for i, s in enumerate(steady)]

        # Ten minutes of 60 ms packets, a pause of 1 s every 12 s, from a
        # sender whose clock runs fast: at 0.95 % 5.7 s more than the
        # arrival times span, within 1 % of them; at 1.9 % 11.4 s, beyond.
        items = []
        for _ in range(50):
            items += gsm_items((gsm * 4)[:550], 3) + [(PAUSE, 8000)]
        sent = sent_as(items[:-1], GSM.pt)

        def bound(packets):
            """How long the arrival times of the packets let the call last."""
            span = packets[-1].time - packets[0].time
            return span + 5 + span / 100

        # (name, packets as captured, seconds; where the bound cuts, None)
        cases = [
            ("timestamps 1.6 s ahead three times", jumps(3), 16.8),
            ("timestamps 1.6 s ahead four times", jumps(4), None),
            # What a network may hold back at a call's start.
            ("the first 4 s held back by the network", [s._replace(time=max(s.time, paused[0].time + 4.0))
                                                        for s in paused], 7.0),
            ("a sender's clock that runs 0.95 % fast", [s._replace(time=1000.0 + (s.time - 1000.0) / 1.0095)
                                                       for s in sent], media_seconds(items[:-1])),
            ("a sender's clock that runs 1.9 % fast", [s._replace(time=1000.0 + (s.time - 1000.0) / 1.019)
                                                      for s in sent], None),
        ]
        for name, sent, seconds in cases:
            with self.subTest(name):
                run = self.run_tool(capture_of(sent))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual("the arrival times of its packets span" in run.stderr, seconds is None, run.stderr)
                if seconds is None:
                    # Within a packet below the bound.
                    self.assertLessEqual(self.seconds(GSM), bound(sent))
                    self.assertGreater(self.seconds(GSM), bound(sent) - 0.061)
                else:
                    self.assertAlmostEqual(self.seconds(GSM), seconds, delta=0.021)
        # Four seconds of GSM from a sender that starts its numbering over
        # 100 behind where it stood at 2 s, its timestamps 130 s back. The
        # arrival times go on in the file as they do in time, so nothing
        # steps the capture's clock back: however the packets are placed,
        # the call stays within the bound.
        four = sent_as(gsm_items((gsm * 4)[:200]), GSM.pt)
        over = four[:100] + restarted(four[100:], seq=(four[99].seq - 110) & 0xFFFF,
                                      ts=(four[0].ts - 1040000) & 0xFFFFFFFF)
        run = self.run_tool(capture_of(over))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLessEqual(self.seconds(GSM), bound(over))

    def test_rounding_is_carried_from_pause_to_pause(self):
        # Ten pauses of 1.01 s, 50.5 packets of 20 ms each: rounded alone,
        # each would lose or gain 10 ms.
        gsm = read_sample(GSM)
        items = []
        for k in range(11):
            items += gsm_items(gsm[k * 13:(k + 1) * 13 if k < 10 else len(gsm)])
            if k < 10:
                items.append((PAUSE, 8080))
        self.check_seconds(sent_as(items, GSM.pt), GSM, media_seconds(items), 2)
        self.assertLessEqual(abs(self.seconds(GSM) - media_seconds(items)), 0.010)

    def test_corrupt_records_never_make_a_long_call(self):
        # A short call with pauses and digits, its capture changed at random
        # (the same changes every run): bits flipped, bytes set, records cut
        # or copied elsewhere. No change may stop the tool with a traceback,
        # nor give a dump much longer than the call.
        gsm = read_sample(GSM)
        items = gsm_items(gsm[:40]) + [(PAUSE, 8000)] + gsm_items(gsm[40:80]) + [(PAUSE, 12000)] + \
            gsm_items(gsm[80:120]) + [(PAUSE, 4000)] + gsm_items(gsm[120:])
        capture = capture_of(with_events(sent_as(items, GSM.pt), 8, 0.9))
        rng = random.Random(42)
        longest = 0
        for _ in range(400):
            data = bytearray(capture)
            for _ in range(rng.choice((1, 2, 3, 5, 8))):
                at, kind = rng.randrange(24, len(data)), rng.random()
                if kind < 0.5:
                    data[at] ^= 1 << rng.randrange(8)
                elif kind < 0.8:
                    data[at] = rng.randrange(256)
                elif kind < 0.9:
                    start = rng.randrange(24, len(data))
                    data[at:at] = data[start:start + rng.randrange(1, 200)]
                else:
                    del data[at:at + rng.randrange(1, 200)]
            status, payloads = self.run_quietly(bytes(data))
            if status == 0:
                longest = max(longest, gsm_seconds(payloads))
        self.assertLess(longest, media_seconds(items) + 1.0)

    def test_lying_records_never_make_a_long_call(self):
        # The same call, its records changed at random (the same changes
        # every run): runs of up to three whose sequence numbers, timestamps
        # or capture times lie, alike or each its own way, and records copied
        # elsewhere in the file, as merged captures put them.
        gsm = read_sample(GSM)
        items = gsm_items(gsm[:40]) + [(PAUSE, 8000)] + gsm_items(gsm[40:80]) + [(PAUSE, 12000)] + \
            gsm_items(gsm[80:120]) + [(PAUSE, 4000)] + gsm_items(gsm[120:])
        call = with_events(sent_as(items, GSM.pt, start=200000.0), 8, 0.9)
        rng = random.Random(45)
        longest = 0
        for _ in range(300):
            sent = list(call)
            for _ in range(rng.choice((1, 1, 2, 3))):
                at = rng.randrange(len(sent))
                if rng.random() < 0.2:
                    sent.insert(rng.randrange(len(sent)), sent[at])
                    continue
                alike = rng.random() < 0.5
                for k in range(at, min(at + rng.choice((1, 2, 3)), len(sent))):
                    if k == at or not alike:
                        numbers = rng.choice((0, 0, rng.randint(-5, 5), rng.randint(-300, 300), rng.randrange(65536)))
                        units = rng.choice((0, 0, rng.randint(-8000, 8000), rng.randint(-(1 << 31), 1 << 31)))
                        seconds = rng.choice((0, 0, rng.uniform(-5, 5), rng.choice((-1, 1)) * 86400))
                    sent[k] = sent[k]._replace(seq=(sent[k].seq + numbers) & 0xFFFF,
                                               ts=(sent[k].ts + units) & 0xFFFFFFFF, time=sent[k].time + seconds)
            status, payloads = self.run_quietly(capture_of(sent))
            self.assertEqual(status, 0)
            longest = max(longest, gsm_seconds(payloads))
        self.assertLess(longest, media_seconds(items) + 1.0)

    def test_no_call_is_silent_for_an_hour(self):
        # A pause of 59 minutes between two talkspurts of 10 ms packets is
        # written, 354 000 lost packets, in no more memory than a short one
        # takes, and one of an hour; one of 61 minutes is not written at all.
        g729 = read_sample(G729)
        for minutes, written in ((59, True), (60, True), (61, False)):
            with self.subTest(minutes=minutes):
                pause = minutes * 60 * 8000
                sent = sent_as([(f, 80) for f in g729[:50]] + [(PAUSE, pause)] + [(f, 80) for f in g729[50:]],
                               G729.pt)
                path = os.path.join(self.dir.name, "call.pcap")
                with open(path, "wb") as f:
                    f.write(capture_of(sent))
                dump = os.path.join(self.dir.name, "call.dump")
                # The child's peak alone: measured in a process of its own.
                measure = ("import resource, subprocess, sys; "
                           "r = subprocess.run(sys.argv[1:], capture_output=True, text=True); "
                           "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, "
                           "'silent for an hour' in r.stderr)")
                run = subprocess.run([sys.executable, "-c", measure, sys.executable, TOOL, path, "5004", dump],
                                     capture_output=True, text=True)
                status, peak_kb, warned = run.stdout.split()
                self.assertEqual(int(status), 0)
                self.assertEqual(os.path.getsize(dump), (2 * pause // 80 if written else 0) + 12 * len(g729))
                self.assertEqual(warned, str(not written))
                self.assertLess(int(peak_kb), 48 * 1024)
                # The stream's line spans its packets as written, both sides of a pause cut.
                run = self.run_tool(capture_of(sent))
                self.assertIn("%d packets, 0.00 to %.2f s\n" % (len(sent), sent[-1].time - sent[0].time), run.stdout)


if __name__ == "__main__":
    unittest.main()
