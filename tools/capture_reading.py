"""Reading captures: the UDP datagrams of a classic pcap or pcapng file, as
tcpdump, dumpcap and tshark write them, of Ethernet frames (with or without
VLAN tags) or Linux cooked frames (tcpdump -i any, versions 1 and 2),
carrying UDP over IPv4 or IPv6, fragmented or not. Standard library only.

The file is read a chunk at a time, and only the datagrams to the port asked
for are kept, so a capture of gigabytes reads in the memory its call needs."""

import collections
import functools
import ipaddress
import os
import stat
import struct
import sys
import time

ETHERNET = 1
LINUX_SLL = 113
LINUX_SLL2 = 276
ETHERTYPE_IPV4 = 0x0800
ETHERTYPE_IPV6 = 0x86DD
UDP = 17
IPV6_FRAGMENT = 44
IPV6_OPTION_HEADERS = (0, 43, 60)  # hop-by-hop, routing, destination options

# The first four bytes of a classic pcap file, with the byte order they
# announce and the timestamp fraction's unit.
PCAP_MAGIC = {b"\xd4\xc3\xb2\xa1": ("<", 1e-6), b"\xa1\xb2\xc3\xd4": (">", 1e-6),
              b"\x4d\x3c\xb2\xa1": ("<", 1e-9), b"\xa1\xb2\x3c\x4d": (">", 1e-9)}
PCAPNG_SECTION = 0x0A0D0D0A
PCAPNG_BYTE_ORDER = 0x1A2B3C4D
PCAPNG_ORDERS = {struct.pack("<I", PCAPNG_BYTE_ORDER): "<", struct.pack(">I", PCAPNG_BYTE_ORDER): ">"}
PCAPNG_INTERFACE, PCAPNG_OLD_PACKET, PCAPNG_SIMPLE_PACKET, PCAPNG_PACKET = 1, 2, 3, 6
IF_TSRESOL, IF_TSOFFSET = 9, 14
LINK_TYPES_READ = (ETHERNET, LINUX_SLL, LINUX_SLL2)

CHUNK_SIZE = 1 << 20

# Progress shows only on a reading that has already taken this long, and is
# rewritten no more often than this.
PROGRESS_AFTER = 2.0
PROGRESS_EVERY = 0.25

# A set of fragments still incomplete after this many seconds of capture time
# is given up, as Linux gives up its own (ipfrag_time); so is the oldest set
# once this many sets, or bytes of fragments, wait.
FRAGMENTS_WAIT = 30.0
FRAGMENT_SETS = 1024
FRAGMENT_BYTES = 16 << 20


def counted(count, thing):
    return "%d %s%s" % (count, thing, "" if count == 1 else "s")


class Refused(Exception):
    """A capture this tool cannot read; the message says why."""


class Short(Exception):
    """A frame ends before the headers that say what it holds."""


# One whole UDP datagram: its number among the capture's packets (from 1),
# its arrival time in seconds (None where the capture keeps none), source and
# destination as (address text, port), and the UDP payload. A datagram put
# together from fragments takes the number and time of its last fragment.
Datagram = collections.namedtuple("Datagram", "position time source destination payload")


def pcapng_options(body, order):
    """The options at the end of a block's body, by code (first of each)."""
    options, at = {}, 0
    while at + 4 <= len(body):
        code, length = struct.unpack_from(order + "HH", body, at)
        if code == 0:
            break
        options.setdefault(code, body[at + 4:at + 4 + length])
        at += 4 + (length + 3) // 4 * 4
    return options


def pcapng_interface(body, order):
    """(link type, snapshot length, timestamp unit in seconds, offset in
    seconds) of an interface description block's body."""
    link, snap = struct.unpack_from(order + "H2xI", body)
    options = pcapng_options(body[8:], order)
    unit, offset = 1e-6, 0
    if len(resolution := options.get(IF_TSRESOL, b"")) == 1:
        unit = 2.0 ** -(resolution[0] & 0x7F) if resolution[0] & 0x80 else 10.0 ** -resolution[0]
    if len(options.get(IF_TSOFFSET, b"")) == 8:
        offset = struct.unpack(order + "q", options[IF_TSOFFSET])[0]
    return link, snap, unit, offset


def udp_start(following, data):
    """Where the UDP header starts in `data`, which begins with a header of
    type `following` (an IPv6 extension header, or UDP itself); None when
    no UDP header follows, or none whole within `data`."""
    at = 0
    while following != UDP:
        if following not in IPV6_OPTION_HEADERS or len(data) < at + 8:
            return None
        following, at = data[at], at + (data[at + 1] + 1) * 8
    return at if len(data) >= at + 8 else None


# One fragment of a UDP datagram: the set it belongs to (addresses and
# identification), where its data lies in the datagram and whether more
# follows; the header the data starts with (UDP, or an IPv6 extension
# header) and the raw addresses.
Piece = collections.namedtuple("Piece", "key offset more data following source destination")


class FragmentSet:
    """The fragments of one datagram gathered so far. Once the first
    fragment has told the destination port, a datagram not wanted keeps only
    its fragments' lengths."""

    def __init__(self, time, piece):
        self.time, self.source, self.destination = time, piece.source, piece.destination
        self.following = None  # the header the datagram starts with, from its first fragment
        self.pieces = {}       # offset: data, or its length once not wanted
        self.size = None       # known from the last fragment
        self.wanted = None     # unknown until the first fragment comes
        self.port = self.length = self.udp_at = None
        self.held = 0          # bytes kept

    def complete(self):
        if self.size is None:
            return False
        reach = 0
        for offset, piece in sorted(self.pieces.items()):
            if offset > reach:
                return False
            reach = max(reach, offset + (piece if isinstance(piece, int) else len(piece)))
        return reach >= self.size


class Fragments:
    """IPv4 and IPv6 fragments of UDP datagrams, put back together. Only
    datagrams that `wanted(port, raw destination address)` accepts keep
    their bytes; the others are followed by length to count their port."""

    def __init__(self, wanted, ports):
        self.wanted, self.ports = wanted, ports
        self.sets, self.held = collections.OrderedDict(), 0
        self.reassembled = self.fragments = self.incomplete = self.headless = 0  # as Capture counts them

    def add(self, piece, time):
        """The whole datagram (source, source port, destination, destination
        port, payload) when `piece` completes one that is wanted; else None."""
        self.expire(time)
        if (s := self.sets.get(piece.key)) is None:
            while len(self.sets) >= FRAGMENT_SETS:
                self.give_up_oldest()
            s = self.sets[piece.key] = FragmentSet(time, piece)
        if s.wanted is False:
            s.pieces[piece.offset] = len(piece.data)
        else:
            grown = len(piece.data) - len(s.pieces.get(piece.offset) or b"")
            s.held += grown
            self.held += grown
            s.pieces[piece.offset] = piece.data
        if not piece.more:
            s.size = piece.offset + len(piece.data)
        if piece.offset == 0:
            s.following = piece.following
            if (at := udp_start(piece.following, piece.data)) is not None:
                s.udp_at = at
                s.port, s.length = struct.unpack_from(">2xHH", piece.data, at)
                s.wanted = self.wanted(s.port, s.destination)
                if not s.wanted:
                    s.pieces = {o: p if isinstance(p, int) else len(p) for o, p in s.pieces.items()}
                    self.held -= s.held
                    s.held = 0
        if s.complete():
            del self.sets[piece.key]
            self.held -= s.held
            return self.finish(s)
        while self.held > FRAGMENT_BYTES:
            self.give_up_oldest()
        return None

    def finish(self, s):
        if s.wanted is False:
            if 8 <= s.length <= s.size - s.udp_at:
                self.ports[s.port] += 1
            return None
        data = bytearray(s.size)
        for offset, piece in sorted(s.pieces.items()):
            data[offset:offset + len(piece)] = piece
        if (at := udp_start(s.following, data)) is None:
            return None
        source_port, port, length = struct.unpack_from(">HHH", data, at)
        if length < 8 or at + length > len(data):
            return None
        self.ports[port] += 1
        if not self.wanted(port, s.destination):
            return None
        self.reassembled += 1
        self.fragments += len(s.pieces)
        return s.source, source_port, s.destination, port, bytes(data[at + 8:at + length])

    def expire(self, time):
        """Gives up the sets begun more than FRAGMENTS_WAIT before `time`."""
        while self.sets and time is not None:
            if (oldest := next(iter(self.sets.values()))).time is None or time - oldest.time <= FRAGMENTS_WAIT:
                break
            self.give_up_oldest()

    def give_up_oldest(self):
        s = self.sets.popitem(last=False)[1]
        self.held -= s.held
        if s.wanted:
            self.incomplete += 1
        elif s.wanted is None:
            self.headless += 1

    def end(self):
        while self.sets:
            self.give_up_oldest()


def megabytes(size):
    return "%.*f MB" % (0 if size >= 10e6 else 1, size / 1e6)


class Progress:
    """A line on a terminal that says how far the reading has come: shown once
    it has taken PROGRESS_AFTER seconds, rewritten in place and wiped at the
    end. Nothing is written to a stream that is not a terminal."""

    def __init__(self, name, size, stream, clock):
        try:
            self.on = stream.isatty()
        except (AttributeError, ValueError):
            self.on = False
        self.name, self.size, self.stream, self.clock = name, size, stream, clock
        self.due = clock() + PROGRESS_AFTER if self.on else None
        self.width = 0

    def update(self, done):
        if not self.on or (now := self.clock()) < self.due:
            return
        self.due = now + PROGRESS_EVERY
        text = "reading %s: %s" % (self.name, "%d%% of %s" % (min(100, done * 100 // self.size), megabytes(self.size))
                                   if self.size else megabytes(done))
        self.stream.write("\r" + text + " " * (self.width - len(text)))
        self.stream.flush()
        self.width = max(self.width, len(text))

    def end(self):
        if self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0


class Chunks:
    """The file read into one buffer a chunk at a time: `buffer[:end]` holds
    what has been read and not yet stepped past. The buffer is reused, so a
    record read from it lasts only until the next refill."""

    def __init__(self, file, head, chunk_size, size, progress):
        self.file, self.size, self.progress = file, size, progress
        self.buffer = bytearray(max(chunk_size, len(head)))
        self.buffer[:len(head)] = head
        self.end = self.done = len(head)
        self.left = 0  # bytes the file held past the last whole record

    def refill(self, at, need):
        """Moves what follows `at` to the front and reads after it, up to the
        buffer's size and at least `need` bytes in all, growing the buffer for
        a larger record. False where the file ends first."""
        buffer, rest = self.buffer, self.end - at
        if at:
            buffer[:rest] = buffer[at:self.end]
        self.end = rest
        if self.size is not None and self.done + need - rest > self.size:
            self.left = rest + self.size - self.done
            return False
        while self.end < need:
            if self.end == len(buffer):
                # Grown as the bytes come, so that a length no file holds
                # (from a pipe, whose size is unknown) takes no memory.
                buffer.extend(bytes(min(need, 2 * len(buffer)) - len(buffer)))
            with memoryview(buffer) as view, view[self.end:] as free:
                count = self.file.readinto(free)
            if not count:
                self.left = self.end
                return False
            self.end += count
            self.done += count
        self.progress.update(self.done)
        return True


class Capture:
    """The UDP datagrams of a capture file, and what was passed over on the
    way: once `datagrams` has run to its end, `ends_early` (the file ends
    inside a packet), `cut` (frames cut short by the snapshot length before
    the end of their datagram), `links` (frames of link types not read, by
    type), `ports` (whole datagrams by destination port), `overlong` (pcapng
    packet blocks shorter than the packet they announce), `reassembled` and
    `fragments` (datagrams to the port put together, and the fragments they
    came in), `incomplete` (datagrams to the port whose fragments never all
    came) and `headless` (fragmented datagrams whose first fragment never
    came, so whose port is unknown).

    Reads `chunk_size` bytes at a time; shows progress on `progress_stream`
    (standard error by default) when it is a terminal, timed by `clock`."""

    def __init__(self, path, chunk_size=CHUNK_SIZE, progress_stream=None, clock=time.monotonic):
        self.path, self.chunk_size, self.progress_stream, self.clock = path, chunk_size, progress_stream, clock
        self.port = self.address = None
        self.reset()
        self.file = open(path, "rb")
        try:
            self.head = self.read_head()
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        if self.file is not None:
            self.file.close()
            self.file = None

    def reset(self):
        self.ends_early = False
        self.links, self.ports = collections.Counter(), collections.Counter()
        self.cut = self.overlong = self.reassembled = self.fragments = self.incomplete = self.headless = 0

    def read_head(self):
        """The file's first bytes, once they show a capture this reads."""
        head = self.file.read(24)
        if len(head) >= 24 and head[:4] in PCAP_MAGIC:
            (self.order, self.unit), self.format = PCAP_MAGIC[head[:4]], "pcap"
            # The upper bits of the link type word may say whether frames end
            # in a checksum; the lengths inside the frame make that moot here.
            self.link = struct.unpack_from(self.order + "I", head, 20)[0] & 0xFFFF
            if self.link not in LINK_TYPES_READ:
                raise Refused("holds link type %d, not Ethernet or Linux cooked frames "
                              "(capture with tcpdump -i any, or on an Ethernet interface)" % self.link)
        elif len(head) >= 12 and head[:4] == struct.pack("<I", PCAPNG_SECTION):
            if head[8:12] not in PCAPNG_ORDERS:
                raise Refused("is a pcapng capture with an unknown byte order mark")
            self.format = "pcapng"
        else:
            raise Refused("is not a pcap or pcapng capture")
        return head

    def datagrams(self, port, address=None):
        """Every whole UDP datagram to `port` (and to `address`, an address
        text, when given), in capture order. Raises Refused where a later
        pcapng section cannot be read, and OSError where the file cannot."""
        self.reset()
        self.port, self.address = port, address
        wanted_address = None if address is None else ipaddress.ip_address(address).packed
        if self.file is None:
            self.file = open(self.path, "rb")
            self.head = self.read_head()
        try:
            size = os.fstat(self.file.fileno())
            size = size.st_size if stat.S_ISREG(size.st_mode) else None
        except OSError:
            size = None
        progress = Progress(self.path, size, self.progress_stream or sys.stderr, self.clock)

        def wanted(p, destination):
            return p == port and (wanted_address is None or destination == wanted_address)

        fragments = Fragments(wanted, self.ports)
        # One (address text, port) object per endpoint, however many
        # datagrams name it: a long call holds hundreds of thousands.
        endpoint = functools.lru_cache(maxsize=None)(lambda raw, p: (str(ipaddress.ip_address(raw)), p))
        read = self.pcap_found if self.format == "pcap" else self.pcapng_found
        try:
            chunks = Chunks(self.file, self.head, self.chunk_size, size, progress)
            for position, moment, found in read(chunks, port, wanted_address):
                if isinstance(found, Piece):
                    if (found := fragments.add(found, moment)) is None:
                        continue
                source, source_port, destination, destination_port, payload = found
                yield Datagram(position, moment, endpoint(source, source_port),
                               endpoint(destination, destination_port), payload)
            self.ends_early = self.ends_early or chunks.left > 0
            fragments.end()
        finally:
            progress.end()
            self.close()
            self.reassembled, self.fragments = fragments.reassembled, fragments.fragments
            self.incomplete, self.headless = fragments.incomplete, fragments.headless

    def pcap_found(self, chunks, port, address):
        """(position, time, what `udp` found) for each frame of a classic
        pcap file in which `udp` finds something."""
        header = struct.Struct(self.order + "IIII").unpack_from
        unit, link, udp = self.unit, self.link, self.udp
        buffer, at, position = chunks.buffer, 24, 0
        while True:
            end = chunks.end
            while end - at >= 16:
                seconds, fraction, captured, original = header(buffer, at)
                start = at + 16
                if end - start < captured:
                    break
                position += 1
                at = start + captured
                try:
                    found = udp(buffer, start, at, link, port, address)
                except Short:
                    if captured < original:
                        self.cut += 1
                    continue
                if found is not None:
                    yield position, seconds + fraction * unit, found
            if not chunks.refill(at, 16 if end - at < 16 else 16 + header(buffer, at)[2]):
                return
            at = 0

    def pcapng_found(self, chunks, port, address):
        """As pcap_found, for a pcapng file: every section with its own
        byte order and interfaces, each interface with its link type,
        snapshot length and clock; blocks of other types are stepped over."""
        buffer, at, position, udp = chunks.buffer, 0, 0, self.udp
        while True:
            end, need = chunks.end, 12
            while end - at >= 12:
                if buffer[at] == 0x0A and buffer[at:at + 4] == b"\x0a\x0d\x0d\x0a":
                    order = PCAPNG_ORDERS.get(bytes(buffer[at + 8:at + 12]))
                    if order is None:
                        raise Refused("is a pcapng capture with an unknown byte order mark")
                    block = struct.Struct(order + "II").unpack_from
                    packet = struct.Struct(order + "5I").unpack_from
                    old_packet = struct.Struct(order + "H2x4I").unpack_from
                    interfaces = []
                kind, length = block(buffer, at)
                if length < 12 or length % 4:
                    self.ends_early = True
                    return
                if end - at < length:
                    need = length
                    break
                body, body_end = at + 8, at + length - 4
                at += length
                if kind == PCAPNG_PACKET or kind == PCAPNG_OLD_PACKET:
                    if body_end - body < 20:
                        continue
                    unpack = packet if kind == PCAPNG_PACKET else old_packet
                    interface, high, low, captured, original = unpack(buffer, body)
                    if interface >= len(interfaces):
                        continue
                    if body + 20 + captured > body_end:
                        self.overlong += 1
                        continue
                    link, _, unit, offset = interfaces[interface]
                    start, moment = body + 20, offset + ((high << 32) | low) * unit
                elif kind == PCAPNG_SIMPLE_PACKET:
                    if body_end - body < 4 or not interfaces:
                        continue
                    # No timestamp here: the packet is placed by its RTP header alone.
                    link, snap, _, _ = interfaces[0]
                    original = struct.unpack_from(order + "I", buffer, body)[0]
                    captured = min(original, snap or original, body_end - body - 4)
                    start, moment = body + 4, None
                else:
                    if kind == PCAPNG_INTERFACE and body_end - body >= 8:
                        interfaces.append(pcapng_interface(bytes(buffer[body:body_end]), order))
                    continue
                position += 1
                # A pcapng file's interfaces may each have a link type of their own.
                if link not in LINK_TYPES_READ:
                    self.links[link] += 1
                    continue
                try:
                    found = udp(buffer, start, start + captured, link, port, address)
                except Short:
                    if captured < original:
                        self.cut += 1
                    continue
                if found is not None:
                    yield position, moment, found
            if not chunks.refill(at, need):
                return
            at = 0

    def udp(self, frame, at, end, link, port, wanted_address):
        """What frame[at:end], a frame of `link`, holds: a whole UDP datagram
        to the port as (raw source, source port, raw destination, destination
        port, payload), a Piece for a fragment of a UDP datagram, or None for
        anything else; every whole datagram is counted by port. Raises Short
        when the frame ends before it can tell."""
        if link == ETHERNET:
            if end - at < 14:
                raise Short
            ethertype = frame[at + 12] << 8 | frame[at + 13]
            at += 14
        elif link == LINUX_SLL:
            if end - at < 16:
                raise Short
            ethertype = frame[at + 14] << 8 | frame[at + 15]
            at += 16
        else:
            if end - at < 20:
                raise Short
            ethertype = frame[at] << 8 | frame[at + 1]
            at += 20
        while ethertype == 0x8100 or ethertype == 0x88A8:  # VLAN tags
            if end - at < 4:
                raise Short
            ethertype = frame[at + 2] << 8 | frame[at + 3]
            at += 4
        if ethertype == ETHERTYPE_IPV4:
            if end - at < 20:
                raise Short
            if frame[at] >> 4 != 4 or frame[at + 9] != UDP:
                return None
            header = (frame[at] & 15) * 4
            total = frame[at + 2] << 8 | frame[at + 3]
            fragment = frame[at + 6] << 8 | frame[at + 7]
            if fragment & 0x3FFF:
                if total <= header:
                    return None
                if end - at < total:
                    raise Short
                return Piece((bytes(frame[at + 12:at + 20]), frame[at + 4] << 8 | frame[at + 5]),
                             (fragment & 0x1FFF) * 8, fragment & 0x2000, bytes(frame[at + header:at + total]),
                             UDP, bytes(frame[at + 12:at + 16]), bytes(frame[at + 16:at + 20]))
            source, destination, address_size = at + 12, at + 16, 4
        elif ethertype == ETHERTYPE_IPV6:
            if end - at < 40:
                raise Short
            if frame[at] >> 4 != 6:
                return None
            total, following, header = 40 + (frame[at + 4] << 8 | frame[at + 5]), frame[at + 6], 40
            while following != UDP:
                if end - at < header + 8:
                    raise Short
                if following == IPV6_FRAGMENT:
                    value = frame[at + header + 2] << 8 | frame[at + header + 3]
                    # Offset 0 and no more fragments: a whole datagram.
                    if value & 0xFFF9:
                        following = frame[at + header]
                        if following != UDP and following not in IPV6_OPTION_HEADERS or total <= header + 8:
                            return None
                        if end - at < total:
                            raise Short
                        return Piece((bytes(frame[at + 8:at + 40]), bytes(frame[at + header + 4:at + header + 8])),
                                     value & 0xFFF8, value & 1, bytes(frame[at + header + 8:at + total]),
                                     following, bytes(frame[at + 8:at + 24]), bytes(frame[at + 24:at + 40]))
                    size = 8
                elif following in IPV6_OPTION_HEADERS:
                    size = (frame[at + header + 1] + 1) * 8
                else:
                    return None
                following, header = frame[at + header], header + size
            source, destination, address_size = at + 8, at + 24, 16
        else:
            return None
        if total < header + 8:
            return None
        # Short frames are padded to Ethernet's 60 bytes: the lengths in the IP
        # and UDP headers, not the frame's, say where the datagram ends.
        if end - at < total:
            raise Short
        udp = at + header
        length = frame[udp + 4] << 8 | frame[udp + 5]
        if length < 8 or header + length > total:
            return None
        destination_port = frame[udp + 2] << 8 | frame[udp + 3]
        self.ports[destination_port] += 1
        if destination_port != port:
            return None
        destination = bytes(frame[destination:destination + address_size])
        if wanted_address is not None and destination != wanted_address:
            return None
        return (bytes(frame[source:source + address_size]), frame[udp] << 8 | frame[udp + 1],
                destination, destination_port, bytes(frame[udp + 8:udp + length]))

    def destination_text(self):
        return "UDP port %d" % self.port if self.address is None else "%s port %d" % (self.address, self.port)

    def warnings(self):
        """What the last reading passed over, as texts for standard error."""
        out = []
        if self.ends_early:
            out.append("%s ends inside a packet; read up to there" % self.path)
        if self.overlong:
            out.append("%s in %s shorter than the packet %s; left out" % (
                counted(self.overlong, "packet block"), self.path,
                "it announces" if self.overlong == 1 else "they announce"))
        for link, count in sorted(self.links.items()):
            out.append("%s of link type %d left out (read: Ethernet, Linux cooked)" % (counted(count, "packet"), link))
        if self.cut:
            out.append("%s cut short by the capture's snapshot length %s left out (capture with tcpdump -s 0)"
                       % (counted(self.cut, "packet"), "was" if self.cut == 1 else "were"))
        if self.incomplete:
            out.append("%s to %s came in fragments that never all arrived; left out"
                       % (counted(self.incomplete, "datagram"), self.destination_text()))
        if self.headless:
            out.append("%s whose first fragment never arrived %s left out (the port is unknown)"
                       % (counted(self.headless, "fragmented datagram"), "was" if self.headless == 1 else "were"))
        return out

    def report(self):
        """What the last reading mended, as lines for the report."""
        return [] if not self.reassembled else ["%s to %s put back together from %s" % (
            counted(self.reassembled, "datagram"), self.destination_text(), counted(self.fragments, "fragment"))]
