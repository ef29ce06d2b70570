#!/usr/bin/env python3
"""tools/pcap_to_dump.py on small captures built here, frame by frame: what
reaches the dump when packets come twice, late, with header extensions and
padding, VLAN-tagged, of other payload types or streams, across the sequence
number's wrap and around real gaps; and on calls made of the bundled samples,
with pauses not sent, renumbered, reordered, in every capture format the tool
reads, checked through the real voipconv for the call's length.

The converter is the one VOIPCONV_BIN names, as CTest runs it, or else the one
in build/frontend."""

import os
import subprocess
import sys
import unittest

from capture_builders import (ETHERNET, LINUX_SLL, LINUX_SLL2, PORT, SSRC, cooked, cooked2, ethernet, frame,
                              ipv4, ipv4_fragments, ipv6, pcap, pcapng, rtp, UNREADABLE_CAPTURES)
from tool_harness import (G729, GSM, OPUS, PAUSE, ROOT, TOOL, Sent, ToolTest, call, groups, read_sample,
                          renumbered, rtp_of, sent_as, shifted)


def payload_of(seq):
    """A payload that names its packet, of a length that varies with it, long
    enough that no frame needs Ethernet's padding."""
    return b"packet %d" % seq + bytes(seq % 7)


class Frames(ToolTest):
    """Short streams, frame by frame."""

    def test_sequence_numbers_put_packets_in_order_and_count_losses(self):
        # (packets as sent, packets the dump holds; None is a lost packet)
        cases = {
            "in order": ([1, 2, 3], [1, 2, 3]),
            "duplicate": ([1, 2, 2, 3], [1, 2, 3]),
            "duplicate of an older one": ([1, 2, 3, 1, 4], [1, 2, 3, 4]),
            "swapped pair": ([1, 2, 4, 3, 5], [1, 2, 3, 4, 5]),
            "first two swapped": ([2, 1, 3], [1, 2, 3]),
            "real gap": ([1, 4, 5], [1, None, None, 4, 5]),
            "wrap": ([65534, 65535, 0, 1], [65534, 65535, 0, 1]),
            "gap across the wrap": ([65534, 1], [65534, None, None, 1]),
            "late across the wrap": ([65535, 1, 0, 2], [65535, 0, 1, 2]),
            "duplicate across the wrap": ([65535, 0, 65535, 1], [65535, 0, 1]),
        }
        for name, (sent, held) in cases.items():
            with self.subTest(name):
                got = self.convert(pcap([frame(rtp(s, payload_of(s))) for s in sent]))
                self.assertEqual(got, [None if s is None else payload_of(s) for s in held])

    def test_packets_far_from_the_numbering(self):
        # (packets as sent, each (seq, timestamp) or seq alone for a
        # timestamp of 160 a number; packets the dump holds, None for a lost
        # one; warning). A packet arrives 20 ms after the one before it in the
        # capture, but for those held back, which come in a burst after the
        # newest has come on time.
        held = list(range(1, 101)) + list(range(226, 351)) + list(range(101, 226)) + list(range(351, 400))
        arrivals = {"packets held while 125 newer ones pass":
                    [0.02 * s if not 101 <= s < 226 else 7.0 + 1e-5 * s for s in held]}
        cases = {
            "lone packet far ahead, nothing after it": (
                list(range(1, 11)) + [5000], list(range(1, 11)),
                "sequence number 5000 fits no numbering (the last has reached 10)"),
            "lone packet far ahead among the others": (
                [1, 2, 3, 5000, 4, 5], [1, 2, 3, 4, 5], "sequence number 5000 fits no numbering"),
            "lone packet far ahead of those after it, first": (
                [5000] + list(range(1, 11)), list(range(1, 11)),
                "sequence number 5000 fits no numbering (the last has reached 10): dropped"),
            # Numbered and stamped as the numbering's, however far ahead: no
            # restart of three packets.
            "three packets 2000 numbers ahead, first": (
                [2000, 2001, 2002] + list(range(1, 301)), list(range(1, 301)) + [2000, 2001, 2002],
                "placed by its sequence number"),
            # Numbered and stamped 150 packets before the first, arriving
            # after the last: its arrival runs back against its number, so
            # it is placed next to the packet after it.
            "a packet numbered and stamped far before the first, arriving last": (
                list(range(200, 211)) + [50], [50] + list(range(200, 211)),
                "packet 12: its timestamp (-2.98 s) does not fit where the packet after it puts it"),
            "late packet far behind, in its place": (
                [s for s in range(1, 301) if s != 150] + [150], list(range(1, 301)), None),
            # The network held 125 packets while newer ones went on: they come
            # 126 to 250 behind the newest, each in its place.
            "packets held while 125 newer ones pass": (held, list(range(1, 400)), None),
            # 150 numbers behind, where that number is missing, but its
            # timestamp and arrival time agree on the place of packet 290:
            # a packet numbered wrong whose place another holds.
            "a number far behind with a timestamp and arrival time of another's place": (
                [s for s in range(1, 301) if s != 150] + [(150, 160 * 290)] + [301, 302],
                [s if s != 150 else None for s in range(1, 303)],
                "with its arrival time it puts it where another packet is: dropped"),
            # Its timestamp from long before and its arrival long after its
            # place: only its number stayed, and places it.
            "a number far behind with a timestamp from long before its place": (
                [s for s in range(1, 301) if s != 150] + [(150, 160 * 10)] + [301, 302],
                list(range(1, 303)), "packet 300: its timestamp (-2.80 s) does not fit"),
            # Numbered again from 150 with timestamps that do not fit the
            # first numbering; a late packet of the first fits both, and goes
            # to the one whose place it is closest to.
            "a late packet after a restart 150 numbers back": (
                [s for s in range(1, 301) if s != 299] + [(150 + k, 160 * k) for k in range(5)] + [299] +
                [(155 + k, 160 * (5 + k)) for k in range(45)],
                list(range(1, 301)) + list(range(150, 200)), "sequence number 150 after 300"),
            # One wrong number 200 ahead does not move the numbering: the
            # packets after it are not a new one, and the wrong one, whose
            # timestamp and arrival time put it where number 11 is missing,
            # takes that number.
            "one number 200 ahead": (
                list(range(1, 11)) + [(211, 160 * 11)] + list(range(12, 301)),
                [s if s != 11 else 211 for s in range(1, 301)], "put it where number 11 is missing; placed there"),
            # Its timestamp 100 units off the missing number's, number 211
            # held: its arrival time alone places it where 11 is missing.
            "one number 200 ahead, its timestamp 100 units off": (
                list(range(1, 11)) + [(211, 160 * 11 + 100)] + list(range(12, 301)),
                [s if s != 11 else 211 for s in range(1, 301)], "where number 11 is missing; placed there"),
            # A copy of 17 stamped 1.5 s on: where its arrival time finds no
            # number missing, it is dropped.
            "a copy of a number stamped far on": (
                list(range(1, 19)) + [(17, 160 * 19 + 4599)] + list(range(19, 41)), list(range(1, 41)),
                "a packet beside it holds its sequence number 17: dropped"),
            # A copy of 17 stamped 1.5 s on, and 21 stamped as 20: packet 18,
            # whose timestamp fits its number, keeps it; the copy goes where
            # its arrival time finds 19 missing.
            "a copy of a number stamped far on, beside a packet stamped a number back": (
                list(range(1, 19)) + [(17, 160 * 19 + 4599), (21, 160 * 20)] + list(range(22, 41)),
                list(range(1, 18)) + [18, 17, 21, None] + list(range(22, 41)),
                "its sequence number 17 does not fit its arrival time, which puts it where number 19 is missing"),
            # Packet 11's timestamp is far off, and one numbered 215 carries
            # its timestamp: number 11 is held, 215 lies beyond the last, and
            # no number is missing where it arrived: it fits nowhere.
            "a wrong number whose timestamp puts it where a packet holds the number": (
                list(range(1, 11)) + [(11, 160 * 11 + 10 ** 6), 12, (215, 160 * 11)] + list(range(13, 31)),
                list(range(1, 31)), "sequence number 215 fits no numbering (the last has reached 30): dropped"),
            # One numbered 200 on whose timestamp puts it where 11 is missing,
            # while 12's timestamp is far off: 12 stays after it.
            "a wrong number beside a packet whose timestamp is off": (
                list(range(1, 11)) + [(211, 160 * 11), (12, 160 * 12 + 10 ** 6)] + list(range(13, 31)),
                list(range(1, 11)) + [211] + list(range(12, 31)), "where number 11 is missing"),
            # A new numbering that a late packet of the old one follows is
            # still a new numbering.
            "a restart that a late packet follows": (
                [s for s in range(1, 51) if s != 48] + [(9000, 0), 48] + [(9001 + k, 160 * (k + 1)) for k in range(50)],
                list(range(1, 51)) + [9000 + k for k in range(51)], "sequence number 9000 after 50"),
        }
        # What the report says of some.
        reported = {"lone packet far ahead among the others": "\n  1 packet out of place dropped\n",
                    "one number 200 ahead": "\n  1 packet of a wrong sequence number, placed by timestamp\n"}
        unsaid = {"three packets 2000 numbers ahead, first": "taken as a new numbering"}
        for name, (sent, held, warning) in cases.items():
            with self.subTest(name):
                sent = [s if isinstance(s, tuple) else (s, 160 * s) for s in sent]
                run = self.run_tool(pcap([frame(rtp(s, payload_of(s), ts=ts)) for s, ts in sent],
                                         times=arrivals.get(name)))
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), [None if s is None else payload_of(s) for s in held])
                if warning is None:
                    self.assertEqual(run.stderr, "")
                else:
                    self.assertIn(warning, run.stderr)
                self.assertIn(reported.get(name, ""), run.stdout)
                if name in unsaid:
                    self.assertNotIn(unsaid[name], run.stderr)

    def test_lost_packets_of_unknown_length(self):
        # Eleven packets, the first stamped ahead of the second, two stamped
        # alike and one numbered 18 back: no packet's length is known, and
        # the lost packets the numbers show hold no known time.
        sent = [(1, 429), (2, 320), (3, 480), (4, 640), (5, 800), (6, 960), (7, 1120), (8, 1280), (9, 1280),
                (65528, 1600), (10, 1760)]
        run = self.run_tool(pcap([frame(rtp(s, payload_of(s), ts=ts)) for s, ts in sent]))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            self.assertEqual(sorted(p for p in groups(f.read()) if p), sorted(payload_of(s) for s, _ in sent))

    def test_duplicates_wherever_they_stand(self):
        # A packet that repeats another's number and timestamp is written
        # once, wherever it stands in the file; one of another timestamp is
        # no duplicate. (packets as sent: seq, timestamp, payload; payloads the
        # dump holds)
        one, two, three, other = (payload_of(s) for s in (1, 2, 3, 99))
        cases = {
            "another timestamp": ([(1, 160, one), (2, 320, two), (2, 480, other), (3, 640, three)],
                                  [one, two, other, three]),
            "another payload": ([(1, 160, one), (2, 320, two), (2, 320, other), (3, 480, three)],
                                [one, two, three]),
            # Merged captures put records out of time order.
            "a copy of the 250th packet second in the file": (
                [(1, 160, one), (250, 160 * 250, payload_of(250))] +
                [(s, 160 * s, payload_of(s)) for s in range(2, 301)], [payload_of(s) for s in range(1, 301)]),
        }
        for name, (sent, held) in cases.items():
            with self.subTest(name):
                run = self.run_tool(pcap([frame(rtp(s, payload, ts=ts)) for s, ts, payload in sent],
                                         times=[ts / 8000 for _, ts, _ in sent]))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                with open(self.dump, "rb") as f:
                    self.assertEqual(groups(f.read()), held)

    def test_fragmented_datagram_reaches_the_dump(self):
        # The second packet is large enough to be sent in three fragments,
        # which arrive out of order.
        big = bytes(range(256)) * 8
        pieces = ipv4_fragments(rtp(2, big), [1024, 1504])
        capture = pcap([frame(rtp(1, payload_of(1)))] + [ethernet(f) for f in (pieces[2], pieces[0], pieces[1])]
                       + [frame(rtp(3, payload_of(3)))])
        run = self.run_tool(capture)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            self.assertEqual(groups(f.read()), [payload_of(1), big, payload_of(3)])
        self.assertIn("1 datagram to UDP port %d put back together from 3 fragments" % PORT, run.stdout)

    def test_report_ends_with_the_command_for_a_static_payload_type(self):
        for pt, command in [(3, "gsm"), (4, "g723"), (9, "g722"), (18, "g729"), (96, None)]:
            with self.subTest(pt=pt):
                run = self.run_tool(pcap([frame(rtp(s, bytes(33), pt=pt)) for s in (1, 2, 3)]))
                self.assertEqual(run.returncode, 0, run.stderr)
                last = run.stdout.splitlines()[-1]
                if command is None:
                    self.assertNotIn("convert with", run.stdout)
                else:
                    self.assertRegex(last, r"^convert with: \S*voipconv %s %s \S+\.pcm%s$"
                                     % (command, self.dump, " 64000" if pt == 9 else ""))

    def test_csrcs_extension_and_padding_are_not_payload(self):
        cases = {
            "csrc list": dict(csrcs=(1, 2, 3)),
            "extension": dict(extension=b"\x10\xaa\0\0" + b"\x22" * 8),
            "empty extension": dict(extension=b""),
            "padding": dict(padding=3),
            "one padding byte": dict(padding=1),
            "all three": dict(csrcs=(7,), extension=b"\x10\xaa\0\0", padding=4),
        }
        for name, parts in cases.items():
            with self.subTest(name):
                got = self.convert(pcap([frame(rtp(1, payload_of(1))),
                                         frame(rtp(2, payload_of(2), **parts)),
                                         frame(rtp(3, payload_of(3), marker=True))]))
                self.assertEqual(got, [payload_of(1), payload_of(2), payload_of(3)])

    def test_vlan_tagged_frames_are_read(self):
        got = self.convert(pcap([frame(rtp(1, payload_of(1)), vlan=100),
                                 frame(rtp(2, payload_of(2))),
                                 frame(rtp(3, payload_of(3)), vlan=4094)]))
        self.assertEqual(got, [payload_of(1), payload_of(2), payload_of(3)])

    def test_other_payload_types_take_no_place(self):
        # (seq, payload type, timestamp, marker) as sent, 160 timestamp units
        # a packet; the dump's payloads by sequence number, None for a lost
        # packet. A telephone event keeps the timestamp of its digit's start.
        cases = {
            "digits while the speech goes on": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (3, 101, 320, 0), (4, 101, 320, 0), (5, 96, 480, 0),
                 (6, 101, 320, 0), (7, 96, 640, 0)], [1, 2, 5, 7]),
            "digits in a pause": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (3, 101, 480, 0), (4, 101, 480, 0), (5, 101, 480, 0),
                 (6, 96, 1120, 1), (7, 96, 1280, 0)], [1, 2, None, None, None, None, 6, 7]),
            "comfort noise in a pause": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (3, 13, 480, 0), (4, 96, 1120, 1), (5, 96, 1280, 0)],
                [1, 2, None, None, None, None, 4, 5]),
            "a lost packet among digits": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (3, 101, 320, 0), (5, 96, 640, 0), (6, 96, 800, 0)],
                [1, 2, None, 5, 6]),
        }
        for name, (sent, held) in cases.items():
            with self.subTest(name):
                capture = pcap([frame(rtp(seq, payload_of(seq), pt=pt, ts=ts, marker=marker))
                                for seq, pt, ts, marker in sent])
                self.assertEqual(self.convert(capture), [None if s is None else payload_of(s) for s in held])

    def test_report_tells_losses_from_pauses(self):
        # (seq, payload type, timestamp, marker) as sent; the report's lines
        cases = {
            "a real gap": ([(1, 96, 160, 0), (4, 96, 640, 0), (5, 96, 800, 0)],
                           ["3 packets, 2 lost in the network\n"]),
            "a pause in which nothing was sent": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (3, 96, 960, 1)],
                ["3 packets, 0 lost in the network\n", "\n  3 lost packets fill pauses in which nothing was sent\n"]),
            "digits in a pause": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (3, 101, 480, 0), (4, 101, 480, 0), (5, 96, 1120, 1),
                 (7, 96, 1440, 0)],
                ["4 packets, 1 lost in the network\n",
                 "\n  4 lost packets fill pauses in which only packets of other payload types were sent\n"]),
            # The numbering starts over in the pause, with the digits.
            "digits starting a new numbering in a pause": (
                [(1, 96, 160, 0), (2, 96, 320, 0), (30000, 101, 4000, 0), (30001, 101, 4000, 0),
                 (30002, 96, 8320, 1), (30003, 96, 8480, 0), (30004, 96, 8640, 0), (30005, 96, 8800, 0),
                 (30006, 96, 8960, 0)],
                ["7 packets, 0 lost in the network\n",
                 "\n  49 lost packets fill pauses in which only packets of other payload types were sent\n"]),
        }
        for name, (sent, lines) in cases.items():
            with self.subTest(name):
                run = self.run_tool(pcap([frame(rtp(seq, payload_of(seq), pt=pt, ts=ts, marker=marker))
                                          for seq, pt, ts, marker in sent], times=[ts / 8000 for _, _, ts, _ in sent]))
                self.assertEqual(run.returncode, 0, run.stderr)
                for line in lines:
                    self.assertIn(line, run.stdout)
                self.assertEqual(run.stdout.count("fill pauses"), len(lines) - 1)

    def test_a_step_that_comes_once_is_no_duration(self):
        # Fifteen packets 20 ms apart but for one 40 ms step, which does not
        # recur: a packet of 20 ms was not sent there.
        sent = [(seq, 160 * seq + (160 if seq > 7 else 0)) for seq in range(1, 16)]
        got = self.convert(pcap([frame(rtp(seq, payload_of(seq), ts=ts)) for seq, ts in sent]))
        self.assertEqual(got, [payload_of(s) for s in range(1, 8)] + [None] + [payload_of(s) for s in range(8, 16)])

    def test_report_counts_rtcp_and_lone_datagrams_in_a_line(self):
        call = [frame(rtp(s, payload_of(s))) for s in range(1, 30)]
        # RTCP of every packet type, from 192 to 223 (XR is 207).
        rtcp = [frame(bytes([0x81, kind, 0x00, 0x06]) + b"\0" * 24) for kind in range(192, 224)]
        # Eight sources of lone datagrams, the last three of two each, far
        # apart in number.
        lone = [frame(rtp(5000 + k + step, payload_of(k), pt=96, ssrc=0x1000 + k))
                for k in range(8) for step in ((0, 9000) if k >= 5 else (0,))]
        run = self.run_tool(pcap(lone + call[:10] + rtcp[:16] + call[10:20] + rtcp[16:] + call[20:]))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("\n  32 control datagrams (RTCP) on the port not written\n", run.stdout)
        self.assertEqual(run.stdout.count(": not a stream: no two packets close in sequence\n"), 5)
        self.assertIn("\n  left out: 6 more lone datagrams that look like RTP: not streams\n", run.stdout)

    def test_report_counts_other_payload_types(self):
        sent = [(1, 96), (2, 101), (3, 101), (4, 96), (5, 13), (6, 96)]
        run = self.run_tool(pcap([frame(rtp(s, payload_of(s), pt=pt, ts=160)) for s, pt in sent]))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("2 packets of payload type 101 (telephone events) not written", run.stdout)
        self.assertIn("1 packet of payload type 13 (comfort noise) not written", run.stdout)
        # Another type chosen: the dump starts at its first packet.
        self.assertEqual(self.convert(pcap([frame(rtp(s, payload_of(s), pt=pt)) for s, pt in sent]),
                                      "--payload-type", "101"),
                         [payload_of(2), payload_of(3)])

    def test_report_names_another_codec_and_the_option_that_writes_it(self):
        # A call that changes codec: G.729 (18), then GSM (3), in one stream,
        # in a stream of its own, or in the second of two streams. The
        # packets of the codec not chosen are named, with the option that
        # writes them, which writes them as printed; those of a dynamic type
        # are only counted. Music in PCMU (0), which no keyword converts,
        # with more packets than the call: the call is the default, the
        # music named with the option that writes it.
        g729 = [(s, 18, 160 * s) for s in range(1, 101)]
        gsm = [(s, 3, 160 * s) for s in range(101, 151)]
        music = [(s, 0, 160 * s) for s in range(31, 81)] + [(s, 0, 160 * s) for s in range(131, 231)]
        advice = "  %d packets of payload type %d (%s), which %s, not written: to write them, give --payload-type %d\n"
        cases = [
            ("in one stream", [(s, pt, ts, SSRC) for s, pt, ts in g729 + gsm], (50, 3, "GSM", "\"gsm\" converts")),
            ("in a stream of its own", [(s, pt, ts, SSRC + (pt == 3)) for s, pt, ts in g729 + gsm],
             (50, 3, "GSM", "\"gsm\" converts")),
            ("in the second of two streams", [(s, pt, ts, SSRC + (s > 40)) for s, pt, ts in g729 + gsm],
             (50, 3, "GSM", "\"gsm\" converts")),
            ("a dynamic type", [(s, pt if pt == 18 else 96, ts, SSRC) for s, pt, ts in g729 + gsm], None),
            ("music in PCMU", sorted([(s, 18, ts, SSRC) for s, _, ts in g729[:30] + g729[80:]] +
                                     [(s, pt, ts, SSRC + 1) for s, pt, ts in music]),
             (150, 0, "PCMU", "no keyword of voipconv converts")),
            ("music in PCMU in the call's stream", [(s, 0 if 30 < s <= 80 else 18, 160 * s, SSRC) for s in range(1, 101)],
             (50, 0, "PCMU", "no keyword of voipconv converts")),
        ]
        for name, sent, named in cases:
            with self.subTest(name):
                run = self.run_tool(pcap([frame(rtp(s, payload_of(s), pt=pt, ts=ts, ssrc=ssrc))
                                          for s, pt, ts, ssrc in sent]))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("payload type 18 (G.729)", run.stdout.splitlines()[0])
                self.assertEqual(run.stdout.count("--payload-type"), named is not None)
                if named is None:
                    self.assertIn("  50 packets of payload type 96 not written: they take no place in the call's "
                                  "time\n", run.stdout)
                    continue
                self.assertIn(advice % (named + named[1:2]), run.stdout)
                self.assertEqual(run.stdout.count("packets of payload type %d" % named[1]), 1)
                self.assertEqual([x for x in self.convert(pcap([frame(rtp(s, payload_of(s), pt=pt, ts=ts, ssrc=ssrc))
                                                                for s, pt, ts, ssrc in sent]),
                                                          "--payload-type", str(named[1])) if x is not None],
                                 [payload_of(s) for s, pt, _, _ in sent if pt == named[1]])

    def test_only_the_stream_to_the_port_is_written(self):
        capture = pcap([
            frame(rtp(1, payload_of(1))),
            frame(rtp(2, b"other port"), port=PORT + 2),
            frame(rtp(900, b"other stream", ssrc=0x55)),
            frame(b"\x81\xc8\x00\x06" + b"\0" * 24),  # RTCP sender report on the same port
            frame(b"\x00\x01\x00\x00" + b"\0" * 16),  # STUN binding request
            frame(rtp(2, b"not IPv4"), ethertype=0x86DD),
            frame(rtp(2, b"\x01\x02")),               # shorter than Ethernet's padding
            frame(rtp(3, payload_of(3))),
        ])
        self.assertEqual(self.convert(capture), [payload_of(1), b"\x01\x02", payload_of(3)])
        # An SSRC as the report gives it, in hex without 0x, or in decimal.
        for ssrc in ("0x00000055", "55", "85"):
            with self.subTest(ssrc=ssrc):
                self.assertEqual(self.convert(capture, "--ssrc", ssrc), [b"other stream"])
        for wrong in ("0x5g", "4294967296", "-85"):
            with self.subTest(wrong=wrong):
                run = self.run_tool(capture, "--ssrc", wrong)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--ssrc: not an SSRC (hex, with or without 0x, or decimal): " + wrong, run.stderr)

    def test_bundled_sample_comes_back_through_a_capture(self):
        # Every group of a real dump sent as one packet, big-endian capture,
        # starting just below the wrap, with three packets never sent.
        with open(os.path.join(ROOT, "samples", "g729.dump"), "rb") as f:
            sample = f.read()
        payloads = groups(sample)
        missing = {5, 6, 200}
        capture = pcap([frame(rtp(65500 + i, p)) for i, p in enumerate(payloads) if i not in missing],
                       order=">")
        self.assertEqual(self.convert(capture),
                         [None if i in missing else p for i, p in enumerate(payloads)])

    def test_refused_inputs_give_a_message_and_status_1(self):
        cases = dict(UNREADABLE_CAPTURES)
        cases["nothing to the port"] = (pcap([frame(rtp(1, b"x"), port=6000)]), "UDP ports seen: 6000")
        for name, (capture, message) in cases.items():
            with self.subTest(name):
                run = self.run_tool(capture)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(self.dump))

    def test_capture_cut_off_inside_a_packet_keeps_what_came_before(self):
        capture = pcap([frame(rtp(s, payload_of(s))) for s in (1, 2, 3)])
        run = self.run_tool(capture[:-10])
        self.assertEqual(run.returncode, 0)
        self.assertIn("ends inside a packet", run.stderr)
        with open(self.dump, "rb") as f:
            self.assertEqual(groups(f.read()), [payload_of(1), payload_of(2)])



def swapped_pairs(sent):
    out = list(sent)
    for i in range(4, len(out) - 1, 10):
        out[i], out[i + 1] = out[i + 1], out[i]
    return out


def call_cases():
    """(name, sample, packets as captured, dump expected, seconds the dump
    lasts, a text the warnings hold or None)."""
    g729, opus = call(G729), call(OPUS)
    p729, popus = read_sample(G729), read_sample(OPUS)
    gap = [None] * 100
    events = [s._replace(pt=101, ts=g729[100].ts, payload=b"\x05\x0a\x00\xa0")
              for s in g729[100:110]]
    leading = [Sent(g729[0].seq - 5 + k, g729[0].ts - 400 + 80 * k, g729[0].time - 0.05 + 0.01 * k,
                    b"\x40" if k < 2 else b"\x01\x0a\x00\x50", 13 if k < 2 else 101)
               for k in range(5)]
    # Timestamp units in ten minutes at 8 kHz.
    ten_minutes = 8000 * 600
    return [
        ("pause not sent", G729, renumbered(g729[:100] + g729[200:], 7), p729[:100] + gap + p729[200:],
         3.0, None),
        ("pause not sent, opus", OPUS, renumbered(opus[:50] + opus[100:], 65500),
         popus[:50] + [None] * 50 + popus[100:], 3.0, None),
        ("long pause not sent", G729, renumbered(g729[:150] + shifted(g729[150:], 80 * 500, 5.0)),
         p729[:150] + [None] * 500 + p729[150:], 8.0, None),
        ("sequence number jump", G729, g729[:150] + [s._replace(seq=(s.seq + 30000) & 0xFFFF)
                                                    for s in g729[150:]],
         p729, 3.0, "packet 151: sequence number"),
        # 50000 lies far behind the numbers sent last, which have wrapped to 13.
        ("numbering restarts", G729, g729[:150] + renumbered(g729[150:], 50000), p729, 3.0,
         "packet 151: sequence number 50000 after 13"),
        ("numbering and clock restart", G729,
         g729[:150] + renumbered(shifted(g729[150:], 0x12345678), 50000), p729, 3.0, "packet 151"),
        ("timestamp jump, packets on time", G729, g729[:150] + shifted(g729[150:], ten_minutes),
         p729, 3.0, "packet 151: the timestamps put 60"),
        ("reordered pairs", G729, swapped_pairs(g729), p729, 3.0, None),
        ("comfort noise and telephone events", G729,
         leading + g729[:100] + events + g729[110:], p729[:100] + [None] * 10 + p729[110:], 3.0, None),
    ]


def capture_formats():
    """(name, a function writing packets as a capture) for every way of
    writing a capture the tool reads."""
    def classic(order="<", nano=False, link=ETHERNET, wrap=ethernet, ip=ipv4):
        return lambda sent: pcap([wrap(ip(rtp_of(s))) for s in sent], order=order,
                                 times=[s.time for s in sent], nano=nano, link=link)

    def v6(*extensions):
        return lambda payload: ipv6(payload, extensions=extensions)

    def sectioned(first, second):
        # Half the call in each section; the first section's packets come
        # from two interfaces with their own link type and clock.
        def write(sent):
            half = len(sent) // 2
            wraps = (ethernet, cooked2)
            return pcapng([
                (first, [(ETHERNET, None), (LINUX_SLL2, 9)],
                 [(i % 2, s.time, wraps[i % 2](ipv4(rtp_of(s)))) for i, s in enumerate(sent[:half])]),
                (second, [(LINUX_SLL, 0x94)], [(0, s.time, cooked(v6()(rtp_of(s)))) for s in sent[half:]]),
            ])
        return write

    return [
        ("pcap, microseconds, little-endian", classic("<")),
        ("pcap, microseconds, big-endian", classic(">")),
        ("pcap, nanoseconds, little-endian", classic("<", nano=True)),
        ("pcap, nanoseconds, big-endian", classic(">", nano=True)),
        ("Linux cooked", classic(link=LINUX_SLL, wrap=cooked)),
        ("Linux cooked v2", classic(link=LINUX_SLL2, wrap=cooked2)),
        ("IPv6", classic(ip=v6())),
        ("IPv6 in Linux cooked v2", classic(link=LINUX_SLL2, wrap=cooked2, ip=v6())),
        ("IPv6, hop-by-hop options", classic(ip=v6(0))),
        ("IPv6, routing header", classic(ip=v6(43))),
        ("IPv6, destination options", classic(ip=v6(60))),
        ("IPv6, fragment header, one fragment", classic(ip=v6(44))),
        ("IPv6, all four", classic(ip=v6(0, 60, 43, 44))),
        ("pcapng, little-endian then big-endian", sectioned("<", ">")),
        ("pcapng, big-endian then little-endian", sectioned(">", "<")),
        ("pcapng, simple packet blocks", lambda sent: pcapng(
            [("<", [(ETHERNET, None)], [(None, 0, ethernet(ipv4(rtp_of(s)))) for s in sent])])),
    ]


class Calls(ToolTest):
    """Calls made of bundled samples: the dump holds the call's packets in
    their slots and lasts as long as the call."""

    def check(self, capture, sample, expected, seconds, warning=None):
        run = self.run_tool(capture)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            got = groups(f.read())
        self.assertEqual(len(got), len(expected))
        self.assertEqual([i for i, (a, b) in enumerate(zip(got, expected)) if a != b], [])
        if warning is None:
            self.assertEqual(run.stderr, "")
        else:
            self.assertIn(warning, run.stderr)
        self.assertAlmostEqual(self.seconds(sample), seconds, places=3)

    def test_dump_keeps_the_calls_time(self):
        for name, sample, sent, expected, seconds, warning in call_cases():
            with self.subTest(name):
                capture = pcap([frame(rtp_of(s)) for s in sent], times=[s.time for s in sent])
                self.check(capture, sample, expected, seconds, warning)

    def test_every_capture_format_gives_the_same_dump(self):
        name, sample, sent, expected, seconds, _ = call_cases()[0]
        for name, write in capture_formats():
            with self.subTest(name):
                self.check(write(sent), sample, expected, seconds)

    def test_without_arrival_times_a_last_packet_far_ahead_adds_no_time(self):
        # A dynamic payload type in simple packet blocks: no clock to tell
        # seconds, so the bound at the ends is a hundred packets.
        sent = call(OPUS)
        for steps, placed in ((99, False), (101, True)):
            with self.subTest(steps=steps):
                far = sent[:-1] + [sent[-1]._replace(ts=(sent[-1].ts + steps * OPUS.step) & 0xFFFFFFFF)]
                run = self.run_tool(pcapng([("<", [(ETHERNET, None)],
                                             [(None, 0, ethernet(ipv4(rtp_of(s)))) for s in far])]))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual("placed by its sequence number" in run.stderr, placed, run.stderr)
                self.assertIn("its clock is not known: no arrival times measure it", run.stdout)
                self.assertAlmostEqual(self.seconds(OPUS), len(sent) * OPUS.spacing + (0 if placed else steps * 0.02),
                                       places=3)

    def test_without_arrival_times_the_pauses_stay(self):
        # Nothing bounds such a call by its arrival times: a 2 s pause
        # between 3 s of GSM and 3 s more is written whole.
        frames = read_sample(GSM)
        sent = sent_as([(f, 160) for f in frames] + [(PAUSE, 16000)] + [(f, 160) for f in frames], GSM.pt)
        run = self.run_tool(pcapng([("<", [(ETHERNET, None)], [(None, 0, ethernet(ipv4(rtp_of(s)))) for s in sent])]))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertAlmostEqual(self.seconds(GSM), 8.0, places=3)

    def test_warnings_about_packets_stop_at_twenty(self):
        # A timestamp jump of ten minutes every 10 packets, sent on time: the
        # arrival times are kept at 27 of them, and at the two beside the
        # call's first and last 10 packets, too few to show a level, the
        # packets follow those next to them.
        sent = [s._replace(ts=(s.ts + i // 10 * 8000 * 600) & 0xFFFFFFFF)
                for i, s in enumerate(call(G729))]
        capture = pcap([frame(rtp_of(s)) for s in sent], times=[s.time for s in sent])
        run = self.run_tool(capture)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr.count("the arrival times are kept"), 20)
        self.assertIn("7 more warnings like these", run.stderr)
        self.assertAlmostEqual(self.seconds(G729), 3.0, places=3)

    def test_capture_of_cut_packets_says_so_once(self):
        sent = call(G729)[:20]
        for name, capture in [
                ("pcap", pcap([frame(rtp_of(s)) for s in sent], snap=40)),
                ("pcap, IPv6", pcap([ethernet(ipv6(rtp_of(s))) for s in sent], snap=60)),
                ("pcapng", pcapng([("<", [(ETHERNET, None)],
                                    [(0, s.time, frame(rtp_of(s))) for s in sent])], snap=40)),
                ("pcapng, simple packet blocks", pcapng([("<", [(ETHERNET, None)],
                                    [(None, 0, frame(rtp_of(s))) for s in sent])], snap=40))]:
            with self.subTest(name):
                run = self.run_tool(capture)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertIn("20 packets were cut short by the capture's snapshot length",
                              run.stderr)
                self.assertFalse(os.path.exists(self.dump))


class DumpFile(ToolTest):
    """Where the dump goes: never over the capture, never half written."""

    def test_dump_that_is_the_capture_is_refused(self):
        capture = pcap([frame(rtp(s, payload_of(s))) for s in (1, 2, 3)])
        for name, link in [("same path", None), ("hard link", os.link), ("symbolic link", os.symlink)]:
            with self.subTest(name):
                path = os.path.join(self.dir.name, "call.pcap")
                with open(path, "wb") as f:
                    f.write(capture)
                dump = path
                if link is not None:
                    dump = os.path.join(self.dir.name, "link.dump")
                    if os.path.lexists(dump):
                        os.remove(dump)
                    link(path, dump)
                run = subprocess.run([sys.executable, TOOL, path, str(PORT), dump],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn("is the capture", run.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), capture)
                self.assertEqual(sorted(os.listdir(self.dir.name)),
                                 ["call.pcap"] + ([] if link is None else ["link.dump"]))

    def test_dump_that_cannot_be_written_whole_leaves_the_old_one(self):
        import resource
        import signal

        def small_files():
            # Writes past 100 bytes fail with EFBIG instead of ending the run.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))

        path = os.path.join(self.dir.name, "call.pcap")
        with open(path, "wb") as f:
            f.write(pcap([frame(rtp_of(s)) for s in call(G729)[:50]]))
        dump = os.path.join(self.dir.name, "call.dump")
        with open(dump, "wb") as f:
            f.write(b"the old dump")
        run = subprocess.run([sys.executable, TOOL, path, str(PORT), dump],
                             capture_output=True, text=True, preexec_fn=small_files)
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot write", run.stderr)
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), b"the old dump")
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["call.dump", "call.pcap"])

if __name__ == "__main__":
    unittest.main()
