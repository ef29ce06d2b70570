"""What the capture tool's tests share: running the tool on a capture built
in the test, reading the dump it writes, calls made of the bundled samples,
and the real voipconv that says how long a dump lasts.

The converter is the one VOIPCONV_BIN names, as CTest runs it, or else the one
in build/frontend."""

import collections
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from capture_builders import PORT, rtp

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(ROOT, "tools", "pcap_to_dump.py")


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


Sent = collections.namedtuple("Sent", "seq ts time payload pt")

# A bundled sample as a call: its keyword, RATE and output rate, the
# timestamp step, the time between its packets and its payload type.
Sample = collections.namedtuple("Sample", "name keyword rate step spacing pt")
G729 = Sample("g729", "g729", 8000, 80, 0.010, 18)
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
    return rtp(s.seq, s.payload, pt=s.pt, ts=s.ts)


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
        return subprocess.run([sys.executable, TOOL, path, str(port), self.dump, *options],
                              capture_output=True, text=True)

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
