"""Reading captures: the UDP datagrams of a classic pcap or pcapng file, as
tcpdump, dumpcap and tshark write them, of Ethernet frames (with or without
VLAN tags) or Linux cooked frames (tcpdump -i any, versions 1 and 2),
carrying UDP over IPv4 or IPv6. Standard library only."""

import collections
import ipaddress
import struct

ETHERNET = 1
LINUX_SLL = 113
LINUX_SLL2 = 276
ETHERTYPE_IPV4 = 0x0800
ETHERTYPE_IPV6 = 0x86DD
VLAN_TAGS = (0x8100, 0x88A8)
UDP = 17
IPV6_FRAGMENT = 44
IPV6_OPTION_HEADERS = (0, 43, 60)  # hop-by-hop, routing, destination options

# The first four bytes of a classic pcap file, with the byte order they
# announce and the timestamp fraction's unit.
PCAP_MAGIC = {
    b"\xd4\xc3\xb2\xa1": ("<", 1e-6), b"\xa1\xb2\xc3\xd4": (">", 1e-6),
    b"\x4d\x3c\xb2\xa1": ("<", 1e-9), b"\xa1\xb2\x3c\x4d": (">", 1e-9),
}
PCAPNG_SECTION = 0x0A0D0D0A
PCAPNG_BYTE_ORDER = 0x1A2B3C4D
PCAPNG_INTERFACE, PCAPNG_OLD_PACKET, PCAPNG_SIMPLE_PACKET, PCAPNG_PACKET = 1, 2, 3, 6
IF_TSRESOL, IF_TSOFFSET = 9, 14
LINK_TYPES_READ = (ETHERNET, LINUX_SLL, LINUX_SLL2)


class Refused(Exception):
    """A capture this tool cannot read; the message says why."""


class Short(Exception):
    """A frame ends before the headers that say what it holds."""


Frame = collections.namedtuple("Frame", "position time link data cut")

# One whole UDP datagram: its number among the capture's packets (from 1),
# its arrival time in seconds (None where the capture keeps none), source and
# destination as (address text, port), and the UDP payload.
Datagram = collections.namedtuple("Datagram", "position time source destination payload")


def address_text(raw):
    return str(ipaddress.ip_address(raw))


def pcap_frames(data):
    """The frames of a classic pcap file; a second item tells whether the
    file ends inside a record."""
    order, unit = PCAP_MAGIC[data[:4]]
    # The upper bits of the link type word may say whether frames end in a
    # checksum; the lengths inside the frame make that moot here.
    link = struct.unpack_from(order + "I", data, 20)[0] & 0xFFFF
    if link not in LINK_TYPES_READ:
        raise Refused("holds link type %d, not Ethernet or Linux cooked frames "
                      "(capture with tcpdump -i any, or on an Ethernet interface)" % link)
    frames, at, position = [], 24, 0
    while at < len(data):
        if at + 16 > len(data):
            return frames, True
        seconds, fraction, captured, original = struct.unpack_from(order + "IIII", data, at)
        if at + 16 + captured > len(data):
            return frames, True
        position += 1
        frames.append(Frame(position, seconds + fraction * unit, link,
                            data[at + 16:at + 16 + captured], captured < original))
        at += 16 + captured
    return frames, False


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


def pcapng_frames(data):
    """The frames of a pcapng file: every section with its own byte order and
    interfaces, each interface with its link type, snapshot length and clock;
    blocks of other types are stepped over."""
    frames, at, position = [], 0, 0
    order, interfaces = None, []
    while at < len(data):
        if at + 12 > len(data):
            return frames, True
        if struct.unpack_from("<I", data, at)[0] == PCAPNG_SECTION:
            magic = data[at + 8:at + 12]
            order = {struct.pack("<I", PCAPNG_BYTE_ORDER): "<",
                     struct.pack(">I", PCAPNG_BYTE_ORDER): ">"}.get(magic)
            if order is None:
                raise Refused("is a pcapng capture with an unknown byte order mark")
            interfaces = []
        elif order is None:
            raise Refused("is not a pcap or pcapng capture")
        kind, length = struct.unpack_from(order + "II", data, at)
        if length < 12 or length % 4 or at + length > len(data):
            return frames, True
        body = data[at + 8:at + length - 4]
        at += length
        if kind == PCAPNG_INTERFACE and len(body) >= 8:
            link, snap = struct.unpack_from(order + "H2xI", body)
            options = pcapng_options(body[8:], order)
            unit, offset = 1e-6, 0
            if len(options.get(IF_TSRESOL, b"")) == 1:
                r = options[IF_TSRESOL][0]
                unit = 2.0 ** -(r & 0x7F) if r & 0x80 else 10.0 ** -r
            if len(options.get(IF_TSOFFSET, b"")) == 8:
                offset = struct.unpack(order + "q", options[IF_TSOFFSET])[0]
            interfaces.append((link, snap, unit, offset))
        elif kind in (PCAPNG_PACKET, PCAPNG_OLD_PACKET) and len(body) >= 20:
            if kind == PCAPNG_PACKET:
                interface, high, low, captured, original = struct.unpack_from(order + "5I", body)
            else:
                interface, _, high, low, captured, original = struct.unpack_from(order + "HH4I", body)
            if interface >= len(interfaces) or 20 + captured > len(body):
                continue
            link, _, unit, offset = interfaces[interface]
            position += 1
            frames.append(Frame(position, offset + ((high << 32) | low) * unit, link,
                                body[20:20 + captured], captured < original))
        elif kind == PCAPNG_SIMPLE_PACKET and len(body) >= 4 and interfaces:
            # No timestamp here: the packet is placed by its RTP header alone.
            link, snap, _, _ = interfaces[0]
            original = struct.unpack_from(order + "I", body)[0]
            captured = min(original, snap or original, len(body) - 4)
            position += 1
            frames.append(Frame(position, None, link, body[4:4 + captured], captured < original))
    return frames, False


def ip_start(link, frame):
    """(ethertype, offset) of the network layer in a frame of `link`."""
    if link == ETHERNET:
        head, ethertype = 14, 12
    elif link == LINUX_SLL:
        head, ethertype = 16, 14
    else:
        head, ethertype = 20, 0
    if len(frame) < head:
        raise Short
    ethertype, at = struct.unpack_from(">H", frame, ethertype)[0], head
    while ethertype in VLAN_TAGS:
        if len(frame) < at + 4:
            raise Short
        ethertype, at = struct.unpack_from(">H", frame, at + 2)[0], at + 4
    return ethertype, at


def udp(link, frame):
    """(source, destination, payload) of a frame holding one whole
    unfragmented UDP datagram over IPv4 or IPv6, source and destination as
    (raw address, port); None for anything else. Raises Short when the frame
    ends before it can tell."""
    ethertype, at = ip_start(link, frame)
    if ethertype == ETHERTYPE_IPV4:
        if len(frame) < at + 20:
            raise Short
        if frame[at] >> 4 != 4:
            return None
        header = (frame[at] & 15) * 4
        total, fragment = struct.unpack_from(">H2xH", frame, at + 2)
        # Fragments are left out: voice packets are never large enough to be cut up.
        if frame[at + 9] != UDP or fragment & 0x3FFF or total < header + 8:
            return None
        addresses = frame[at + 12:at + 16], frame[at + 16:at + 20]
    elif ethertype == ETHERTYPE_IPV6:
        if len(frame) < at + 40:
            raise Short
        if frame[at] >> 4 != 6:
            return None
        payload_length, following = struct.unpack_from(">HB", frame, at + 4)
        total, header = 40 + payload_length, 40
        while following != UDP:
            if len(frame) < at + header + 8:
                raise Short
            if following == IPV6_FRAGMENT:
                # A fragment header with offset 0 and no more fragments
                # carries a whole datagram.
                if struct.unpack_from(">H", frame, at + header + 2)[0] & 0xFFF9:
                    return None
                size = 8
            elif following in IPV6_OPTION_HEADERS:
                size = (frame[at + header + 1] + 1) * 8
            else:
                return None
            following, header = frame[at + header], header + size
        if total < header + 8:
            return None
        addresses = frame[at + 8:at + 24], frame[at + 24:at + 40]
    else:
        return None
    # Short frames are padded to Ethernet's 60 bytes: the lengths in the IP
    # and UDP headers, not the frame's, say where the datagram ends.
    ip = frame[at:at + total]
    if len(ip) < total:
        raise Short
    source_port, dest_port, length = struct.unpack_from(">HHH", ip, header)
    if length < 8 or header + length > total:
        return None
    return ((addresses[0], source_port), (addresses[1], dest_port),
            ip[header + 8:header + length])


class Capture:
    """The UDP datagrams of a capture file, and what was passed over on the
    way: after `datagrams` has run, `ends_early` (the file ends inside a
    packet), `cut` (frames cut short by the snapshot length before their UDP
    header), `links` (frames of link types not read, by type) and `ports`
    (datagrams by destination port)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) >= 24 and data[:4] in PCAP_MAGIC:
            self.frames, self.ends_early = pcap_frames(data)
        elif len(data) >= 12 and data[:4] == struct.pack("<I", PCAPNG_SECTION):
            self.frames, self.ends_early = pcapng_frames(data)
        else:
            raise Refused("is not a pcap or pcapng capture")
        self.ports = collections.Counter()
        self.cut = 0
        self.links = collections.Counter(f.link for f in self.frames if f.link not in LINK_TYPES_READ)

    def datagrams(self, port):
        """Every whole UDP datagram to `port`, in capture order."""
        for f in self.frames:
            if f.link not in LINK_TYPES_READ:
                continue
            try:
                datagram = udp(f.link, f.data)
            except Short:
                if f.cut:
                    self.cut += 1
                continue
            if datagram is not None:
                source, destination, payload = datagram
                self.ports[destination[1]] += 1
                if destination[1] == port:
                    yield Datagram(f.position, f.time, (address_text(source[0]), source[1]),
                                   (address_text(destination[0]), destination[1]), payload)
