#!/usr/bin/env python3
"""Designs the LSP quantiser tables of the float library and writes them as
primitives/float/lsp_tables_designed.cpp.

Run from the top of the tree:  python3 tools/float/design_lsp_tables.py

Only the layout and a few values of these tables are fixed: the first row of
each codebook, the first coefficients of the two predictors, the first sums
and reciprocals, and the reciprocals of the comfort-noise sums (typed in
tables.cpp). Everything else is designed here:

* MA predictors: four past residual vectors per mode with decaying weights;
  1 minus their sum is the per-coefficient gain of the current residual.
  Mode 0 (shared by speech and comfort noise) predicts strongly; the speech
  mode 1 reacts faster (a larger first weight, a short tail).
* Codebooks: trained on recorded speech (pocketsphinx-testdata, decimated to
  8 kHz). Each 10 ms frame gives an order-10 LPC filter and its LSF; the
  open-loop residual of the mode-0 predictor is the training target of the
  first stage (k-means, 128 rows); what the first stage leaves is the target
  of the second stage, whose low (0..4) and high (5..9) halves are trained
  apart (k-means, 32 rows each, targets clipped to +-0.3). Row 0 of both
  codebooks is kept as fixed. Three closed-loop rounds follow: the speech is
  quantised with the current tables and both predictors, as the encoder
  will, and the stages are retrained on the targets it met.
  First-stage rows are ascending inside (0.005, 3.135) with at least the
  stabiliser's gap of 0.0392 between neighbours.

Standard library only; the output is deterministic.
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tablegen  # noqa: E402
from tablegen import nearest  # noqa: E402

ORDER = 10
CB2_LIMIT = 0.3
CLOSED_LOOP_ROUNDS = 3

# --- fixed values -----------------------------------------------------------

CB1_ROW0 = [0.1814, 0.2647, 0.458, 1.1077, 1.4813, 1.7022, 2.1953, 2.3405, 2.5867, 2.6636]
CB2_ROW0 = [-0.0532, -0.0995, -0.0906, 0.1261, -0.0633, 0.0711, -0.1467, 0.1012, 0.0106, 0.047]
NOISE_SUM_INV = [
    [4.20178795, 3.87902498, 3.99353004, 3.9510479, 4.03235006, 3.86559606, 3.87902498,
     3.76500702, 3.62315702, 3.80797791],
    [3.11639285, 2.64198899, 2.55329919, 2.75020099, 2.86239648, 2.80774951, 2.9434433,
     2.89686346, 2.7665484, 2.86234641],
]

# --- predictors -----------------------------------------------------------------


def predictor(first, gains, tail):
    """Four weight vectors: `first` for the newest residual, then the rest of
    1 - gain spread over the older three in the ratio `tail`."""
    p = [[0.0] * ORDER for _ in range(4)]
    for i in range(ORDER):
        rest = 1.0 - gains[i] - first[i]
        p[0][i] = first[i]
        p[1][i] = round(rest * tail[0] / sum(tail), 5)
        p[2][i] = round(rest * tail[1] / sum(tail), 5)
        # The oldest weight closes the sum exactly at 7 decimals.
        p[3][i] = round(1.0 - gains[i] - p[0][i] - p[1][i] - p[2][i], 7)
    return p


def design_predictors():
    # Mode 0: 1 - sum is 0.2379833 and 0.2577898 for the first two
    # coefficients, and elsewhere the inverse of the printed noise reciprocal.
    gain0 = [0.2379833, 0.2577898] + [round(1.0 / v, 7) for v in NOISE_SUM_INV[0][2:]]
    first0 = [0.257, 0.278, 0.28, 0.279, 0.276, 0.272, 0.268, 0.264, 0.26, 0.255]
    p0 = predictor(first0, gain0, [5, 4, 3])
    # Comfort-noise mode 1.
    gain_n1 = [round(1.0 / v, 7) for v in NOISE_SUM_INV[1]]
    first_n1 = [0.2486, 0.263, 0.26796, 0.266, 0.262, 0.258, 0.254, 0.25, 0.246, 0.242]
    pn1 = predictor(first_n1, gain_n1, [4, 3, 2])
    # Speech mode 1: a faster predictor for changing spectra.
    gain1 = [0.452, 0.428, 0.415, 0.421, 0.433, 0.439, 0.447, 0.455, 0.462, 0.47]
    first1 = [0.392, 0.41, 0.418, 0.414, 0.405, 0.4, 0.394, 0.388, 0.382, 0.376]
    p1 = predictor(first1, gain1, [5, 3, 1])

    speech_sum = [[round(g, 4) for g in gain0], [round(g, 4) for g in gain1]]
    noise_sum = [gain0, gain_n1]
    return [p0, p1], speech_sum, [p0, pn1], noise_sum


# --- speech and LPC analysis ------------------------------------------------------


def read_speech():
    return tablegen.sphinx_speech("sentences") + tablegen.sphinx_speech("librivox")


def decimate(x):
    """16 kHz -> 8 kHz through a 63-tap windowed-sinc low-pass at 3.6 kHz."""
    taps = 63
    mid = taps // 2
    fc = 3600.0 / 16000.0
    h = []
    for n in range(taps):
        m = n - mid
        s = 2 * fc if m == 0 else math.sin(2 * math.pi * fc * m) / (math.pi * m)
        h.append(s * (0.54 - 0.46 * math.cos(2 * math.pi * n / (taps - 1))))
    out = []
    for i in range(0, len(x) - taps, 2):
        out.append(sum(h[k] * x[i + k] for k in range(taps)))
    return out


def analyse(x):
    """LSF vectors of 10 ms frames, 240-sample Hamming windows."""
    win = tablegen.hamming(240)
    lagwin = tablegen.lag_window(ORDER, 8000)
    vectors = []
    for start in range(0, len(x) - 240, 80):
        s = [x[start + n] * win[n] for n in range(240)]
        r = tablegen.autocorr(s, ORDER)
        if r[0] < 240 * 100.0:  # near silence adds nothing to the spectra
            continue
        r[0] *= 1.0001
        r = [r[k] * lagwin[k] for k in range(ORDER + 1)]
        a = tablegen.levinson(r, ORDER)
        if a is None:
            continue
        a = tablegen.bandwidth_expand(a, 0.994)
        lsf = tablegen.lpc_to_lsf(a, 400, 30)
        if lsf is not None:
            vectors.append(lsf)
        else:
            vectors.append(None)
    return vectors


# --- training --------------------------------------------------------------------------


def residuals(tracks, p, gain):
    """Open-loop residuals of the mode-0 predictor, track by track."""
    mean = [math.pi * (k + 1) / 11 for k in range(ORDER)]
    out = []
    for track in tracks:
        mem = [mean[:] for _ in range(4)]
        for lsf in track:
            if lsf is None:
                mem = [mean[:] for _ in range(4)]
                continue
            r = [(lsf[i] - sum(mem[j][i] * p[j][i] for j in range(4))) / gain[i]
                 for i in range(ORDER)]
            out.append(r)
            mem = [r] + mem[:3]
    return out


def kmeans(data, k, fixed0, rng, iterations=20, init=None):
    """Row 0 fixed; the others start from `init` or from rows drawn by rng,
    which also reseeds an empty cell."""
    if init is None:
        cents = [fixed0[:]] + [list(v) for v in rng.sample(data, k - 1)]
    else:
        cents = [fixed0[:]] + [list(v) for v in init[1:]]
    cents, _ = tablegen.kmeans(data, cents, iterations, fixed={0}, reseed=lambda c, far: list(rng.choice(data)))
    return cents


def order_row(row):
    row = sorted(row)
    row[0] = max(row[0], 0.02)
    for i in range(1, ORDER):
        row[i] = max(row[i], row[i - 1] + 0.0392)
    if row[-1] > 3.1:
        row[-1] = 3.1
        for i in range(ORDER - 2, -1, -1):
            row[i] = min(row[i], row[i + 1] - 0.0392)
    return row


def spread(x, gap):
    x = x[:]
    for i in range(1, ORDER):
        d = (x[i - 1] - x[i] + gap) * 0.5
        if d > 0:
            x[i - 1] -= d
            x[i] += d
    return x


def closed_loop(tracks, cb1, cb2, pred, ssum):
    """Quantises the tracks as the encoder will: for each mode the nearest
    first-stage row, then the nearest row for each half of what is left; the
    mode with the smaller LSF error wins and its residual enters the memory.
    Returns the chosen targets and the RMS LSF error in Hz."""
    mean = [math.pi * (k + 1) / 11 for k in range(ORDER)]
    targets, sq, frames = [], 0.0, 0
    for track in tracks:
        mem = [mean[:] for _ in range(4)]
        for lsf in track:
            if lsf is None:
                mem = [mean[:] for _ in range(4)]
                continue
            best = None
            for m in range(2):
                p, g = pred[m], ssum[m]
                t = [(lsf[i] - sum(mem[j][i] * p[j][i] for j in range(4))) / g[i]
                     for i in range(ORDER)]
                l1 = nearest(t, cb1)
                e = [t[i] - cb1[l1][i] for i in range(ORDER)]
                l2 = min(range(32), key=lambda c: sum((e[i] - cb2[c][i]) ** 2 for i in range(5)))
                l3 = min(range(32), key=lambda c: sum((e[i] - cb2[c][i]) ** 2
                                                      for i in range(5, ORDER)))
                r = [cb1[l1][i] + cb2[l2 if i < 5 else l3][i] for i in range(ORDER)]
                r = spread(spread(r, 0.0012), 0.0006)
                q = [r[i] * g[i] + sum(mem[j][i] * p[j][i] for j in range(4))
                     for i in range(ORDER)]
                err = sum((q[i] - lsf[i]) ** 2 for i in range(ORDER))
                if best is None or err < best[0]:
                    best = (err, t, r)
            targets.append(best[1])
            sq += best[0]
            frames += 1
            mem = [best[2]] + mem[:3]
    rms_hz = math.sqrt(sq / max(1, frames) / ORDER) * 8000 / (2 * math.pi)
    return targets, rms_hz


def train_second_stage(targets, cb1, rng, init=None):
    left = []
    for v in targets:
        c = cb1[nearest(v, cb1)]
        # Rare frames far from every first-stage row would pull whole rows of
        # the second stage out to large corrections; their targets are clipped.
        left.append([max(-CB2_LIMIT, min(CB2_LIMIT, v[t] - c[t])) for t in range(ORDER)])
    lo = kmeans([v[:5] for v in left], 32, CB2_ROW0[:5], rng,
                init=None if init is None else [r[:5] for r in init])
    hi = kmeans([v[5:] for v in left], 32, CB2_ROW0[5:], rng,
                init=None if init is None else [r[5:] for r in init])
    return [CB2_ROW0] + [lo[k] + hi[k] for k in range(1, 32)]


# --- output ---------------------------------------------------------------------------------


def fmt(v, digits):
    s = ("%." + str(digits) + "f") % v
    if "." in s:
        s = s.rstrip("0")
        if s.endswith("."):
            s += "0"
    if s in ("-0.0",):
        s = "0.0"
    return s + "f"


def rows_text(rows, digits, indent="    "):
    return "\n".join(indent + tablegen.braced(row, lambda v: fmt(v, digits)) + "," for row in rows)


def main():
    rng = random.Random(729)
    pred, ssum, npred, nsum = design_predictors()

    tracks = []
    for block in read_speech():
        tracks.append(analyse(decimate(block)))
    res = residuals(tracks, pred[0], ssum[0])
    sys.stderr.write("training vectors: %d\n" % len(res))

    cb1 = kmeans(res, 128, CB1_ROW0, rng)
    cb1 = [CB1_ROW0] + [order_row(r) for r in cb1[1:]]
    cb2 = train_second_stage(res, cb1, rng)
    # Closed-loop refinement: the targets the quantiser really meets depend on
    # the quantised memory and on the mode it picks.
    for rnd in range(CLOSED_LOOP_ROUNDS):
        targets, rms = closed_loop(tracks, cb1, cb2, pred, ssum)
        sys.stderr.write("round %d: RMS LSF error %.1f Hz\n" % (rnd, rms))
        cb1 = kmeans(targets, 128, CB1_ROW0, rng, iterations=8, init=cb1)
        cb1 = [CB1_ROW0] + [order_row(r) for r in cb1[1:]]
        cb2 = train_second_stage(targets, cb1, rng, init=cb2)
    _, rms = closed_loop(tracks, cb1, cb2, pred, ssum)
    sys.stderr.write("final: RMS LSF error %.1f Hz\n" % rms)

    inv = [[1.0 / s for s in row] for row in ssum]

    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = os.path.join(root, "primitives", "float", "lsp_tables_designed.cpp")
    with open(out, "w") as f:
        f.write("// Generated by tools/float/design_lsp_tables.py; do not edit.\n")
        f.write("// Run again from the top of the tree: python3 tools/float/design_lsp_tables.py\n")
        f.write("// Codebooks trained on recorded speech; see the generator for the design.\n")
        f.write('#include "primitives/float/tables.h"\n\n')
        f.write("const float LSP_CB1[128][12] = {\n")
        f.write(rows_text([r + [0.0, 0.0] for r in cb1], 4))
        f.write("\n};\n\n")
        f.write("const float LSP_CB2[32][10] = {\n")
        f.write(rows_text(cb2, 4))
        f.write("\n};\n\n")
        f.write("const float LSP_MA_PRED[2][4][10] = {\n")
        for m in range(2):
            f.write("    {\n" + rows_text(pred[m], 7, "        ") + "\n    },\n")
        f.write("};\n\n")
        f.write("const float LSP_MA_SUM[2][10] = {\n" + rows_text(ssum, 4) + "\n};\n\n")
        f.write("const float LSP_MA_SUM_INV[2][10] = {\n" + rows_text(inv, 7) + "\n};\n\n")
        f.write("const float LSP_NOISE_PRED[2][4][10] = {\n")
        for m in range(2):
            f.write("    {\n" + rows_text(npred[m], 7, "        ") + "\n    },\n")
        f.write("};\n\n")
        f.write("const float LSP_NOISE_SUM[2][10] = {\n" + rows_text(nsum, 7) + "\n};\n")
    sys.stderr.write("wrote %s\n" % out)


if __name__ == "__main__":
    main()
