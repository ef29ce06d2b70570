"""What the capture tool's tests share: running the tool on a capture built
in the test, reading the dump it writes, calls made of the bundled samples,
and the real voipconv that says how long a dump lasts.

The converter is the one VOIPCONV_BIN names, as CTest runs it, or else the one
in build/frontend."""

import collections
import contextlib
import io
import ipaddress
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from capture_builders import PORT, SSRC, ethernet, ipv4_packet, ipv6_packet, pcap, rtp, udp

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(ROOT, "tools", "pcap_to_dump.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import pcap_to_dump  # noqa: E402


def groups(dump):
    """The dump's payloads in order, None for a lost packet."""
    out, at = [], 0
    while at < len(dump):
        count = struct.unpack_from("<h", dump, at)[0]
        out.append(dump[at + 2:at + 2 + count] if count else None)
        at += 2 + count
    return out


def voipconv():
    path = os.environ.get("VOIPCONV_BIN") or os.path.join(ROOT, "build", "frontend", "voipconv")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("no voipconv built at %s" % path)
    return path


# One RTP packet as a test's sender sends it, with its arrival time.
Sent = collections.namedtuple("Sent", "seq ts time payload pt marker ssrc source destination",
                              defaults=(False, SSRC, ("127.0.0.1", 40000), ("127.0.0.1", PORT)))

# A bundled sample as a call: its keyword, RATE and output rate, the
# timestamp step, the time between its packets and its payload type.
Sample = collections.namedtuple("Sample", "name keyword rate step spacing pt")
G729 = Sample("g729", "g729", 8000, 80, 0.010, 18)
GSM = Sample("gsm", "gsm", 8000, 160, 0.020, 3)
OPUS = Sample("opus-16000", "opus", 16000, 960, 0.020, 111)


def read_sample(sample):
    with open(os.path.join(ROOT, "samples", sample.name + ".dump"), "rb") as f:
        return groups(f.read())


def call(sample):
    """Every payload of a sample sent in turn, numbers and timestamps running
    across their wrap, the arrival times jittered by up to 5 ms."""
    return [Sent((65400 + i) & 0xFFFF, (0xFFFFF000 + i * sample.step) & 0xFFFFFFFF,
                 1000.0 + i * sample.spacing + ((i * 37) % 11 - 5) * 0.001, p, sample.pt)
            for i, p in enumerate(read_sample(sample))]


def renumbered(sent, first=0):
    """The packets numbered one after the other from `first`, as a sender that
    leaves out the packets of a pause numbers them."""
    return [s._replace(seq=(first + i) & 0xFFFF) for i, s in enumerate(sent)]


def shifted(sent, ts=0, time=0.0):
    return [s._replace(ts=(s.ts + ts) & 0xFFFFFFFF, time=s.time + time) for s in sent]


def rtp_of(s):
    return rtp(s.seq, s.payload, pt=s.pt, ts=s.ts, marker=s.marker, ssrc=s.ssrc)


def addressed(payload, source, destination):
    """An Ethernet frame holding one UDP datagram from one endpoint to another
    (address text, port), over IPv4 or IPv6 as the addresses are."""
    a, b = ipaddress.ip_address(source[0]), ipaddress.ip_address(destination[0])
    datagram = udp(payload, destination[1], source[1])
    ip = ipv4_packet if a.version == 4 else ipv6_packet
    return ethernet(ip(datagram, a.packed, b.packed))


def capture_of(sent):
    """A classic pcap capture of the packets in the order given, each with its
    arrival time."""
    return pcap([addressed(rtp_of(s), s.source, s.destination) for s in sent], times=[s.time for s in sent])


def jitter(i):
    """Up to 5 ms either way, the same for the same packet in every run."""
    return ((i * 37) % 11 - 5) * 0.001


# Items of `sent_as` for what a sender does not send: a pause (silence
# suppression: the next packet starts a talkspurt) or a packet lost on the way.
PAUSE = "pause"
LOST = "lost"


def sent_as(items, pt, clock=8000, seq=65500, ts=0xFFFFF000, start=1000.0, ssrc=SSRC, jittered=True):
    """A sender's packets: `items` are (payload, timestamp units it lasts),
    (PAUSE, units) for a stretch it sends nothing, after which the next packet
    starts a talkspurt, or (LOST, units) for a packet lost on the way.
    Numbers run on across the pause, timestamps and arrival times with the
    time; arrivals are jittered unless `jittered` is False."""
    out, units, marker = [], 0, False
    for payload, duration in items:
        if payload is PAUSE:
            marker = True
        elif payload is LOST:
            seq += 1
        else:
            out.append(Sent(seq & 0xFFFF, (ts + units) & 0xFFFFFFFF,
                            start + units / clock + (jitter(len(out)) if jittered else 0), payload, pt, marker,
                            ssrc))
            seq, marker = seq + 1, False
        units += duration
    return out


def spoken(rng, payloads, pt, clock, parts, jitter=0.0, loss=0.0, wander=0.0, start=1000.0):
    """A call of 20 ms packets as a real sender sends it over a real network:
    `parts` in turn, ("talk", seconds), ("pause", seconds) without packets
    while the timestamps run on (a talkspurt starts after it), ("hold",
    seconds) while they stop, and ("music", seconds) from another address
    and SSRC while they stop. Each packet arrives up to `jitter` seconds late
    (overtaking others), is lost on the way with probability `loss`, and is
    stamped up to `wander` seconds either side of its place. The packets in
    arrival order, and each that arrived as (payload, its time in the call)
    in the order sent."""
    sent, heard, at, k, marker = [], [], 0.0, 0, False
    # Each sender's next (sequence number, timestamp).
    talker, music = [1000, 0], [60000, 0x12345678]
    for kind, seconds in parts:
        for _ in range(round(seconds / 0.02) if kind in ("talk", "music") else 0):
            sender = music if kind == "music" else talker
            off = round(rng.uniform(-wander, wander) * clock) if sender is talker else 0
            if rng.random() >= loss:
                p = payloads[k % len(payloads)][::1 if sender is talker else -1]
                sent.append(Sent(sender[0] & 0xFFFF, (sender[1] + off) & 0xFFFFFFFF,
                                 start + at + rng.uniform(0, jitter), p, pt, marker and sender is talker,
                                 SSRC + (sender is music), ("127.0.0.1", 40000 + 100 * (sender is music))))
                heard.append((p, at))
            sender[:] = [sender[0] + 1, sender[1] + clock // 50]
            k, at, marker = k + 1, at + 0.02, marker and sender is music
        if kind in ("pause", "hold"):
            talker[1] += round(seconds * clock) if kind == "pause" else 0
            at, marker = at + seconds, True
    return sorted(sent, key=lambda s: s.time), [(p, t - heard[0][1]) for p, t in heard]


def gsm_items(frames, per_packet=1):
    """`sent_as` items of GSM frames `per_packet` to a packet, 160 timestamp
    units (20 ms) a frame."""
    return [(b"".join(frames[i:i + per_packet]), 160 * len(frames[i:i + per_packet]))
            for i in range(0, len(frames), per_packet)]


def media_seconds(items, clock=8000):
    """How long the media of `sent_as` items lasts, pauses included."""
    return sum(duration for _, duration in items) / clock


class ToolTest(unittest.TestCase):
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
        # A loop that never ends fails the test instead of holding it.
        return subprocess.run([sys.executable, TOOL, path, str(port), self.dump, *options],
                              capture_output=True, text=True, timeout=300)

    def run_quietly(self, capture):
        """The tool's exit status on the capture, run in this process for
        speed with its output thrown away, and the dump's payloads (None
        where it wrote none)."""
        path, self.dump = os.path.join(self.dir.name, "call.pcap"), os.path.join(self.dir.name, "call.dump")
        with open(path, "wb") as f:
            f.write(capture)
        if os.path.exists(self.dump):
            os.remove(self.dump)
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            status = pcap_to_dump.main([path, str(PORT), self.dump])
        if status != 0:
            return status, None
        with open(self.dump, "rb") as f:
            return status, groups(f.read())

    def check_in_place(self, sent, heard, within, *options):
        """Every payload heard once, in order, and within `within` seconds
        of its time, a group lasting 20 ms."""
        run = self.run_tool(capture_of(sent), *options)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            written = groups(f.read())
        self.assertEqual([p for p in written if p is not None], [p for p, _ in heard])
        late = [0.02 * i - t for (i, _), (_, t) in zip([(i, p) for i, p in enumerate(written) if p is not None], heard)]
        worst = max(range(len(late)), key=lambda k: abs(late[k]))
        self.assertLessEqual(abs(late[worst]), within, "payload %d of %d at %+.3f s" % (worst, len(late), late[worst]))
        return run

    def convert(self, capture, *options):
        run = self.run_tool(capture, *options)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(self.dump, "rb") as f:
            return groups(f.read())

    def seconds(self, sample):
        """How long the dump lasts, converted by voipconv as `sample`."""
        return self.converted_seconds(sample.keyword, sample.rate)

    def converted_seconds(self, keyword, rate=8000):
        pcm = os.path.join(self.dir.name, "call.pcm")
        if os.path.exists(pcm):
            os.remove(pcm)
        run = subprocess.run([voipconv(), keyword, self.dump, pcm, str(rate)],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        return os.path.getsize(pcm) / 2 / (16000 if keyword == "g722" else rate)
