"""Writing the dump: count groups for the keywords that read payload dumps,
or the payloads back to back for "g722" and "ilbc", which read plain codec
bytes. Written as the timeline comes, into a file beside the target that
takes its place only once it is whole. Standard library only."""

import os
import stat
import struct
import tempfile

MAX_PAYLOAD = 0x7FFF  # the largest count a dump can hold
# Lost packets are written this many at a time: a long pause takes no more memory than a short one.
LOST_PER_WRITE = 1 << 16

# A 30 ms iLBC frame whose last bit, the empty-frame bit, is set: the decoder
# conceals it instead of decoding it.
ILBC_FRAME_BYTES, ILBC_FRAME_SECONDS = 50, 0.03
ILBC_EMPTY_FRAME = bytes(ILBC_FRAME_BYTES - 1) + b"\x01"
ILBC_20MS_FRAME_BYTES = 38

# G.722: a code byte of all ones (the smallest step of both sub-bands) keeps
# the decoder quiet from any state: after speech it dies away within about
# 5 ms to a small constant offset. The codes the encoder gives for silence do
# not: alone and repeated they decode to a steady offset or bursts.
G722_SILENCE = b"\xff"


class Target:
    """The dump's file: a temporary file beside the target (through a
    symbolic link), renamed over it by `commit`; a device or a pipe is
    written into directly."""

    def __init__(self, path):
        target = os.path.realpath(path)
        self.temporary = None
        try:
            status = os.stat(target)
            if not stat.S_ISREG(status.st_mode):
                self.file = open(target, "wb")
                return
            self.mode = status.st_mode & 0o7777
        except FileNotFoundError:
            os.umask(umask := os.umask(0))
            self.mode = 0o666 & ~umask
        fd, self.temporary = tempfile.mkstemp(dir=os.path.dirname(target), prefix="." + os.path.basename(target) + ".")
        self.target, self.file = target, os.fdopen(fd, "wb")

    def commit(self):
        self.file.close()
        if self.temporary is not None:
            os.chmod(self.temporary, self.mode)
            os.replace(self.temporary, self.target)
            self.temporary = None

    def abort(self):
        self.file.close()
        if self.temporary is not None:
            os.unlink(self.temporary)
            self.temporary = None


class Writer:
    """What every form of dump counts: payloads too long for a count group,
    and payloads that are not whole frames."""

    def __init__(self, target):
        self.write, self.too_long, self.unframed = target.file.write, 0, 0

    def repeat(self, code, count):
        """Writes `code` `count` times, LOST_PER_WRITE at a time."""
        for done in range(0, count, LOST_PER_WRITE):
            self.write(code * min(count - done, LOST_PER_WRITE))


class CountGroups(Writer):
    """A payload dump: per packet a signed 16-bit little-endian byte count,
    then the payload; a count of 0 for a lost packet."""

    def payload(self, packet, duration):
        if 0 < len(packet.payload) <= MAX_PAYLOAD:
            self.write(struct.pack("<h", len(packet.payload)) + packet.payload)
        else:
            self.too_long += len(packet.payload) > MAX_PAYLOAD
            self.lost(1, duration, duration)

    def lost(self, count, units, duration):
        self.repeat(b"\0\0", count)


class RawG722(Writer):
    """G.722 code bytes back to back, one byte for each 1/8000 s, and a lost
    stretch as silence codes for exactly its time."""

    bytes_per_unit = 1.0  # until a payload with a duration tells

    def payload(self, packet, duration):
        if duration:
            self.bytes_per_unit = len(packet.payload) / duration
        self.write(packet.payload)

    def lost(self, count, units, duration):
        self.repeat(G722_SILENCE, round(units * self.bytes_per_unit))


class RawIlbc(Writer):
    """30 ms iLBC frames back to back. A lost packet, or a payload that is not
    whole frames (20 ms iLBC), is written as empty frames, which the decoder
    conceals: as many as its duration holds where the clock is known
    (`frame_units` timestamp units a frame), the rest carried on so that every
    later frame keeps its place; else as many as the packet before it held."""

    frames, frame_units, carried = 1, None, 0.0

    def payload(self, packet, duration):
        frames, rest = divmod(len(packet.payload), ILBC_FRAME_BYTES)
        if rest or not frames:
            # A part frame would shift every frame after it.
            self.unframed += 1
            self.lost(1, duration, duration)
            return
        self.frames = frames
        self.write(packet.payload)

    def lost(self, count, units, duration):
        frames = count * self.frames
        if self.frame_units and duration:
            wanted = self.carried + units
            frames = max(0, round(wanted / self.frame_units))
            self.carried = wanted - frames * self.frame_units
        self.repeat(ILBC_EMPTY_FRAME, frames)
