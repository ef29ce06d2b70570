#!/usr/bin/env python3
"""tools/capture_reading.py on captures built here byte by byte: records
that straddle the reads, files that end inside a record, pcapng interfaces
with their own clocks, packet blocks that claim more than they hold, IPv4
and IPv6 fragments, the destination address filter and the progress line."""

import io
import os
import struct
import sys
import tempfile
import threading
import unittest
from unittest import mock

from capture_builders import (ETHERNET, LINUX_SLL, LINUX_SLL2, PORT, cooked, cooked2, ethernet, frame,
                              ipv4, ipv4_fragments, ipv4_packet, ipv6, ipv6_fragments, ipv6_packet, pcap,
                              pcapng, pcapng_block, pcapng_interface, pcapng_packet, pcapng_section, udp,
                              UNREADABLE_CAPTURES)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))

import capture_reading  # noqa: E402
from capture_reading import Capture, Refused  # noqa: E402

OTHER_PORT = 6000


def payload(n, size=None):
    """A payload that names its datagram, of a length that varies with it."""
    text = b"datagram %d " % n
    size = len(text) + n % 11 if size is None else size
    return (text * (size // len(text) + 1))[:size]


class ReadingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, data, name="call.pcap"):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, data, port=PORT, address=None, **options):
        """(datagrams to the port, the Capture after reading them all)."""
        with Capture(self.write(data), **options) as capture:
            return list(capture.datagrams(port, address)), capture


def mixed_frames():
    """(frame, payload to PORT or None) of traffic around a call: datagrams
    to the port among others to another port, TCP, ARP, VLAN tags, IPv6 and
    one datagram larger than the smaller read sizes below."""
    tcp = ipv4_packet(b"\0" * 20 + b"tcp segment", protocol=6)
    arp = ethernet(b"\0\1\x08\0\6\4\0\1" + b"\0" * 20, ethertype=0x0806)
    return [
        (frame(payload(1)), payload(1)),
        (frame(payload(2), port=OTHER_PORT), None),
        (ethernet(tcp), None),
        (frame(payload(3), vlan=(5, 6)), payload(3)),
        (arp, None),
        (ethernet(ipv6(payload(4))), payload(4)),
        (frame(payload(5, 3000)), payload(5, 3000)),
        (frame(b"\x01"), b"\x01"),  # padded to Ethernet's 60 bytes
        (ethernet(ipv6(payload(6), port=OTHER_PORT)), None),
        (frame(payload(7)), payload(7)),
    ]


def expected(frames, times):
    """(position, time, payload) of the datagrams to PORT among `frames`."""
    return [(i + 1, times[i] if times else None, p) for i, (_, p) in enumerate(frames) if p is not None]


def got(datagrams):
    return [(d.position, d.time, d.payload) for d in datagrams]


def mixed_captures():
    """(name, capture, (position, time, payload) of what reaches PORT) of
    the mixed frames in every way of writing them."""
    frames = mixed_frames()
    raw = [f for f, _ in frames]
    times = [1000.0 + 0.25 * i for i in range(len(frames))]
    half = len(frames) // 2
    sections = pcapng([
        ("<", [(ETHERNET, None)], [(0, t, f) for t, f in zip(times[:half], raw[:half])]),
        (">", [(LINUX_SLL, 9), (ETHERNET, 0x94)], [(1, t, f) for t, f in zip(times[half:], raw[half:])]),
    ])
    return [
        ("pcap, little-endian", pcap(raw, times=times), expected(frames, times)),
        ("pcap, nanoseconds, big-endian", pcap(raw, order=">", times=times, nano=True),
         expected(frames, times)),
        ("pcap, Linux cooked v2", pcap([cooked2(f[14:]) for f in raw[:2]] + [cooked2(ipv4(payload(8)))],
                                       times=times[:3], link=LINUX_SLL2),
         [(1, times[0], payload(1)), (3, times[2], payload(8))]),
        ("pcapng, two sections", sections, expected(frames, times)),
        ("pcapng, simple packet blocks", pcapng([("<", [(ETHERNET, None)], [(None, 0, f) for f in raw])]),
         expected(frames, None)),
    ]


class Streaming(ReadingTest):
    """The file is read a chunk at a time; what it holds does not depend on
    where the chunks end."""

    def test_records_straddling_the_reads_are_read_whole(self):
        for name, capture, want in mixed_captures():
            for chunk_size in (1, 3, 16, 17, 100, 1000, 4096, capture_reading.CHUNK_SIZE):
                with self.subTest(name, chunk_size=chunk_size):
                    datagrams, read = self.read(capture, chunk_size=chunk_size)
                    self.assertEqual(len(datagrams), len(want))
                    for d, w in zip(got(datagrams), want):
                        self.assertEqual(d[:2], w[:2])
                        self.assertEqual(d[2], w[2])
                    self.assertFalse(read.ends_early)
                    self.assertEqual(read.warnings(), [])

    def test_datagrams_carry_their_addresses_and_ports(self):
        v4 = ipv4_packet(udp(b"four", PORT), source=bytes([192, 0, 2, 1]), destination=bytes([192, 0, 2, 2]))
        v6 = ipv6_packet(udp(b"six", PORT), source=bytes.fromhex("20010db8" + "0" * 23 + "1"),
                         destination=bytes.fromhex("20010db8" + "0" * 23 + "2"))
        datagrams, _ = self.read(pcap([ethernet(v4), ethernet(v6)]), chunk_size=7)
        self.assertEqual([(d.source, d.destination, d.payload) for d in datagrams], [
            (("192.0.2.1", 40000), ("192.0.2.2", PORT), b"four"),
            (("2001:db8::1", 40000), ("2001:db8::2", PORT), b"six"),
        ])

    def test_counts_are_complete_once_the_datagrams_are_read(self):
        capture = pcap([frame(payload(1)), frame(payload(2), port=OTHER_PORT), frame(payload(3), port=OTHER_PORT),
                        ethernet(ipv6(payload(4)))]
                       + [ethernet(f) for f in ipv4_fragments(payload(5, 40), [24], port=OTHER_PORT)])
        for chunk_size in (5, capture_reading.CHUNK_SIZE):
            with self.subTest(chunk_size=chunk_size):
                datagrams, read = self.read(capture, chunk_size=chunk_size)
                self.assertEqual(len(datagrams), 2)
                self.assertEqual(dict(read.ports), {PORT: 2, OTHER_PORT: 3})

    def test_capture_ending_inside_a_record_keeps_what_came_before(self):
        frames = [frame(payload(n)) for n in (1, 2, 3)]
        whole_pcap = pcap(frames)
        last_record = len(whole_pcap) - 16 - len(frames[2])
        whole_pcapng = pcapng([("<", [(ETHERNET, None)], [(0, 0.02 * i, f) for i, f in enumerate(frames)])])
        last_block = len(whole_pcapng) - (32 + len(frames[2]) + (-len(frames[2]) % 4))
        # (name, capture, payloads read)
        cases = [
            ("pcap, inside a record's header", whole_pcap[:last_record + 9], [payload(1), payload(2)]),
            ("pcap, inside a frame", whole_pcap[:-10], [payload(1), payload(2)]),
            ("pcap, inside the first record", whole_pcap[:24 + 20], []),
            ("pcap, a record that claims a gigabyte",
             whole_pcap[:last_record] + struct.pack("<IIII", 0, 0, 1 << 30, 1 << 30) + b"\0" * 100,
             [payload(1), payload(2)]),
            ("pcapng, inside a block's header", whole_pcapng[:last_block + 6], [payload(1), payload(2)]),
            ("pcapng, inside a block", whole_pcapng[:-7], [payload(1), payload(2)]),
        ]
        for name, capture, payloads in cases:
            for chunk_size in (1, 7, 64, capture_reading.CHUNK_SIZE):
                with self.subTest(name, chunk_size=chunk_size):
                    datagrams, read = self.read(capture, chunk_size=chunk_size)
                    self.assertEqual([d.payload for d in datagrams], payloads)
                    self.assertTrue(read.ends_early)
                    self.assertEqual(read.warnings(),
                                     ["%s ends inside a packet; read up to there" % read.path])

    def test_capture_from_a_pipe_is_read_as_it_comes(self):
        frames = mixed_frames()
        data = pcap([f for f, _ in frames])
        path = os.path.join(self.dir.name, "pipe")
        os.mkfifo(path)

        def send():
            with open(path, "wb") as f:
                for at in range(0, len(data), 1000):
                    f.write(data[at:at + 1000])
                    f.flush()
        sender = threading.Thread(target=send)
        sender.start()
        try:
            with Capture(path, chunk_size=512) as capture:
                datagrams = list(capture.datagrams(PORT))
        except BaseException:
            # The sender waits for a reader to open the pipe; the capture
            # fits in the pipe's buffer.
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            sender.join()
            os.close(reader)
            raise
        sender.join()
        self.assertEqual([d.payload for d in datagrams], [p for _, p in frames if p is not None])
        self.assertFalse(capture.ends_early)


class PcapngBlocks(ReadingTest):
    def test_interface_time_offset_shifts_arrival_times(self):
        # (name, byte order, resolution option, if_tsoffset, timestamp ticks, arrival time)
        cases = [
            ("microseconds, ahead", "<", None, 1000, 5_250_000, 1005.25),
            ("microseconds, behind, big-endian", ">", None, -3600, 3_700_500_000, 100.5),
            ("nanoseconds", "<", 9, 1_700_000_000, 20_000_000, 1_700_000_000.02),
            ("binary fraction", ">", 0x94, 7, 3 << 19, 8.5),
            ("no offset", "<", None, None, 2_000_000, 2.0),
        ]
        for name, order, resolution, offset, ticks, arrival in cases:
            with self.subTest(name):
                capture = (pcapng_section(order)
                           + pcapng_interface(order, resolution=resolution, offset=offset)
                           + pcapng_packet(order, 0, ticks, frame(payload(1))))
                for chunk_size in (3, capture_reading.CHUNK_SIZE):
                    datagrams, _ = self.read(capture, chunk_size=chunk_size)
                    self.assertEqual(len(datagrams), 1)
                    self.assertAlmostEqual(datagrams[0].time, arrival, places=6)

    def test_each_interface_and_section_keeps_its_own_clock(self):
        capture = (pcapng_section("<")
                   + pcapng_interface("<", offset=100) + pcapng_interface("<", offset=200)
                   + pcapng_packet("<", 1, 1_000_000, frame(payload(1)))
                   + pcapng_packet("<", 0, 1_000_000, frame(payload(2)))
                   + pcapng_section(">") + pcapng_interface(">", LINUX_SLL)
                   + pcapng_packet(">", 0, 1_000_000, cooked(ipv4(payload(3)))))
        datagrams, _ = self.read(capture)
        self.assertEqual([(d.time, d.payload) for d in datagrams],
                         [(201.0, payload(1)), (101.0, payload(2)), (1.0, payload(3))])

    def test_packet_block_shorter_than_its_packet_is_warned_about_and_skipped(self):
        for order in "<>":
            for kind in ("enhanced", "obsolete"):
                with self.subTest(order=order, kind=kind):
                    f = frame(payload(2))
                    if kind == "enhanced":
                        claiming = pcapng_packet(order, 0, 20_000, f, captured=len(f) + 40)
                    else:
                        claiming = pcapng_block(order, 2, struct.pack(order + "HH4I", 0, 0, 0, 20_000,
                                                                      len(f) + 40, len(f) + 40) + f)
                    capture = (pcapng_section(order) + pcapng_interface(order)
                               + pcapng_packet(order, 0, 0, frame(payload(1)))
                               + claiming
                               + pcapng_packet(order, 0, 40_000, frame(payload(3))))
                    for chunk_size in (5, capture_reading.CHUNK_SIZE):
                        datagrams, read = self.read(capture, chunk_size=chunk_size)
                        self.assertEqual([(d.position, d.payload) for d in datagrams],
                                         [(1, payload(1)), (2, payload(3))])
                        self.assertFalse(read.ends_early)
                        self.assertEqual(read.warnings(), [
                            "1 packet block in %s shorter than the packet it announces; "
                            "left out" % read.path])

    def test_later_section_of_unknown_byte_order_is_refused(self):
        capture = (pcapng_section("<") + pcapng_interface("<") + pcapng_packet("<", 0, 0, frame(payload(1)))
                   + b"\x0a\x0d\x0d\x0a\x1c\0\0\0" + b"\x12\x34\x56\x78" + b"\0" * 16)
        with self.assertRaisesRegex(Refused, "unknown byte order mark"):
            self.read(capture)


class ReadingWarnings(ReadingTest):
    def test_what_is_passed_over_is_said_once(self):
        f = frame(payload(1))
        # (name, capture, datagrams read, warnings)
        cases = [
            ("nothing", pcap([f, f]), 2, []),
            ("snapshot length", pcap([frame(payload(n, 40)) for n in range(3)], snap=40), 0,
             ["3 packets cut short by the capture's snapshot length were left out "
              "(capture with tcpdump -s 0)"]),
            ("link types not read", pcapng([("<", [(ETHERNET, None), (105, None), (228, None)],
                                             [(0, 0, f), (1, 0, f), (2, 0, f), (1, 0, f)])]), 1,
             ["2 packets of link type 105 left out (read: Ethernet, Linux cooked)",
              "1 packet of link type 228 left out (read: Ethernet, Linux cooked)"]),
        ]
        for name, capture, count, warnings in cases:
            with self.subTest(name):
                datagrams, read = self.read(capture)
                self.assertEqual(len(datagrams), count)
                self.assertEqual(read.warnings(), warnings)
                self.assertEqual(read.report(), [])

    def test_captures_not_read_are_refused_when_opened(self):
        for name, (capture, message) in UNREADABLE_CAPTURES.items():
            with self.subTest(name):
                with self.assertRaisesRegex(Refused, message):
                    Capture(self.write(capture))


def shuffled(items, order):
    return [items[i] for i in order]


class Fragments(ReadingTest):
    def test_fragments_are_put_back_together(self):
        big = payload(9, 100)
        v4_cuts = {2: [56], 3: [32, 72]}
        # (name, fragments as sent)
        cases = [
            ("IPv4, 2 fragments", ipv4_fragments(big, v4_cuts[2])),
            ("IPv4, 3 fragments", ipv4_fragments(big, v4_cuts[3])),
            ("IPv4, 3 fragments, last first", shuffled(ipv4_fragments(big, v4_cuts[3]), [2, 0, 1])),
            ("IPv4, 3 fragments, reversed", shuffled(ipv4_fragments(big, v4_cuts[3]), [2, 1, 0])),
            ("IPv4, 2 fragments, swapped", shuffled(ipv4_fragments(big, v4_cuts[2]), [1, 0])),
            ("IPv4, first fragment twice", shuffled(ipv4_fragments(big, v4_cuts[3]), [0, 1, 0, 2])),
            ("IPv6, 2 fragments", ipv6_fragments(big, [48])),
            ("IPv6, 3 fragments, out of order", shuffled(ipv6_fragments(big, [16, 64]), [1, 2, 0])),
        ]
        for name, fragments in cases:
            # Another datagram's fragments, to another port, with the same
            # identification from another source, come between.
            others = ipv4_fragments(payload(8, 60), [40], port=OTHER_PORT, source=bytes([10, 0, 0, 1]))
            frames = [frame(payload(1))]
            for i, f in enumerate(fragments):
                frames.append(ethernet(f))
                if i < len(others):
                    frames.append(ethernet(others[i]))
            frames.append(frame(payload(2)))
            times = [10.0 + i for i in range(len(frames))]
            last = max(i for i, f in enumerate(frames) if f[14:] == fragments[-1]) + 1
            for chunk_size in (9, capture_reading.CHUNK_SIZE):
                with self.subTest(name, chunk_size=chunk_size):
                    datagrams, read = self.read(pcap(frames, times=times), chunk_size=chunk_size)
                    self.assertEqual([(d.position, d.time, d.payload) for d in datagrams],
                                     [(1, 10.0, payload(1)), (last, times[last - 1], big),
                                      (len(frames), times[-1], payload(2))])
                    self.assertEqual(datagrams[1].destination[1], PORT)
                    self.assertEqual(dict(read.ports), {PORT: 3, OTHER_PORT: 1})
                    self.assertEqual(read.warnings(), [])
                    self.assertEqual(read.report(), [
                        "1 datagram to UDP port %d put back together from %d fragments"
                        % (PORT, len(set(fragments)))])

    def test_fragments_that_never_complete_are_counted(self):
        to_port = ipv4_fragments(payload(9, 100), [32, 72])
        elsewhere = ipv4_fragments(payload(8, 100), [32, 72], port=OTHER_PORT, ident=8)
        never = "1 datagram to UDP port %d came in fragments that never all arrived; left out" % PORT
        headless = ("1 fragmented datagram whose first fragment never arrived was left out "
                    "(the port is unknown)")
        # (name, fragments with their arrival times, warnings)
        cases = [
            ("middle fragment lost", [(0, to_port[0]), (1, to_port[2])], [never]),
            ("first fragment lost", [(0, to_port[1]), (1, to_port[2])], [headless]),
            ("another port's fragment lost", [(0, elsewhere[0]), (1, elsewhere[2])], []),
            # Given up after 30 s, the last fragment then starts a set of its own.
            ("last fragment 31 s late", [(0, to_port[0]), (1, to_port[1]), (32, to_port[2])],
             [never, headless]),
        ]
        for name, sent, warnings in cases:
            with self.subTest(name):
                capture = pcap([frame(payload(1))] + [ethernet(f) for _, f in sent],
                               times=[0] + [t for t, _ in sent])
                datagrams, read = self.read(capture)
                self.assertEqual([d.payload for d in datagrams], [payload(1)])
                self.assertEqual(read.warnings(), warnings)
                self.assertEqual(read.report(), [])

    def test_the_oldest_set_is_given_up_when_too_many_wait(self):
        sets = [ipv4_fragments(payload(n, 60), [40], ident=n) for n in (1, 2, 3)]
        elsewhere = ipv4_fragments(payload(8, 200), [96], port=OTHER_PORT, ident=8)
        # The third set's start gives up the first; its rest then waits alone.
        three = [sets[0][0], sets[1][0], sets[2][0], sets[1][1], sets[2][1], sets[0][1]]
        # (name, bound, its value, fragments, payloads read, (reassembled,
        # incomplete, headless), datagrams to the other port)
        cases = [
            ("sets", "FRAGMENT_SETS", 2, three, [payload(2, 60), payload(3, 60)], (2, 1, 1), 0),
            ("bytes", "FRAGMENT_BYTES", 100, three, [payload(2, 60), payload(3, 60)], (2, 1, 1), 0),
            ("bytes, another port's kept by length alone", "FRAGMENT_BYTES", 100,
             [sets[0][0], elsewhere[0], sets[0][1], elsewhere[1]], [payload(1, 60)], (1, 0, 0), 1),
        ]
        for name, bound, value, order, payloads, counts, elsewhere_count in cases:
            with self.subTest(name), mock.patch.object(capture_reading, bound, value):
                datagrams, read = self.read(pcap([ethernet(f) for f in order]))
                self.assertEqual([d.payload for d in datagrams], payloads)
                self.assertEqual((read.reassembled, read.incomplete, read.headless), counts)
                self.assertEqual(read.ports[OTHER_PORT], elsewhere_count)


    def test_the_limits_on_waiting_fragments_hold_at_their_values(self):
        # A datagram's first fragment, then other datagrams' first fragments
        # left waiting, then its last fragment: within the limits it is put
        # together; one set or byte past them and it has been given up.
        kept = ipv4_fragments(payload(9, 100), [56], ident=1)
        limit = capture_reading.FRAGMENT_BYTES - len(kept[0]) + 20  # the bytes the others may hold

        def waiting(sizes):
            return [ipv4_fragments(payload(n, size + 100), [size], ident=1000 + n)[0] for n, size in enumerate(sizes)]

        big = 64000  # fragment data, a multiple of 8 that fits a datagram
        # (name, others' fragment sizes, whether the datagram is read)
        cases = [
            ("1024 sets", [16] * 1023, True),
            ("1025 sets", [16] * 1024, False),
            ("16 MiB", [big] * (limit // big) + [limit % big], True),
            ("16 MiB and 8 bytes", [big] * (limit // big) + [limit % big + 8], False),
        ]
        self.assertEqual((capture_reading.FRAGMENT_SETS, capture_reading.FRAGMENT_BYTES), (1024, 16 << 20))
        for name, sizes, read_whole in cases:
            with self.subTest(name):
                frames = [ethernet(f) for f in [kept[0]] + waiting(sizes) + [kept[1]]]
                datagrams, read = self.read(pcap(frames, times=[i * 0.001 for i in range(len(frames))]))
                self.assertEqual([d.payload for d in datagrams], [payload(9, 100)] if read_whole else [])
                self.assertEqual(read.headless, 0 if read_whole else 1)


class AddressFilter(ReadingTest):
    def test_address_picks_the_destination(self):
        a, b = bytes([192, 0, 2, 1]), bytes([192, 0, 2, 2])
        a6, b6 = bytes.fromhex("20010db8" + "0" * 23 + "1"), bytes.fromhex("20010db8" + "0" * 23 + "2")
        frames = [
            ethernet(ipv4_packet(udp(b"to a", PORT), destination=a)),
            ethernet(ipv4_packet(udp(b"to b", PORT), destination=b)),
            ethernet(ipv4_packet(udp(b"to b, another port", OTHER_PORT), destination=b)),
            ethernet(ipv6_packet(udp(b"to a6", PORT), destination=a6)),
            ethernet(ipv6_packet(udp(b"to b6", PORT), destination=b6)),
        ] + [ethernet(f) for f in ipv4_fragments(payload(5, 50), [24], destination=b)]
        # (address, payloads read)
        cases = [
            (None, [b"to a", b"to b", b"to a6", b"to b6", payload(5, 50)]),
            ("192.0.2.2", [b"to b", payload(5, 50)]),
            ("192.0.2.1", [b"to a"]),
            ("2001:db8::2", [b"to b6"]),
            ("192.0.2.3", []),
        ]
        for address, payloads in cases:
            with self.subTest(address):
                datagrams, read = self.read(pcap(frames), address=address)
                self.assertEqual([d.payload for d in datagrams], payloads)
                self.assertEqual(dict(read.ports), {PORT: 5, OTHER_PORT: 1})
                if address is not None:
                    self.assertTrue(all(d.destination[0] == address for d in datagrams))

    def test_report_names_the_address(self):
        frames = [ethernet(f) for f in ipv4_fragments(payload(5, 50), [24], destination=bytes([192, 0, 2, 2]))]
        _, read = self.read(pcap(frames), address="192.0.2.2")
        self.assertEqual(read.report(),
                         ["1 datagram to 192.0.2.2 port %d put back together from 2 fragments" % PORT])


class FakeClock:
    """A clock that moves on by `step` seconds each time it is read."""

    def __init__(self, step):
        self.now, self.step, self.readings = 0.0, step, 0

    def __call__(self):
        self.now += self.step
        self.readings += 1
        return self.now


class FakeTerminal(io.StringIO):
    def isatty(self):
        return True


class ProgressLine(ReadingTest):
    """Progress on a terminal for a reading that takes a while."""

    def capture(self):
        # 200 records of about 1 kB, about 0.2 MB in all.
        return pcap([frame(payload(n, 1000), port=OTHER_PORT) for n in range(199)] + [frame(payload(1))])

    def test_progress_is_shown_on_a_terminal_after_two_seconds_and_wiped(self):
        path = self.write(self.capture())
        clock = FakeClock(0.25)
        with Capture(path, chunk_size=4096, progress_stream=FakeTerminal(), clock=clock) as capture:
            datagrams = list(capture.datagrams(PORT))
            shown = capture.progress_stream.getvalue()
        self.assertEqual([d.payload for d in datagrams], [payload(1)])
        writes = shown.split("\r")[1:]
        lines, wipe = [w.rstrip(" ") for w in writes[:-2]], writes[-2:]
        # The clock is read as the reading starts and after each chunk; the
        # first 7 chunks come before the two seconds are up.
        self.assertGreater(clock.readings, 20)
        self.assertEqual(len(lines), clock.readings - 1 - 7)
        percents = [int(line[len("reading %s: " % path):].split("%")[0]) for line in lines]
        self.assertEqual(lines, ["reading %s: %d%% of 0.2 MB" % (path, p) for p in percents])
        self.assertEqual(percents, sorted(percents))
        self.assertEqual(percents[-1], 100)
        self.assertEqual(wipe, [" " * max(len(w) for w in writes[:-2]), ""])

    def test_no_progress_when_quick_or_not_on_a_terminal(self):
        # (name, stream, seconds per reading of the clock)
        cases = [
            ("quick", FakeTerminal(), 0.001),
            ("not a terminal", io.StringIO(), 0.25),
        ]
        for name, stream, step in cases:
            with self.subTest(name):
                datagrams, _ = self.read(self.capture(), chunk_size=4096, progress_stream=stream,
                                         clock=FakeClock(step))
                self.assertEqual(len(datagrams), 1)
                self.assertEqual(stream.getvalue(), "")

    def test_progress_goes_to_standard_error_by_default(self):
        with mock.patch.object(sys, "stderr", FakeTerminal()):
            self.read(self.capture(), chunk_size=4096, clock=FakeClock(0.25))
            self.assertIn("\rreading ", sys.stderr.getvalue())


if __name__ == "__main__":
    unittest.main()
