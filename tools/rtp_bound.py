"""The bound on a call's length. Standard library only.

Whatever placed the packets, the call written never lasts longer than the
arrival times of its packets in place span, by more than what a network can
hold back at the call's start and a sender's clock can drift, counted as the
converter will count the dump: a static payload type's frames at their own
length, so that no measured clock carries the call past it. Packets placed
by other clocks do not widen the span, and a step of the capture's clock
counts as the timestamps show it. Where the call would last longer, the
lost packets of the stretches the arrival times bear out least are taken
out, until it does not."""

# How much longer a call may last than the arrival times of its packets
# span: this, and this share of the span.
BORNE_SECONDS = 5.0
BORNE_SHARE = 0.01
# An arrival time further on than the timestamps show by more than this is
# a step of the capture's clock.
CLOCK_STEP_SECONDS = 3600.0


def bear_out(timeline, gaps):
    """Takes lost packets out of `gaps` (the timeline's, by segment and
    packet index) where the call would last too long, with one warning."""
    if timeline.pace is None:
        return
    written = span = 0.0
    last = None  # (written, arrival time, segment, unwrapped timestamp) of the last packet in place
    unborne, pending, each = {}, [], 0.0  # unborne: key -> (seconds, seconds of each lost packet)
    # Packets in place on the line of a numbering that has one; a run too
    # short for a line bears out nothing, unless nothing else does.
    for k, s in enumerate(timeline.segments):
        for i in range(len(s.kept)):
            gap = gaps.get((k, i))
            if gap is not None:
                written += gap[0] * each
                pending.append(((k, i), gap[0] * each, each))
            if s.stands and s.in_place[i] and s.times[i] is not None:
                excess = float("inf")
                if last is not None:
                    step = s.times[i] - last[1]
                    claimed = (s.unwrapped[i] - last[3]) * timeline.pace if last[2] is s else None
                    if claimed is None:
                        # Across a restart the arrival times bear out no
                        # more than the pause written there.
                        step = max(0.0, min(step, written - last[0]))
                    elif step < 0 or step - claimed > CLOCK_STEP_SECONDS:
                        step = max(0.0, claimed)
                    span += step
                    excess = written - last[0] - step
                for key, held, lasts in pending:
                    unborne[key] = (min(held, excess), lasts)
                pending = []
                last = (written, s.times[i], s, s.unwrapped[i])
            each = timeline.seconds(k, i) or each
            written += each
    for key, held, lasts in pending:
        unborne[key] = (held, lasts)
    allowed = span + BORNE_SECONDS + BORNE_SHARE * span
    if written <= allowed:
        return
    taken_out = 0.0
    for (seconds, lasts), key in sorted(((value, key) for key, value in unborne.items()), reverse=True):
        if written - taken_out <= allowed or seconds <= 0 or not lasts:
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
