#!/usr/bin/env python3
"""tools/pcap_to_dump.py on small captures built here, frame by frame: what
reaches the dump when packets come twice, late, with header extensions and
padding, VLAN-tagged, of other payload types or streams, across the sequence
number's wrap and around real gaps."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(ROOT, "tools", "pcap_to_dump.py")
PORT = 5004
SSRC = 0x11223344


def rtp(seq, payload, pt=18, ssrc=SSRC, csrcs=(), extension=None, padding=0, marker=False):
    """An RTP packet; `extension` is the extension's body (whole 32-bit words)
    and `padding` the number of padding bytes, the counting byte included."""
    first = 0x80 | len(csrcs) | (0x10 if extension is not None else 0) | (0x20 if padding else 0)
    out = struct.pack(">BBHII", first, pt | (0x80 if marker else 0), seq & 0xFFFF, 160 * seq, ssrc)
    for c in csrcs:
        out += struct.pack(">I", c)
    if extension is not None:
        out += struct.pack(">HH", 0xBEDE, len(extension) // 4) + extension
    out += payload
    if padding:
        out += b"\0" * (padding - 1) + bytes([padding])
    return out


def frame(udp_payload, port=PORT, vlan=None, ethertype=0x0800):
    """An Ethernet frame holding one IPv4 UDP datagram, padded to Ethernet's
    60 bytes like a real short frame."""
    udp = struct.pack(">HHHH", 40000, port, 8 + len(udp_payload), 0) + udp_payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                     bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])) + udp
    eth = b"\x02\0\0\0\0\x01" + b"\x02\0\0\0\0\x02"
    if vlan is not None:
        eth += struct.pack(">HH", 0x8100, vlan)
    eth += struct.pack(">H", ethertype) + ip
    return eth + b"\0" * max(0, 60 - len(eth))


def pcap(frames, order="<"):
    out = struct.pack(order + "IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for i, f in enumerate(frames):
        out += struct.pack(order + "IIII", i // 50, i % 50 * 20000, len(f), len(f)) + f
    return out


def payload_of(seq):
    """A payload that names its packet, of a length that varies with it, long
    enough that no frame needs Ethernet's padding."""
    return b"packet %d" % seq + bytes(seq % 7)


def groups(dump):
    """The dump's payloads in order, None for a lost packet."""
    out, at = [], 0
    while at < len(dump):
        count = struct.unpack_from("<h", dump, at)[0]
        out.append(dump[at + 2:at + 2 + count] if count else None)
        at += 2 + count
    return out


class PcapToDump(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_tool(self, capture, *options, port=PORT):
        path = os.path.join(self.dir.name, "call.pcap")
        with open(path, "wb") as f:
            f.write(capture)
        self.dump = os.path.join(self.dir.name, "call.dump")
        if os.path.exists(self.dump):
            os.remove(self.dump)
        return subprocess.run([sys.executable, TOOL, path, str(port), self.dump, *options],
                              capture_output=True, text=True)

    def convert(self, capture, *options):
        run = self.run_tool(capture, *options)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            return groups(f.read())

    def test_sequence_numbers_decide_order_and_losses(self):
        # (packets as sent, packets the dump holds; None is a lost packet)
        cases = {
            "in order": ([1, 2, 3], [1, 2, 3]),
            "duplicate": ([1, 2, 2, 3], [1, 2, 3]),
            "duplicate of an older one": ([1, 2, 3, 1, 4], [1, 2, 3, 4]),
            "swapped pair": ([1, 2, 4, 3, 5], [1, 2, None, 4, 5]),
            "real gap": ([1, 4, 5], [1, None, None, 4, 5]),
            "wrap": ([65534, 65535, 0, 1], [65534, 65535, 0, 1]),
            "gap across the wrap": ([65534, 1], [65534, None, None, 1]),
            "late across the wrap": ([65535, 1, 0, 2], [65535, None, 1, 2]),
            "duplicate across the wrap": ([65535, 0, 65535, 1], [65535, 0, 1]),
        }
        for name, (sent, held) in cases.items():
            with self.subTest(name):
                got = self.convert(pcap([frame(rtp(s, payload_of(s))) for s in sent]))
                self.assertEqual(got, [None if s is None else payload_of(s) for s in held])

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

    def test_other_payload_types_take_their_slots_as_lost(self):
        sent = [(1, 18), (2, 101), (3, 101), (4, 18), (5, 13), (6, 18)]
        capture = pcap([frame(rtp(s, payload_of(s), pt=pt)) for s, pt in sent])
        self.assertEqual(self.convert(capture),
                         [payload_of(1), None, None, payload_of(4), None, payload_of(6)])
        # Another type chosen: the dump starts at its first packet.
        self.assertEqual(self.convert(capture, "--payload-type", "101"),
                         [payload_of(2), payload_of(3), None, None, None])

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
        self.assertEqual(self.convert(capture, "--ssrc", "0x55"), [b"other stream"])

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
        cases = {
            "text": (b"this is not a capture\n" * 3, "is not a pcap capture"),
            "empty": (b"", "is not a pcap capture"),
            "pcapng": (b"\x0a\x0d\x0d\x0a" + b"\0" * 40, "pcapng"),
            "not Ethernet": (pcap([])[:20] + struct.pack("<I", 113), "not Ethernet"),
            "nothing to the port": (pcap([frame(rtp(1, b"x"), port=6000)]), "UDP ports seen: 6000"),
        }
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


if __name__ == "__main__":
    unittest.main()
