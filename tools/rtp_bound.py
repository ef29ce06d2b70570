"""The bound on a call's length. Standard library only.

A call, counted as the converter counts the dump, never lasts longer than
the arrival times of its packets in place (of numberings that stand on their
own) span, by more than a network holds back and a sender's clock drifts; a
step of the capture's clock counts as the timestamps show it (back, where
the records go on in the file while their times go back), a restart as the
pause written. The lost packets they bear out least go first."""

from rtp_placing import SILENT_SECONDS, STRAY_SECONDS

BORNE_SECONDS, BORNE_SHARE = 5.0, 0.01  # how much longer a call may last than its arrival times span


def bear_out(timeline, gaps):
    """Takes lost packets out of `gaps` (the timeline's, by segment and
    packet index) where the call would last too long, with one warning."""
    written = span = each = 0.0
    last = None  # (written, arrival time, segment, unwrapped timestamp, record) of the last packet in place
    unborne, pending = {}, []  # by gap: (seconds not borne out, seconds of each lost packet)
    for k, a, b in timeline.turns:
        s = timeline.segments[k]
        for i, lasts, time in zip(range(a, b), timeline.seconds(k, a, b), s.times[a:b]):
            if (k, i) in gaps:
                written += gaps[k, i][0] * each
                pending.append(((k, i), gaps[k, i][0] * each, each))
            # A packet in place bears out its time, and so does one a stall's burst
            # brought where it arrived no earlier: the network only delays.
            here = s.in_place[i] or s.burst[i] and None not in (time, s.kept[i].time) and time <= s.kept[i].time
            if here and s.stands and time is not None:
                excess = float("inf")
                if last is not None:
                    step = time - last[1]
                    claimed = step if timeline.pace is None else (s.unwrapped[i] - last[3]) * timeline.pace
                    if last[2] is not s:
                        step = min(step, written - last[0])
                    elif step < 0 and s.kept[i].position > last[4] or step - claimed > SILENT_SECONDS + STRAY_SECONDS:
                        step = claimed  # a step of the capture's clock: back as its records show, or on by over an hour
                    step = max(0.0, step)
                    span += step
                    excess = written - last[0] - step
                if pending:
                    unborne.update((key, (min(held, excess), lasting)) for key, held, lasting in pending)
                    pending = []
                last = (written, time, s, s.unwrapped[i], s.kept[i].position)
            each = lasts or each
            written += each
    if last is None:
        return  # no arrival times to bound it by
    unborne.update((key, (held, lasting)) for key, held, lasting in pending)
    allowed, taken_out = span + BORNE_SECONDS + BORNE_SHARE * span, 0.0
    for (seconds, lasts), key in sorted(((value, key) for key, value in unborne.items()), reverse=True):
        if written - taken_out <= allowed or seconds <= 0:
            break
        count, units, duration, network, others = gaps[key]
        left = count - min(count, round(min(seconds, written - taken_out - allowed + lasts / 2) / lasts))
        taken_out += (count - left) * lasts
        gaps[key] = (left, left * (duration or 0), duration, min(network, left), others)
        if left == 0:
            del gaps[key]
    if taken_out:
        timeline.warn("the call would last %.2f s, the arrival times of its packets span %.2f s: %.2f s they do "
                      "not bear out taken out" % (written, span, taken_out))
