#!/usr/bin/env python3
"""tools/pcap_to_dump.py on calls as phones send them, checked through the
real voipconv for the call's length: packet times that change, silence
descriptors closing talkspurts, telephone events in pauses and during
speech, restarts of the numbering, steps of the capture's clock, and a pause
of days."""

import os
import resource
import subprocess
import sys
import unittest

from tool_harness import (GSM, G729, LOST, OPUS, PAUSE, TOOL, ToolTest, capture_of, gsm_items, media_seconds,
                          read_sample, sent_as)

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
            ("one record time of 10^9 s", first + record_time, 4.0, 3, "taken as a step of the capture's clock"),
            ("a network stall, then the packets in a burst",
             first + [s._replace(time=max(s.time, first[-1].time + 1.5)) for s in second], 3.0, 3, None),
        ]
        for name, sent, seconds, places, warning in cases:
            with self.subTest(name):
                self.check_seconds(sent, GSM, seconds, places, warning)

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
