#!/usr/bin/env python3
"""tools/pcap_to_dump.py on captures that hold several streams to the port:
which of them make the call (early media then the answer, a transfer, a
stray datagram, streams that overlap), both ends of a call on one port
number, and the report that names every stream."""

import os
import unittest

from capture_builders import PORT
from tool_harness import GSM, Sent, ToolTest, capture_of, groups, gsm_items, read_sample, sent_as

A, B, C = 0xA1A1A1A1, 0xB2B2B2B2, 0xC3C3C3C3
HERE_END = ("127.0.0.1", 40000)
FAR_END = ("127.0.0.2", 40002)


def leg(frames, ssrc, start, seq, ts, source=HERE_END, destination=("127.0.0.1", PORT)):
    """GSM frames sent one to a packet from `start` seconds, by one source."""
    return [s._replace(source=source, destination=destination)
            for s in sent_as(gsm_items(frames), GSM.pt, seq=seq, ts=ts, start=start, ssrc=ssrc)]


class CallStreams(ToolTest):
    def tool(self, sent, *options, port=PORT):
        run = self.run_tool(capture_of(sorted(sent, key=lambda s: s.time)), *options, port=port)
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

    def test_ssrc_keeps_one_stream_alone(self):
        gsm = read_sample(GSM)
        sent = leg(gsm[:50], A, 1000.0, 1000, 5000) + leg(gsm[50:], B, 1001.5, 40000, 0x80000000)
        self.tool(sent, "--ssrc", "0x%x" % B)
        with open(self.dump, "rb") as f:
            self.assertEqual(groups(f.read()), gsm[50:])

    def test_both_ends_on_one_port_number_need_an_address(self):
        gsm = read_sample(GSM)
        for here, there in [("127.0.0.1", "127.0.0.2"), ("::1", "::2")]:
            with self.subTest(here):
                sent = leg(gsm, A, 1000.0, 1, 1, (here, PORT), (there, PORT)) + \
                    leg(gsm[::-1], B, 1000.003, 9, 9, (there, PORT), (here, PORT))
                capture = capture_of(sorted(sent, key=lambda s: s.time))
                run = self.run_tool(capture)
                self.assertEqual(run.returncode, 1)
                self.assertFalse(os.path.exists(self.dump))
                ends = ["[%s]:%d" % (a, PORT) if ":" in a else "%s:%d" % (a, PORT) for a in (here, there)]
                for end in ends:
                    self.assertIn("\n  %s:\n" % end, run.stderr)
                self.assertIn("SSRC 0xa1a1a1a1 from %s" % ends[0], run.stderr)
                self.assertIn("SSRC 0xb2b2b2b2 from %s" % ends[1], run.stderr)
                for end, payloads in [(ends[1], gsm), (ends[0], gsm[::-1])]:
                    self.tool(sent, port=end)
                    with open(self.dump, "rb") as f:
                        self.assertEqual(groups(f.read()), payloads)

    def test_destination_forms_refused(self):
        for form in ["5004x", "127.0.0.1:", "::1:5004", "[::1]5004", "127.0.0.1:70000", "300.1.1.1:5004"]:
            with self.subTest(form):
                run = self.run_tool(capture_of(leg(read_sample(GSM)[:5], A, 1000.0, 1, 1)), port=form)
                self.assertEqual(run.returncode, 2)
                self.assertIn("PORT", run.stderr)


if __name__ == "__main__":
    unittest.main()
