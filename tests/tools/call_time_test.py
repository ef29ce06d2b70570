#!/usr/bin/env python3
"""tools/pcap_to_dump.py on calls as phones send them, checked through the
real voipconv for the call's length: packet times that change, silence
descriptors closing talkspurts, telephone events in pauses and during
speech, restarts of the numbering, steps of the capture's clock, and a pause
of days."""

import contextlib
import io
import os
import random
import resource
import subprocess
import sys
import unittest

from capture_builders import PORT
from tool_harness import (GSM, G729, LOST, OPUS, PAUSE, ROOT, TOOL, ToolTest, capture_of, groups, gsm_items,
                          media_seconds, read_sample, sent_as, shifted)

sys.path.insert(0, os.path.join(ROOT, "tools"))
import pcap_to_dump  # noqa: E402

OPUS_20MS = 960  # at Opus's 48 kHz RTP clock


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

    def test_telephone_events_take_no_time(self):
        gsm = read_sample(GSM)
        cases = [
            # Silence suppression; digits sent in the first pause.
            ("digits in a pause", with_events(
                sent_as(gsm_items(gsm[:50]) + [(PAUSE, 8000)] + gsm_items(gsm[50:100]) + [(PAUSE, 16000)]
                        + gsm_items(gsm[100:]), GSM.pt), 12, 1.2), 6.0),
            ("digits while the speech goes on", with_events(sent_as(gsm_items(gsm), GSM.pt), 12, 1.0), 3.0),
        ]
        for name, sent, seconds in cases:
            with self.subTest(name):
                run = self.check_seconds(sent, GSM, seconds)
                self.assertIn("12 packets of payload type 101 (telephone events) not written", run.stdout)

    def test_restarts_and_clock_steps(self):
        gsm = read_sample(GSM)
        whole = sent_as(gsm_items(gsm), GSM.pt)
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
            ("a network stall, then the packets in a burst",
             first + [s._replace(time=max(s.time, first[-1].time + 1.5)) for s in second], 3.0, 3, None),
            ("numbering starts over in a pause while the capture's clock steps two hours",
             first + restarted(second, seq=12345, ts=0x7654321, time=7201.0), 3.0, 3,
             "taken as a step of the capture's clock, no pause written"),
            # Within 0.1 s the timestamps tell the pause, not the arrival times.
            ("numbering starts over, the clock carries on, arrival 60 ms later",
             first + restarted(after_pause, seq=12345, time=0.06), 4.0, 3, "sequence number 12345 after"),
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

        def stalled(packets, seconds, pace=0.0):
            """The packets held back from `seconds` after the first was sent,
            then let through one every `pace` seconds until they are on time."""
            start = packets[0].time + seconds
            return [s._replace(time=max(s.time, start + i * pace)) for i, s in enumerate(packets)]

        # (name, packets as captured, seconds, warning)
        cases = [
            ("a hold: nothing sent for 5 s, the timestamps carry on", first + shifted(second, time=5.0), 17.0,
             "packet 151: the timestamps put 0.02 s before it, the arrival times 5.02 s; the arrival times are kept"),
            ("a hold after a pause the timestamps show", before + shifted(after, time=5.0), 18.0,
             "packet 151: the timestamps put 1.02 s before it, the arrival times 6.02 s"),
            ("the network stalls 2.5 s, then the held packets come in a burst", first + stalled(second, 2.5),
             12.0, None),
            ("the network stalls 2.5 s, then lets packets through at twice the pace",
             first + stalled(second, 2.5, 0.01), 12.0, None),
            ("the network stalls 30 s", first + stalled(second, 30.0, 0.001), 12.0, None),
            ("the network stalls 2.5 s as a talkspurt starts after a 1 s pause", before + stalled(after, 2.5),
             13.0, None),
            # Under the bound of 2 s, late arrival does not override the timestamps.
            ("a talkspurt 0.5 s late after a 1 s pause", before + shifted(after, time=0.5), 13.0, None),
        ]
        for name, sent, seconds, warning in cases:
            with self.subTest(name):
                self.check_seconds(sent, GSM, seconds, 3, warning)

    def test_a_packet_out_of_place_adds_no_time(self):
        gsm = read_sample(GSM)
        call = sent_as(gsm_items(gsm[:75]) + [(PAUSE, 8000)] + gsm_items(gsm[75:]), GSM.pt)
        day = 86400

        def moved(sent, *changes):
            """The packets with some moved: (index, timestamp units, seconds)."""
            out = list(sent)
            for i, units, seconds in changes:
                out[i] = out[i]._replace(ts=(out[i].ts + units) & 0xFFFFFFFF, time=out[i].time + seconds)
            return out

        # After the pause another sender takes over, one of whose packets is
        # numbered 69 too low: before its first.
        transfer = call[:75] + [s._replace(ssrc=0xB2B2B2B2, seq=(s.seq + 20000) & 0xFFFF) for s in call[75:]]
        transfer[113] = transfer[113]._replace(seq=(transfer[113].seq - 69) & 0xFFFF)
        # The second packet numbered and stamped 117 packets on, arriving in
        # its place: a numbering of two packets, then the rest start anew.
        ahead = list(call)
        ahead[1] = ahead[1]._replace(seq=(ahead[1].seq + 117) & 0xFFFF, ts=(ahead[1].ts + 117 * 160) & 0xFFFFFFFF)
        # (name, packets as captured)
        cases = [
            ("a packet's timestamp and arrival time a day ahead", moved(call, (30, day * 8000, day))),
            ("a packet numbered before the first of a stream that follows another", transfer),
            ("a packet numbered and stamped 2.34 s ahead", ahead),
            ("the same, the first packet after a pause", moved(call, (75, day * 8000, day))),
            ("the same, two packets in a row", moved(call, (30, day * 8000, day), (31, 2 * day * 8000, day))),
            ("the same, the last packet", moved(call, (-1, day * 8000, day))),
            ("the first packet's timestamp a day behind, its arrival 900 s", moved(call, (0, -day * 8000, -900))),
            ("a packet's arrival time 1000 s late, after a pause", moved(call, (75, 0, 1000))),
            ("a packet's timestamp 2^29 units ahead", moved(call, (30, 1 << 29, 0))),
            ("a packet's timestamp 2^31 units away", moved(call, (30, 1 << 31, 0))),
            ("the last packet's arrival time 3 s late", moved(call, (-1, 0, 3))),
        ]
        for name, sent in cases:
            with self.subTest(name):
                run = self.check_seconds(sent, GSM, 4.0, 3, "")
                self.assertRegex(run.stderr, "placed by its sequence number|the arrival times are kept")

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
        path, dump = os.path.join(self.dir.name, "call.pcap"), os.path.join(self.dir.name, "call.dump")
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
            with open(path, "wb") as f:
                f.write(data)
            if os.path.exists(dump):
                os.remove(dump)
            with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                status = pcap_to_dump.main([path, str(PORT), dump])
            if status == 0:
                with open(dump, "rb") as f:
                    longest = max(longest, gsm_seconds(groups(f.read())))
        self.assertLess(longest, media_seconds(items) + 1.0)

    def test_a_pause_of_days_takes_no_more_memory_than_a_short_one(self):
        # 72 hours not sent between two talkspurts of 10 ms packets: 26
        # million lost packets, 52 MB of dump.
        g729 = read_sample(G729)
        pause = 72 * 3600 * 8000
        sent = sent_as([(f, 80) for f in g729[:50]] + [(PAUSE, pause)] + [(f, 80) for f in g729[50:]], G729.pt)
        path = os.path.join(self.dir.name, "call.pcap")
        with open(path, "wb") as f:
            f.write(capture_of(sent))
        dump = os.path.join(self.dir.name, "call.dump")
        # The child's peak alone: measured in a process of its own.
        measure = ("import resource, subprocess, sys; "
                   "r = subprocess.run(sys.argv[1:], capture_output=True); "
                   "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        run = subprocess.run([sys.executable, "-c", measure, sys.executable, TOOL, path, "5004", dump],
                             capture_output=True, text=True)
        status, peak_kb = map(int, run.stdout.split())
        self.assertEqual(status, 0)
        self.assertEqual(os.path.getsize(dump), 2 * pause // 80 + 12 * len(g729))
        self.assertLess(peak_kb, 48 * 1024)


if __name__ == "__main__":
    unittest.main()
