#!/usr/bin/env python3
"""Writes the RTP call sent to one UDP port of a capture as a dump that
voipconv reads: a payload dump (per packet a signed 16-bit little-endian
byte count, then the RTP payload; a count of 0 stands for a lost packet), or
for "g722" and "ilbc" the payloads back to back.

    tools/pcap_to_dump.py call.pcap 5004 call.dump
    tools/pcap_to_dump.py call.pcap 10.0.0.2:5004 call.dump
    tools/pcap_to_dump.py call.pcap 5004 call.raw --raw ilbc

Its jobs, each in a module beside this one: capture_reading reads the UDP
datagrams to the port from a pcap or pcapng file as a stream; rtp_streams
finds the RTP streams and those that make the call; rtp_numbering tells
which numbering a packet belongs to, rtp_placing where its clocks put it,
rtp_timeline the pauses, holds and losses between, and rtp_bound keeps the
call within what its arrival times span; dump_writing writes the dump, whole
or not at all. A pause after the last packet sent leaves nothing in the
capture to measure, so it cannot reach the dump. Standard library only.
"""

import argparse
import collections
import contextlib
import ipaddress
import os
import sys

from capture_reading import Capture, Refused, counted
from dump_writing import (ILBC_20MS_FRAME_BYTES, ILBC_FRAME_BYTES, ILBC_FRAME_SECONDS, MAX_PAYLOAD, CountGroups,
                          RawG722, RawIlbc, Target)
from rtp_streams import (NOT_A_STREAM, STATIC_NAMES, UNCONVERTED_TYPES, SeveralAddresses, choose_call,
                         endpoint_text, is_rtcp, parse_rtp, payload_type_text, streams_of)
from rtp_placing import CLOCK_RATES
from rtp_timeline import STATIC_CLOCK, Lost, Timeline

MAX_WARNINGS = 20
MAX_LONE_LISTED = 5  # lone datagrams that look like RTP are listed up to this many, then counted
MAX_TURNS_LISTED = 6  # a stream's turns are listed up to this many, then counted
MAX_SIZES_LISTED = 6  # payload sizes are listed up to this many, then given as a range
G722 = 9
STATIC_KEYWORDS = {3: "gsm", 4: "g723", 9: "g722", 18: "g729"}  # static payload types and the keyword converting them
RAW_KEYWORDS = ("g722", "ilbc")
TELEPHONE_EVENTS = 101  # the dynamic type most senders give RFC 4733 telephone events


def warn(text):
    """Prints a warning; returns 1, the exit status of a run it ends."""
    print("pcap_to_dump: " + text, file=sys.stderr)
    return 1


class Warnings:
    """Warnings about single packets, the first MAX_WARNINGS of them printed."""

    count = 0

    def __call__(self, text):
        self.count += 1
        if self.count <= MAX_WARNINGS:
            warn(text)

    def close(self):
        if self.count > MAX_WARNINGS:
            warn("%d more warnings like these" % (self.count - MAX_WARNINGS))


def same_file(a, b):
    """Whether two paths name one file, through links too."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def destination(text):
    """(address or None, port) of PORT, ADDRESS:PORT or [ADDRESS]:PORT."""
    address, port = None, text
    if text.startswith("["):
        address, _, port = text[1:].partition("]:")
    elif text.count(":") == 1:
        address, port = text.split(":")
    try:
        port = int(port)
        if address is not None:
            address = str(ipaddress.ip_address(address))
    except ValueError:
        raise argparse.ArgumentTypeError("not PORT, ADDRESS:PORT or [ADDRESS]:PORT: %s" % text)
    if not 0 <= port <= 0xFFFF:
        raise argparse.ArgumentTypeError("no UDP port: %d" % port)
    return address, port


def ssrc_values(text):
    """The SSRCs an --ssrc value may name: hex, with or without 0x, or decimal (both, where it reads as both)."""
    values = set()
    for base in (16, 10):
        with contextlib.suppress(ValueError):
            values.add(int(text, base))
    if not (values := sorted(v for v in values if 0 <= v <= 0xFFFFFFFF)):
        raise argparse.ArgumentTypeError("not an SSRC (hex, with or without 0x, or decimal): %s" % text)
    return values


def several_addresses(port, by_address):
    lines = ["RTP streams reach port %d at %d addresses (both ends of a call may use one port "
             "number); give ADDRESS:PORT to pick one:" % (port, len(by_address))]
    for address, streams in sorted(by_address.items()):
        lines.append("  %s:" % endpoint_text((address, port)))
        for s in streams:
            lines.append("    SSRC 0x%08x from %s, %s, %s" % (
                s.ssrc, endpoint_text(s.source), payload_type_text(s.payload_type), counted(len(s.packets), "packet")))
    return "\n".join(lines)


def receiving_addresses(capture, port):
    """The addresses at which streams reach the port, read anew without the address filter."""
    streams = streams_of([p for p in map(parse_rtp, capture.datagrams(port)) if p is not None])
    return sorted({s.destination[0] for s in streams if s.in_sequence()},
                  key=lambda a: (":" in a, ipaddress.ip_address(a)))  # IPv4 first


def listed_streams(streams):
    """The streams to name, in their order: all but the lone datagrams that
    look like RTP after the first MAX_LONE_LISTED; and how many datagrams
    those not named hold."""
    unlisted = set([s for s in streams if s.why_left_out == NOT_A_STREAM][MAX_LONE_LISTED:])
    return [s for s in streams if s not in unlisted], sum(len(s.packets) for s in unlisted)


def nothing_found(args, capture, streams, port, address):
    wanted = "RTP stream"
    if args.payload_type is not None:
        wanted += " of payload type %d" % args.payload_type
    if args.ssrc is not None:
        wanted += " with SSRC %s" % " or ".join("0x%08x" % x for x in args.ssrc)
    where = endpoint_text((address, port)) if address else "UDP port %d" % port
    why = []
    if capture.cut:
        why.append("%d packets were cut short by the capture's snapshot length; capture with tcpdump -s 0" % capture.cut)
    elif streams:
        listed, unlisted = listed_streams(streams)
        why.append("seen there: %s%s" % ("; ".join(
            "SSRC 0x%08x %s, %s: %s" % (s.ssrc, payload_type_text(s.payload_type),
                                        counted(len(s.packets), "packet"), s.why_left_out or "kept")
            for s in listed), "; %s" % counted(unlisted, "more lone datagram") if unlisted else ""))
    if address and not capture.cut and (elsewhere := receiving_addresses(capture, port)):
        why.append("streams reach port %d at %s" % (port, ", ".join(elsewhere)))
    if not why:
        why.append("UDP ports seen: %s" % ", ".join(str(p) for p, _ in capture.ports.most_common(10))
                   if capture.ports else "no UDP packets seen")
    return "no %s to %s in %s (%s)" % (wanted, where, args.capture, "; ".join(why))


def payload_sizes(streams, payload_type):
    """The sizes the payloads of the call's payload type have, smallest first."""
    return sorted({len(p.payload) for s in streams for p in s.packets if p.pt == payload_type})


def raw_keyword(args, payload_type, streams):
    """The keyword whose plain codec bytes the dump holds, None for a
    payload dump; raises ValueError with the reason where no keyword reads
    the stream's payloads so."""
    asked = args.raw
    if asked is None:
        return "g722" if payload_type == G722 else None
    # --raw alone reads payload type 9 as G.722.
    wanted = asked or ("g722" if payload_type == G722 else None)
    own = STATIC_KEYWORDS.get(payload_type)
    if payload_type in UNCONVERTED_TYPES or own is not None and wanted != own:
        what = "payload type %d is %s" % (payload_type, STATIC_NAMES[payload_type])
        if own is None:
            raise ValueError("%s, which no keyword of voipconv converts" % what)
        if own in RAW_KEYWORDS:
            raise ValueError("%s, which \"%s\" converts: give --raw %s, or no --raw" % (what, own, own))
        raise ValueError("%s, which \"%s\" converts from a payload dump: leave out --raw" % (what, own))
    if wanted == "g722":
        return "g722"
    sizes = payload_sizes(streams, payload_type)
    whole = all(n % ILBC_FRAME_BYTES == 0 for n in sizes)
    if not whole and all(n % ILBC_20MS_FRAME_BYTES == 0 for n in sizes):
        raise ValueError("its payloads hold %s bytes: iLBC frames of 20 ms (38 bytes), which \"ilbc\" "
                         "does not read; it reads 30 ms frames of 50 bytes" % sizes_text(sizes))
    if asked == "" and not whole:
        raise ValueError("--raw without g722 or ilbc: payload type %d is not G.722, and its payloads "
                         "are not whole 50-byte iLBC frames" % payload_type)
    if not any(n and n % ILBC_FRAME_BYTES == 0 for n in sizes):
        raise ValueError("its payloads hold %s bytes, none of them whole 30 ms iLBC frames of 50 bytes, "
                         "which \"ilbc\" reads" % sizes_text(sizes))
    return "ilbc"


def sizes_text(sizes):
    """Payload sizes, smallest first, as a reader takes them in: a few listed, many as a range."""
    return "%d to %d" % (sizes[0], sizes[-1]) if len(sizes) > MAX_SIZES_LISTED else "/".join(str(n) for n in sizes)


def convert_command(keyword, dump, payload_type):
    """The voipconv command that converts the dump, where the keyword is known."""
    keyword = keyword or STATIC_KEYWORDS.get(payload_type)
    if keyword is None:
        return None
    voipconv = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "frontend", "voipconv")
    voipconv = os.path.relpath(voipconv) if os.path.exists(voipconv) else "voipconv"
    pcm = os.path.splitext(dump)[0] + ".pcm"
    return " ".join([voipconv, keyword, dump, pcm] + (["64000"] if keyword == "g722" else []))


def raw_option(argv):
    """The arguments with --raw's keyword joined to it where one follows,
    so that --raw without one can stand before the capture's name too."""
    out = list(argv)
    for i, a in enumerate(argv):
        if a == "--":
            break
        if a == "--raw":
            keyword = argv[i + 1] if i + 1 < len(argv) and argv[i + 1] in RAW_KEYWORDS else ""
            out[i] = "--raw=" + keyword
            if keyword:
                out[i + 1] = None
    return [a for a in out if a is not None]


def main(argv):
    parser = argparse.ArgumentParser(prog="pcap_to_dump.py", description="Writes the RTP call sent to one UDP port "
                                     "of a pcap or pcapng capture as a dump for voipconv.")
    parser.add_argument("capture", help="pcap or pcapng file (tcpdump -w)")
    parser.add_argument("port", type=destination, metavar="PORT",
                        help="UDP destination port of the call: PORT, or ADDRESS:PORT ([ADDRESS]:PORT for IPv6) "
                             "where streams reach that port at more than one address")
    parser.add_argument("dump", help="dump to write (replaced)")
    parser.add_argument("--payload-type", type=int, metavar="PT",
                        help="RTP payload type to keep (default: the one most packets carry)")
    parser.add_argument("--ssrc", type=ssrc_values,
                        help="keep this stream alone: its SSRC as the report gives it (0x1234abcd), in hex without "
                             "0x, or in decimal (default: the streams that make the call)")
    parser.add_argument("--raw", nargs="?", const="", choices=("",) + RAW_KEYWORDS, metavar="g722|ilbc",
                        help="write the payloads back to back, as \"g722\" or \"ilbc\" read them, and a lost "
                             "stretch as codes that keep its time and decode to silence or concealment "
                             "(payload type 9, G.722, always is so)")
    args = parser.parse_args(raw_option(argv))
    address, port = args.port

    if same_file(args.capture, args.dump):
        return warn("%s is the capture %s; give the dump another name" % (args.dump, args.capture))
    try:
        packets, rtcp = [], 0
        with Capture(args.capture) as capture:
            for datagram in capture.datagrams(port, address):
                if (packet := parse_rtp(datagram)) is not None:
                    packets.append(packet)
                elif is_rtcp(datagram):
                    rtcp += 1
    except OSError as e:
        return warn("cannot read %s: %s" % (args.capture, e.strerror))
    except Refused as e:
        return warn("%s %s" % (args.capture, e))

    streams = streams_of(packets)
    try:
        call, payload_type = choose_call(streams, args.payload_type, args.ssrc, address)
    except SeveralAddresses as e:
        return warn(several_addresses(port, e.by_address))
    if not call:
        for text in capture.warnings():
            if "snapshot length" not in text:
                warn(text)
        return warn(nothing_found(args, capture, streams, port, address))
    try:
        keyword = raw_keyword(args, payload_type, call)
    except ValueError as e:
        return warn("%s: %s" % (args.capture, e))

    warnings = Warnings()
    timeline = Timeline(call, payload_type, warnings, keyword)
    try:
        target = Target(args.dump)
    except OSError as e:
        return warn("cannot write %s: %s" % (args.dump, e.strerror))
    writer = {None: CountGroups, "g722": RawG722, "ilbc": RawIlbc}[keyword](target)
    if keyword == "ilbc" and timeline.clock:
        writer.frame_units = ILBC_FRAME_SECONDS * timeline.clock
    try:
        for event in timeline.events():
            if isinstance(event, Lost):
                writer.lost(event.count, event.ts, event.duration)
            else:
                writer.payload(event.packet, event.duration)
        target.commit()
    except BaseException as e:
        target.abort()
        if not isinstance(e, OSError):
            raise
        warnings.close()
        return warn("cannot write %s: %s" % (args.dump, e.strerror))
    warnings.close()
    for text in capture.warnings():
        warn(text)
    report(args, capture, streams, call, payload_type, keyword, timeline, writer, port, rtcp)
    return 0


def report(args, capture, streams, call, payload_type, keyword, timeline, writer, port, rtcp):
    stats = timeline.stats
    form = "payload dump" if keyword is None else "\"%s\" codec bytes back to back" % keyword
    print("%s: %s of %s: %s, %d lost in the network" % (
        args.dump, form, payload_type_text(payload_type), counted(stats["written"], "packet"), stats["network"]))
    if keyword == "g722" and args.raw is None:
        print("  payload type 9 is G.722, which \"g722\" reads as plain codec bytes: written so")
    if timeline.clock not in CLOCK_RATES:
        print("  its clock is %s" % ("no usual RTP rate: the arrival times show %d Hz, at which it is counted"
                                     % timeline.clock if timeline.clock else "not known: no arrival times measure it"))
    if timeline.clock_measured:
        print("  its timestamps run at %d Hz, not at the %d Hz of %s: counted at %d Hz" % (
            timeline.clock, STATIC_CLOCK, payload_type_text(payload_type), timeline.clock))
    for key, thing, text in (("pauses", "lost packet", "fill pauses in which nothing was sent"),
                             ("pauses with others", "lost packet",
                              "fill pauses in which only packets of other payload types were sent"),
                             ("strays", "packet", "out of place, placed by sequence number"),
                             ("renumbered", "packet", "of a wrong sequence number, placed by timestamp"),
                             ("dropped", "packet", "out of place dropped")):
        if stats[key]:
            print("  %s %s" % (counted(stats[key], thing), text))
    for pt, n in sorted(timeline.other_types.items()):
        if pt not in STATIC_KEYWORDS and pt not in UNCONVERTED_TYPES:
            print("  %s of %s%s not written: they take no place in the call's time" % (
                counted(n, "packet"), payload_type_text(pt), " (telephone events)" if pt == TELEPHONE_EVENTS else ""))
    # Another codec, in the call's streams or beside them: the call changed codec, or music played.
    changed = collections.Counter(p.pt for s in streams if s.in_sequence() for p in s.packets
                                  if p.pt != payload_type and (p.pt in STATIC_KEYWORDS or p.pt in UNCONVERTED_TYPES))
    for pt, count in sorted(changed.items()):
        print("  %s of %s, which %s, not written: to write them, give --payload-type %d" % (
            counted(count, "packet"), payload_type_text(pt), "\"%s\" converts" % STATIC_KEYWORDS[pt]
            if pt in STATIC_KEYWORDS else "no keyword of voipconv converts", pt))
    for key, text in (("reordered", "packets put back in order"), ("duplicates", "duplicate packets dropped"),
                      ("restarts", "restarts of the numbering")):
        if stats[key]:
            print("  %d %s" % (stats[key], text))
    if rtcp:
        print("  %s (RTCP) on the port not written" % counted(rtcp, "control datagram"))
    if writer.too_long:
        print("  %d payloads longer than %d bytes written as lost" % (writer.too_long, MAX_PAYLOAD))
    for line in capture.report():
        print("  " + line)
    if writer.unframed:
        print("  %d payloads not of whole 50-byte frames written as empty frames" % writer.unframed)
    origin = min(((s.written or s.span())[0] for s in streams if s.times()), default=None)
    print("streams to port %d:" % port)
    listed, unlisted = listed_streams(sorted(streams, key=lambda s: s.span()[0]))
    for s in listed:
        if s.why_left_out is None:
            after = ", after a pause of %.2f s" % s.pause_before if s.pause_before is not None else ""
            print("  kept: %s%s" % (s.describe(origin), after))
            if len(s.turns) > 1:
                print("    in %d turns%s" % (len(s.turns), "" if len(s.turns) > MAX_TURNS_LISTED else ": " + ", ".join(
                    ("%.2f to %.2f s" if origin is not None else "packets %d to %d")
                    % ((max(0.0, a - origin), b - origin) if origin is not None else (a, b)) for a, b in s.turns)))
            if s.cut:
                print("    but %s sent while SSRC 0x%08x, which has more packets, sent: left out"
                      % (counted(s.cut, "packet"), s.cut_for))
        else:
            print("  left out: %s: %s" % (s.describe(origin), s.why_left_out))
    if unlisted:
        print("  left out: %s that look like RTP: not streams" % counted(unlisted, "more lone datagram"))
    sizes = payload_sizes(call, payload_type)
    if keyword is None and payload_type not in STATIC_KEYWORDS and all(n % ILBC_FRAME_BYTES == 0 for n in sizes):
        print("every payload is whole 50-byte frames, as iLBC's are: for \"ilbc\", write the call with --raw ilbc")
    if command := convert_command(keyword, args.dump, payload_type):
        print("convert with: %s" % command)


if __name__ == "__main__":
    status = main(sys.argv[1:])
    for stream in (sys.stdout, sys.stderr):
        stream.flush()
    os._exit(status)  # the dump is written: a long call's objects need not be freed one by one
