#!/usr/bin/env python3
"""tools/pcap_to_dump.py on G.722 and iLBC calls, which "g722" and "ilbc"
read as plain codec bytes: the payloads back to back, and a lost stretch as
codes that keep its time and decode to silence or concealment, checked
through the real voipconv."""

import array
import os
import random
import subprocess
import sys
import unittest

from capture_builders import PORT
from tool_harness import LOST, PAUSE, ROOT, TOOL, ToolTest, capture_of, sent_as, voipconv

# A G.722 code byte of all ones keeps the decoder quiet from any state.
G722_SILENCE = b"\xff"
# A 30 ms iLBC frame whose last bit, the empty-frame bit, is set: concealed.
ILBC_EMPTY_FRAME = bytes(49) + b"\x01"


def raw_sample(name):
    with open(os.path.join(ROOT, "samples", name), "rb") as f:
        return f.read()


def chunks(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def ilbc_in_place(items):
    """The 30 ms frames "ilbc" is to read for `sent_as` items at 8 kHz: each
    payload of whole 50-byte frames at the frame its timestamp is nearest,
    empty frames elsewhere, to the end of the call's time."""
    frames, units = {}, 0
    for payload, duration in items:
        if payload and len(payload) % 50 == 0:
            for k, frame in enumerate(chunks(payload, 50)):
                frames[round(units / 240) + k] = frame
        units += duration
    return b"".join(frames.get(k, ILBC_EMPTY_FRAME) for k in range(round(units / 240)))


class RawDumps(ToolTest):
    def decode(self, keyword, source, rate=8000):
        pcm = os.path.join(self.dir.name, "decoded.pcm")
        if os.path.exists(pcm):
            os.remove(pcm)
        run = subprocess.run([voipconv(), keyword, source, pcm, str(rate)], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(pcm, "rb") as f:
            return array.array("h", f.read())

    def written(self, capture, *options):
        run = self.run_tool(capture, *options)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            return run, f.read()

    def test_g722_lost_packets_are_silence_for_their_time(self):
        stream = raw_sample("g722-64000.raw")
        original = os.path.join(ROOT, "samples", "g722-64000.raw")
        packets = chunks(stream, 160)  # 20 ms each: 160 bytes, 160 units of G.722's 8 kHz RTP clock
        for lost in [[60], [60, 61, 62]]:
            with self.subTest(lost=lost):
                items = [(LOST if i in lost else p, 160) for i, p in enumerate(packets)]
                run, dump = self.written(capture_of(sent_as(items, 9)))
                self.assertEqual(dump, b"".join(G722_SILENCE * 160 if i in lost else p
                                                for i, p in enumerate(packets)))
                self.assertIn("payload type 9 is G.722", run.stdout)
                self.assertIn("g722 %s" % self.dump, run.stdout.splitlines()[-1])
                decoded, reference = self.decode("g722", self.dump, 64000), self.decode("g722", original, 64000)
                self.assertEqual(len(decoded), len(reference))
                first, last = 320 * lost[0], 320 * (lost[-1] + 1)
                self.assertEqual(decoded[:first], reference[:first])
                # Within 10 ms the decoder is quiet.
                self.assertLess(max(abs(x) for x in decoded[first + 160:last]), 500)

    def test_g722_stamped_at_16khz_keeps_its_time(self):
        # A known device fault: G.722's RTP clock is 8 kHz, but some senders
        # stamp it at its 16 kHz sampling rate. Here with a lost packet and
        # a hold of 8 s whose timestamps move on.
        packets = chunks(raw_sample("g722-64000.raw"), 160)
        items = [(LOST if i == 30 else p, 320) for i, p in enumerate(packets[:75])] + \
            [(PAUSE, 8 * 16000)] + [(p, 320) for p in packets[75:]]
        run, dump = self.written(capture_of(sent_as(items, 9, clock=16000)))
        self.assertEqual(run.stderr, "")
        self.assertIn("its timestamps run at 16000 Hz, not at the 8000 Hz of payload type 9 (G.722)", run.stdout)
        self.assertEqual(dump, b"".join(packets[:30]) + G722_SILENCE * 160 + b"".join(packets[31:75])
                         + G722_SILENCE * 8 * 8000 + b"".join(packets[75:]))

    def test_a_measured_clock_needs_twenty_windows_three_times_as_many_as_8khz(self):
        # A window is ten packets in a row of one numbering. (parts of the
        # call, each packets of 20 ms stamped at a clock, a part after the
        # first restarting the numbering or carrying it on; whether 16 kHz
        # is taken)
        packets = chunks(raw_sample("g722-64000.raw"), 160) * 2
        cases = [
            ("30 packets: 20 windows", [(30, 16000, False)], True),
            ("29 packets: 19 windows", [(29, 16000, False)], False),
            ("12 packets, then 13 anew: 5 windows", [(12, 16000, False), (13, 16000, True)], False),
            ("60 packets at 8 kHz, then 110 at 16 kHz", [(60, 8000, False), (110, 16000, False)], False),
        ]
        for name, parts, measured in cases:
            with self.subTest(name):
                sent = []
                for count, clock, anew in parts:
                    at = dict(seq=900, ts=77) if anew else dict(seq=(sent[-1].seq + 1) & 0xFFFF,
                                                                 ts=sent[-1].ts + clock // 50) if sent else {}
                    sent += sent_as([(p, clock // 50) for p in packets[len(sent):len(sent) + count]], 9,
                                    clock=clock, start=sent[-1].time + 0.02 if sent else 1000.0, **at)
                run, _ = self.written(capture_of(sent))
                self.assertEqual("its timestamps run at 16000 Hz" in run.stdout, measured, run.stdout)

    def test_raw_on_another_codecs_payload_type_is_refused(self):
        g729 = 'payload type 18 is G.729, which "g729" converts from a payload dump: leave out --raw'
        # (payload type, options, message)
        cases = [
            (18, ["--raw", "g722"], g729),
            (18, ["--raw", "ilbc"], g729),
            (18, ["--raw"], g729),
            (3, ["--raw", "ilbc"], 'payload type 3 is GSM, which "gsm" converts from a payload dump'),
            (4, ["--raw", "g722"], 'payload type 4 is G.723.1, which "g723" converts from a payload dump'),
            (9, ["--raw", "ilbc"], 'payload type 9 is G.722, which "g722" converts: give --raw g722, or no --raw'),
            (0, ["--raw", "g722"], "payload type 0 is PCMU, which no keyword of voipconv converts"),
            (8, ["--raw"], "payload type 8 is PCMA, which no keyword of voipconv converts"),
        ]
        for pt, options, message in cases:
            with self.subTest(pt=pt, options=options):
                run = self.run_tool(capture_of(sent_as([(bytes(range(50)), 160)] * 20, pt)), *options)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.dump))

    def test_raw_stands_anywhere(self):
        frames = chunks(raw_sample("ilbc.raw"), 50)
        path, dump = os.path.join(self.dir.name, "call.pcap"), os.path.join(self.dir.name, "call.raw")
        with open(path, "wb") as f:
            f.write(capture_of(sent_as([(f, 240) for f in frames], 97)))
        for arguments in [["--raw", path, str(PORT), dump], ["--raw", "ilbc", path, str(PORT), dump],
                          [path, "--raw", str(PORT), dump], [path, str(PORT), dump, "--raw=ilbc"]]:
            with self.subTest(arguments=arguments):
                if os.path.exists(dump):
                    os.remove(dump)
                run = subprocess.run([sys.executable, TOOL] + arguments, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(dump, "rb") as f:
                    self.assertEqual(f.read(), b"".join(frames))

    def test_ilbc_lost_packets_are_concealed_for_their_time(self):
        stream = raw_sample("ilbc.raw")
        original = os.path.join(ROOT, "samples", "ilbc.raw")
        for frames in (1, 2):
            packets = chunks(stream, 50 * frames)
            with self.subTest(frames=frames):
                items = [(LOST if i == 20 else p, 240 * frames) for i, p in enumerate(packets)]
                for options in (["--raw", "ilbc"], ["--raw"]):
                    run, dump = self.written(capture_of(sent_as(items, 97)), *options)
                    self.assertEqual(dump, b"".join(ILBC_EMPTY_FRAME * frames if i == 20 else p
                                                    for i, p in enumerate(packets)))
                    self.assertIn("ilbc %s" % self.dump, run.stdout.splitlines()[-1])
                decoded, reference = self.decode("ilbc", self.dump), self.decode("ilbc", original)
                self.assertEqual(len(decoded), len(reference))
                at = 20 * 240 * frames
                self.assertEqual(decoded[:at], reference[:at])
                self.assertNotEqual(decoded[at:at + 240 * frames], reference[at:at + 240 * frames])

    def test_ilbc_payloads_not_of_30ms_frames_keep_their_time(self):
        # A payload that is not whole 30 ms frames, a 20 ms frame of 38 bytes
        # or an empty one, is written as empty frames for its time, what is
        # left over carried on: every frame after it stays where its
        # timestamp puts it. The arrival times, on which the clock is
        # measured, come up to 5 ms late at random.
        frames = chunks(raw_sample("ilbc.raw"), 50) * 5
        short = [(bytes([i]) * 38, 160) for i in range(250)]  # 5 s of 20 ms frames

        def thirty(part, per_packet=1):
            return [(b"".join(part[i:i + per_packet]), 240 * per_packet) for i in range(0, len(part), per_packet)]

        # (name, items as sent, frames written, payloads written as empty frames)
        cases = [
            # 5.01 s, 5 s, 4.98 s: the last frames a third of a frame late
            # against their time, the call's time within half a frame.
            ("30 ms, then 20 ms, then 30 ms", thirty(frames[:167]) + short + thirty(frames[167:333]), 500, 250),
            ("20 ms, then 30 ms", short + thirty(frames[:333]), 500, 250),
            ("30 ms, then 20 ms", thirty(frames[:333]) + short, 500, 250),
            ("60 ms of two frames, then 20 ms, then 60 ms",
             thirty(frames[:168], 2) + short + thirty(frames[168:332], 2), 499, 250),
            ("30 ms, one payload in 17 empty", [(b"" if i % 17 == 5 else f, 240) for i, f in enumerate(frames[:300])],
             300, 18),
        ]
        for name, items, count, empty in cases:
            with self.subTest(name):
                rng = random.Random(count + empty)
                sent = [s._replace(time=s.time + rng.uniform(0, 0.005)) for s in sent_as(items, 97, jittered=False)]
                run, dump = self.written(capture_of(sent), "--raw", "ilbc")
                self.assertEqual(len(dump), 50 * count)
                self.assertEqual(dump, ilbc_in_place(items))
                self.assertIn("%d payloads not of whole 50-byte frames written as empty frames" % empty, run.stdout)
                self.assertEqual(len(self.decode("ilbc", self.dump)), 240 * count)

    def test_ilbc_written_as_a_payload_dump_says_how_to_write_it_raw(self):
        frames = chunks(raw_sample("ilbc.raw"), 50)
        run, _ = self.written(capture_of(sent_as([(f, 240) for f in frames], 97)))
        self.assertIn("write the call with --raw ilbc", run.stdout)
        run, _ = self.written(capture_of(sent_as([(f + b"x", 240) for f in frames], 97)))
        self.assertNotIn("--raw", run.stdout)

    def test_ilbc_of_20ms_frames_is_refused(self):
        packets = [bytes([i]) * 38 for i in range(50)]
        for options in (["--raw", "ilbc"], ["--raw"]):
            with self.subTest(options=options):
                run = self.run_tool(capture_of(sent_as([(p, 160) for p in packets], 97)), *options)
                self.assertEqual(run.returncode, 1)
                self.assertIn("iLBC frames of 20 ms (38 bytes), which \"ilbc\" does not read", run.stderr)
                self.assertFalse(os.path.exists(self.dump))

    def test_raw_ilbc_on_payloads_of_no_ilbc_frame_is_refused(self):
        # (payload sizes, what the message names); 50 bytes among them makes
        # an iLBC call whose other payloads are written as empty frames.
        cases = [(list(range(60, 91)), "its payloads hold 60 to 90 bytes, none of them whole 30 ms iLBC frames"),
                 ([38, 66, 99], "its payloads hold 38/66/99 bytes, none of them whole 30 ms iLBC frames"),
                 ([50, 61], None)]
        for sizes, message in cases:
            with self.subTest(sizes=sizes):
                items = [(bytes([i]) * sizes[i % len(sizes)], 240) for i in range(120)]
                run = self.run_tool(capture_of(sent_as(items, 97)), "--raw", "ilbc")
                if message is None:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertIn("60 payloads not of whole 50-byte frames written as empty frames", run.stdout)
                else:
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(message, run.stderr)
                    self.assertFalse(os.path.exists(self.dump))

    def test_raw_without_a_keyword_needs_one_it_can_tell(self):
        run = self.run_tool(capture_of(sent_as([(bytes(33), 160)] * 20, 96)), "--raw")
        self.assertEqual(run.returncode, 1)
        self.assertIn("--raw without g722 or ilbc", run.stderr)


if __name__ == "__main__":
    unittest.main()
