"""Captures built byte by byte for the capture tool's tests: RTP packets in
UDP over IPv4 or IPv6, in Ethernet or Linux cooked frames, in classic pcap
or pcapng files."""

import struct

PORT = 5004
SSRC = 0x11223344


def rtp(seq, payload, pt=96, ssrc=SSRC, csrcs=(), extension=None, padding=0, marker=False, ts=None):
    """An RTP packet; `extension` is the extension's body (whole 32-bit words)
    and `padding` the number of padding bytes, the counting byte included."""
    first = 0x80 | len(csrcs) | (0x10 if extension is not None else 0) | (0x20 if padding else 0)
    ts = 160 * seq if ts is None else ts
    out = struct.pack(">BBHII", first, pt | (0x80 if marker else 0), seq & 0xFFFF,
                      ts & 0xFFFFFFFF, ssrc)
    for c in csrcs:
        out += struct.pack(">I", c)
    if extension is not None:
        out += struct.pack(">HH", 0xBEDE, len(extension) // 4) + extension
    out += payload
    if padding:
        out += b"\0" * (padding - 1) + bytes([padding])
    return out


def udp(udp_payload, port, source_port=40000):
    return struct.pack(">HHHH", source_port, port, 8 + len(udp_payload), 0) + udp_payload


def ipv4(udp_payload, port=PORT):
    datagram = udp(udp_payload, port)
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(datagram), 1, 0, 64, 17, 0,
                       bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + datagram


def ipv6(udp_payload, port=PORT, extensions=()):
    """An IPv6 packet holding a UDP datagram after the extension headers named
    in `extensions` (next-header numbers: 0, 43, 60 and 44, a fragment header
    of an unfragmented packet)."""
    chain = list(extensions) + [17]
    headers = b""
    for kind, following in zip(chain, chain[1:]):
        if kind == 44:
            headers += struct.pack(">BBHI", following, 0, 0, 0x1234)
        elif kind == 43:
            headers += struct.pack(">BBBB4x8s", following, 1, 0, 0, b"\0" * 8)  # 16 bytes
        else:
            headers += struct.pack(">BB", following, 0) + b"\x01\x04\0\0\0\0"  # PadN option
    datagram = headers + udp(udp_payload, port)
    return struct.pack(">IHBB16s16s", 6 << 28, len(datagram), chain[0], 64,
                       b"\0" * 15 + b"\1", b"\0" * 15 + b"\1") + datagram


def ethernet(ip, vlan=None, ethertype=None):
    """An Ethernet frame, padded to Ethernet's 60 bytes like a real short frame."""
    ethertype = ethertype or (0x86DD if ip[0] >> 4 == 6 else 0x0800)
    eth = b"\x02\0\0\0\0\x01" + b"\x02\0\0\0\0\x02"
    for tag in (vlan if isinstance(vlan, tuple) else () if vlan is None else (vlan,)):
        eth += struct.pack(">HH", 0x8100, tag)
    eth += struct.pack(">H", ethertype) + ip
    return eth + b"\0" * max(0, 60 - len(eth))


def cooked(ip):
    """A Linux cooked (v1) frame, as tcpdump -i any -y LINUX_SLL writes it."""
    return struct.pack(">HHH8sH", 0, 772, 6, b"\0" * 8, 0x86DD if ip[0] >> 4 == 6 else 0x0800) + ip


def cooked2(ip):
    """A Linux cooked v2 frame, as tcpdump -i any writes it."""
    return struct.pack(">HHIHBB8s", 0x86DD if ip[0] >> 4 == 6 else 0x0800, 0, 1, 772, 0, 6,
                       b"\0" * 8) + ip


def frame(udp_payload, port=PORT, vlan=None, ethertype=0x0800):
    """An Ethernet frame holding one IPv4 UDP datagram."""
    return ethernet(ipv4(udp_payload, port), vlan, ethertype)


ETHERNET, LINUX_SLL, LINUX_SLL2 = 1, 113, 276


def pcap(frames, order="<", times=None, nano=False, link=ETHERNET, snap=65535):
    """A classic pcap file; without `times` the frames come 20 ms apart. A
    frame longer than `snap` is cut to it."""
    out = [struct.pack(order + "IHHiIII", 0xA1B23C4D if nano else 0xA1B2C3D4, 2, 4, 0, 0, snap, link)]
    for i, f in enumerate(frames):
        at = round((times[i] if times else i * 0.02) * (1e9 if nano else 1e6))
        second, fraction = divmod(at, 10 ** 9 if nano else 10 ** 6)
        out.append(struct.pack(order + "IIII", second, fraction, min(len(f), snap), len(f)) + f[:snap])
    return b"".join(out)


def pcapng_block(order, kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack(order + "II", kind, 12 + len(body)) + body + struct.pack(order + "I", 12 + len(body))


def pcapng(sections, snap=None):
    """A pcapng file of sections (byte order, interfaces, packets): an
    interface is (link type, timestamp resolution option or None), a packet
    (interface, time, frame), with an interface of None for a simple packet
    block. Each section carries a block of a kind the tool steps over. A
    frame longer than `snap` is cut to it."""
    out = b""
    for order, interfaces, packets in sections:
        out += pcapng_block(order, 0x0A0D0D0A, struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1))
        for link, resolution in interfaces:
            options = b""
            if resolution is not None:
                options = struct.pack(order + "HHB3x", 9, 1, resolution)
            out += pcapng_block(order, 1, struct.pack(order + "HHI", link, 0, snap or 0) + options
                                + struct.pack(order + "HH", 0, 0))
        out += pcapng_block(order, 4, struct.pack(order + "HH", 0, 0))  # name resolution
        for interface, time, f in packets:
            whole, f = len(f), f[:snap]
            if interface is None:
                out += pcapng_block(order, 3, struct.pack(order + "I", whole) + f)
                continue
            resolution = interfaces[interface][1]
            unit = 10 ** -6 if resolution is None else \
                2.0 ** -(resolution & 0x7F) if resolution & 0x80 else 10.0 ** -resolution
            at = round(time / unit)
            out += pcapng_block(order, 6, struct.pack(order + "5I", interface, at >> 32,
                                                      at & 0xFFFFFFFF, len(f), whole) + f)
    return out


LOOPBACK4 = bytes([127, 0, 0, 1])
LOOPBACK6 = b"\0" * 15 + b"\1"


def ipv4_packet(body, source=LOOPBACK4, destination=LOOPBACK4, ident=1, fragment=0, protocol=17):
    """An IPv4 packet around `body`; `fragment` is the header's flags and
    fragment offset word."""
    return struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(body), ident, fragment, 64, protocol, 0,
                       source, destination) + body


def ipv6_packet(body, source=LOOPBACK6, destination=LOOPBACK6, following=17):
    return struct.pack(">IHBB16s16s", 6 << 28, len(body), following, 64, source, destination) + body


def ipv4_fragments(udp_payload, cuts, port=PORT, ident=7, source=LOOPBACK4, destination=LOOPBACK4):
    """The IPv4 fragments of one UDP datagram, in order, cut at the byte
    offsets `cuts` into the datagram (multiples of 8)."""
    datagram = udp(udp_payload, port)
    bounds = [0] + list(cuts) + [len(datagram)]
    return [ipv4_packet(datagram[a:b], source, destination, ident,
                        (0x2000 if b < len(datagram) else 0) | a // 8)
            for a, b in zip(bounds, bounds[1:])]


def ipv6_fragments(udp_payload, cuts, port=PORT, ident=7, source=LOOPBACK6, destination=LOOPBACK6):
    """The IPv6 fragments of one UDP datagram, as ipv4_fragments cuts it."""
    datagram = udp(udp_payload, port)
    bounds = [0] + list(cuts) + [len(datagram)]
    return [ipv6_packet(struct.pack(">BBHI", 17, 0, a | (1 if b < len(datagram) else 0), ident)
                        + datagram[a:b], source, destination, following=44)
            for a, b in zip(bounds, bounds[1:])]


def pcapng_section(order):
    return pcapng_block(order, 0x0A0D0D0A, struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1))


def pcapng_interface(order, link=ETHERNET, snap=0, resolution=None, offset=None):
    """An interface description block; `offset` is if_tsoffset, in seconds."""
    options = b""
    if resolution is not None:
        options += struct.pack(order + "HHB3x", 9, 1, resolution)
    if offset is not None:
        options += struct.pack(order + "HHq", 14, 8, offset)
    return pcapng_block(order, 1, struct.pack(order + "HHI", link, 0, snap) + options
                        + struct.pack(order + "HH", 0, 0))


def pcapng_packet(order, interface, ticks, f, captured=None):
    """An enhanced packet block; `captured` is the captured length it
    announces, the frame's own by default."""
    captured = len(f) if captured is None else captured
    return pcapng_block(order, 6, struct.pack(order + "5I", interface, ticks >> 32, ticks & 0xFFFFFFFF,
                                              captured, max(captured, len(f))) + f)


# Files the capture reader refuses, with a text its message holds.
UNREADABLE_CAPTURES = {
    "text": (b"this is not a capture\n" * 3, "is not a pcap or pcapng capture"),
    "empty": (b"", "is not a pcap or pcapng capture"),
    "pcapng of no known byte order": (b"\x0a\x0d\x0d\x0a" + b"\0" * 40, "byte order"),
    "802.11": (pcap([])[:20] + struct.pack("<I", 105), "link type 105, not Ethernet"),
}
