#!/usr/bin/env python3
"""Generates codec/isac/tables_designed.cpp: the iSAC tables that are fixed
only by their structure and a few given rows (pitch-gain codebook and CDF,
pitch-lag CDFs and levels, the three lower-band LPC models, the upper-band
LPC CDFs).

The lower-band LPC shape tables (means, KLT bases, index ranges and CDFs)
are trained on the recorded speech of the Debian package
pocketsphinx-testdata by train_lpc.py; models 1 and 2 use its louder and
quieter halves. Model 0, the one the encoder codes with, then takes its
shape means, shape index ranges and its shape and gain CDFs, and the
upper-band LPC CDFs take theirs, from what the encoder itself codes on
recorded speech (encoder_stats.txt, made by encoder_stats.cpp). The
pitch-gain and pitch-lag CDFs blend a smooth prior with histograms of the
same speech (a normalised-correlation pitch estimate, quantised as the
encoder does). Model 0's gain levels are one apart, except below the mean
of its level coefficient, where they reach down to full-scale broadband
input (GAIN_FLOOR0). Everything else is designed from smooth
distributions.

Run from the top of the tree:  python3 tools/isac/gen_tables.py > codec/isac/tables_designed.cpp
"""
import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import encoder_stats  # noqa: E402
import train_lpc  # noqa: E402
from tablegen import value_lines as fmt_list  # noqa: E402

OUT = []


def emit(s=""):
    OUT.append(s)


# ---------------------------------------------------------------------------
# helpers

def cdf_from_weights(weights, min_width=2, total=65535):
    """Integer CDF 0..total whose symbol widths follow `weights`, each at least min_width."""
    n = len(weights)
    if n == 1:
        return [0, total]
    spare = total - min_width * n
    assert spare >= 0
    s = sum(weights)
    acc = 0.0
    cdf = [0]
    for i, w in enumerate(weights):
        acc += w
        cdf.append(round(acc / s * spare) + min_width * (i + 1))
    cdf[-1] = total
    for i in range(n):
        assert cdf[i + 1] - cdf[i] >= min_width, (i, cdf)
    return cdf


def cdf_from_widths(widths, total=65535):
    cdf = [0]
    for w in widths:
        cdf.append(cdf[-1] + w)
    assert cdf[-1] == total, cdf[-1]
    return cdf


def gauss_weights(n, centre, sigma, floor=0.0):
    return [math.exp(-0.5 * ((i - centre) / sigma) ** 2) + floor for i in range(n)]


def laplace_weights(n, centre, scale, floor=0.0):
    return [math.exp(-abs(i - centre) / scale) + floor for i in range(n)]


def dct_matrix(n):
    """Orthonormal DCT-II, rows are the basis vectors (row k = frequency k)."""
    m = []
    for k in range(n):
        c = math.sqrt(1.0 / n) if k == 0 else math.sqrt(2.0 / n)
        m.append([c * math.cos(math.pi * (t + 0.5) * k / n) for t in range(n)])
    return m


def check_orthonormal(m, n, tol=1e-9):
    for i in range(n):
        for j in range(n):
            d = sum(m[i * n + k] * m[j * n + k] for k in range(n))
            assert abs(d - (1.0 if i == j else 0.0)) < tol, (i, j, d)


def emit_array(ctype, name, vals, dims, per_line, fmt):
    """A two-dimensional `dims` ("[3][108]") gets one brace pair per row, so
    that the initialiser matches the array's shape and compilers don't warn."""
    dims = dims or f"[{len(vals)}]"
    emit(f"const {ctype} {name}{dims} = {{")
    sizes = [int(d) for d in dims.strip("[]").split("][")]
    if len(sizes) == 1:
        emit(fmt_list(vals, per_line, fmt))
    else:
        rows, cols = sizes
        assert len(vals) == rows * cols, (name, len(vals))
        for r in range(rows):
            emit("    {")
            emit(fmt_list(vals[r * cols:(r + 1) * cols], per_line, fmt, " " * 8))
            emit("    },")
    emit("};")
    emit()


def emit_u16(name, vals, dims=None):
    emit_array("std::uint16_t", name, vals, dims, 12, str)


def emit_i16(name, vals, dims=None):
    emit_array("std::int16_t", name, vals, dims, 12, str)


def emit_double(name, vals, dims=None):
    emit_array("double", name, vals, dims, 6, lambda v: repr(float(v)))


# ---------------------------------------------------------------------------
# pitch gains: codebook = sine of the inverse of the three-row transform

T = [[-0.5, -0.5, -0.5, -0.5],
     [0.67082039, 0.2236068, -0.2236068, -0.67082039],
     [0.5, -0.5, -0.5, 0.5],
     [0.2236068, -0.67082039, 0.67082039, -0.2236068]]

gain_tab = [[0] * 144 for _ in range(4)]
for i0 in range(8):
    for i1 in range(6):
        for i2 in range(3):
            idx = i0 * 18 + i1 * 3 + i2
            c = [(i0 - 7) * 0.125, (i1 - 2) * 0.125, (i2 - 1) * 0.125]
            for j in range(4):
                s = sum(T[k][j] * c[k] for k in range(3))
                g = math.floor(4096.0 * math.sin(s) + 0.5)
                gain_tab[j][idx] = max(0, min(1843, g))

GIVEN_GAINS = {0: (843, 1760, 1843, 1843), 1: (1092, 1525, 1843, 1843),
               17: (1843, 1814, 1176, 1007), 18: (814, 1389, 1835, 1843),
               71: (1843, 1098, 424, 249), 126: (0, 27, 484, 430), 143: (1265, 87, 0, 0)}
for idx, row in GIVEN_GAINS.items():
    for j in range(4):
        gain_tab[j][idx] = row[j]

CLASSES = {
    "LO": dict(step=2.0, lim=[(-140, -20), (-9, 9), (0, 0), (-4, 4)], size=128),
    "MID": dict(step=1.0, lim=[(-280, -40), (-17, 17), (0, 0), (-9, 9)], size=256),
    "HI": dict(step=0.5, lim=[(-552, -80), (-34, 32), (0, 0), (-16, 17)], size=512),
}
for _cl in CLASSES.values():
    _cl["counts"] = [b - a + 1 for a, b in _cl["lim"]]

# Pitch statistics of the recorded speech, quantised as the encoder does.
JOINT_HIST, LAG_HIST = train_lpc.pitch_histograms(gain_tab, CLASSES)


def blend(prior, hist, prior_share):
    """Mixes a smooth prior with a (sparse) histogram, both normalised."""
    ps, hs = sum(prior), float(sum(hist))
    if hs == 0:
        return list(prior)
    return [prior_share * p / ps + (1.0 - prior_share) * h / hs for p, h in zip(prior, hist)]


def smooth(hist, width):
    if width <= 0:
        return [float(h) for h in hist]
    n = len(hist)
    out = []
    for i in range(n):
        acc = wsum = 0.0
        for j in range(max(0, i - 3 * width), min(n, i + 3 * width + 1)):
            w = math.exp(-0.5 * ((i - j) / width) ** 2)
            acc += w * hist[j]
            wsum += w
        out.append(acc / wsum)
    return out


# joint-index distribution: a prior favouring high, flat gains (i1 = 2,
# i2 = 1) blended with the trained histogram; the given head and tail stay
head = [0, 2, 4, 6, 64, 901, 903, 905, 16954]
tail_w = 4  # symbols 140..143 get width 2 each
prior = []
for idx in range(8, 140):
    i0, r = divmod(idx, 18)
    i1, i2 = divmod(r, 3)
    w = math.exp(-abs(i1 - 2) * 1.2) * (1.0 if i2 == 1 else 0.08)
    w *= 0.35 + 0.65 * math.exp(-0.5 * ((i0 - 4.5) / 2.0) ** 2)
    prior.append(w)
spare_total = 65535 - 16954 - 2 * tail_w
share = 0.3
while True:
    weights = blend(prior, JOINT_HIST[8:140], share)
    mid = cdf_from_weights(weights, 2, spare_total)
    if max(mid[i + 1] - mid[i] for i in range(len(mid) - 1)) < 16954 - 905:
        break
    share += 0.1  # symbol 7 stays the widest
pitch_gain_cdf = head + [16954 + v for v in mid[1:]]
for _ in range(tail_w):
    pitch_gain_cdf.append(pitch_gain_cdf[-1] + 2)
assert len(pitch_gain_cdf) == 145 and pitch_gain_cdf[-1] == 65535
assert pitch_gain_cdf[-5:] == [65527, 65529, 65531, 65533, 65535]
widths = [pitch_gain_cdf[i + 1] - pitch_gain_cdf[i] for i in range(144)]
assert max(widths) == widths[7]
pitch_gain_cdf_padded = pitch_gain_cdf + [65535] * (255 - 145)

# ---------------------------------------------------------------------------
# pitch lags: three resolution classes

LO_K1_HEAD = [-17.2138507, -15.82678944, -14.07123081]
LO_K3 = [-7.76246496, -5.9208398, -3.94095226, -1.89502305, 0.03724681, 1.93054221,
         3.96443467, 5.91726366, 7.78434291]

lag_tables = {}
for name, cl in CLASSES.items():
    step = cl["step"]
    (a0, b0), (a1, b1), _, (a3, b3) = cl["lim"]
    n0, n1, n3 = b0 - a0 + 1, b1 - a1 + 1, b3 - a3 + 1
    # i0: coefficient c0 = -2 x mean lag; speech centres near 50 samples (160 Hz)
    w0 = []
    for i in range(n0):
        mean_lag = -(i + a0) * step / 2.0
        w0.append(math.exp(-0.5 * ((mean_lag - 50.0) / 22.0) ** 2) + 0.004)
    hist = LAG_HIST[name]
    cdf0 = cdf_from_weights(blend(w0, smooth(hist[0], int(round(3.0 / step))), 0.4), 2)
    cdf0 += [65535] * (cl["size"] - 1 - len(cdf0))
    w1 = laplace_weights(n1, -a1, 1.6 / step)
    cdf1 = cdf_from_weights(blend(w1, smooth(hist[1], int(round(1.0 / step))), 0.4), 2)
    w3 = laplace_weights(n3, -a3, 0.9 / step)
    cdf3 = cdf_from_weights(blend(w3, smooth(hist[3], int(round(1.0 / step))), 0.4), 2)
    # dequantised coefficients: a slightly shrunk uniform grid
    lev1 = [(i + a1) * step * 0.975 for i in range(n1)]
    lev3 = [(i + a3) * step * 0.975 for i in range(n3)]
    if name == "LO":
        lev1[0:3] = LO_K1_HEAD
        lev1[-3:] = [-v for v in reversed(LO_K1_HEAD)]
        lev3 = LO_K3
    assert all(lev1[i] < lev1[i + 1] for i in range(n1 - 1))
    assert all(lev3[i] < lev3[i + 1] for i in range(n3 - 1))
    # every decodable lag must leave the post-filter's 9-tap window inside its history
    lo_lag, hi_lag = 1e9, -1e9
    for c0 in (a0 * step, b0 * step):
        for c1 in (lev1[0], lev1[-1]):
            for c3 in (lev3[0], lev3[-1]):
                for j in range(4):
                    lag = T[0][j] * c0 + T[1][j] * c1 + T[3][j] * c3
                    lo_lag, hi_lag = min(lo_lag, lag), max(hi_lag, lag)
    assert lo_lag > 6.6 and hi_lag < 187.0, (name, lo_lag, hi_lag)
    lag_tables[name] = (cdf0, cdf1, [0, 65535], cdf3, lev1, [0.0], lev3)

# ---------------------------------------------------------------------------
# lower-band LPC models

GAIN_COUNTS0 = [7, 13, 9, 15, 11, 20, 13, 32, 23, 57, 53, 139]
GAIN_QMIN0 = [3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47]
GAIN_BITS0_HEAD = [12.2996, 7.8301, 4.2564, 0.1749, 4.2759, 7.6691, 10.4764]
SHAPE_COUNTS0_HEAD = [1] * 9 + [2, 3, 3, 3, 3, 5, 5, 6, 7]
SHAPE_QMIN0_HEAD = [0] * 9 + [1, 1, 1, 1, 1, 2, 2, 2, 3]


def gain_counts(total):
    c = list(GAIN_COUNTS0)
    k = 0
    while sum(c) != total:
        q = 11 - (k % 4)
        c[q] += 1 if sum(c) < total else -1
        k += 1
    return c


SHAPE_TOTALS = [578, 574, 583]
GAIN_TOTALS = [392, 387, 397]
GIVEN_SHAPE_MEANS = {0: -0.9123, 1: 0.2626, 2: -0.3372}


ENCODER_MEANS, ENCODER_HISTS = encoder_stats.read()


def spread_ranges(mu, sd, total, fixed_counts, fixed_qmin):
    """Index ranges (counts, QMIN) of the 108 shape coefficients: the given
    head, then for each further coefficient about 0 to mean -/+ lam times its
    spread, lam chosen so that the counts add up to `total`."""
    nfix = len(fixed_counts)

    def ranges(lam):
        out = []
        for q in range(nfix, 108):
            lo = min(0, int(round(mu[q] - lam * sd[q])))
            hi = max(0, int(round(mu[q] + lam * sd[q])))
            out.append([lo, hi])
        return out

    want = total - sum(fixed_counts)
    a, b = 0.0, 50.0
    for _ in range(60):
        lam = 0.5 * (a + b)
        if sum(hi - lo + 1 for lo, hi in ranges(lam)) > want:
            b = lam
        else:
            a = lam
    rg = ranges(a)
    # settle the last few levels on the widest coefficients, alternating ends
    k = 0
    order = sorted(range(len(rg)), key=lambda i: -sd[nfix + i])
    while sum(hi - lo + 1 for lo, hi in rg) < want:
        i = order[k % len(order)]
        if (k // len(order)) % 2 == 0:
            rg[i][1] += 1
        else:
            rg[i][0] -= 1
        k += 1
    counts = list(fixed_counts) + [hi - lo + 1 for lo, hi in rg]
    qmin = list(fixed_qmin) + [-lo for lo, hi in rg]
    assert sum(counts) == total
    return counts, qmin


def encoder_shape(total, fixed_counts, fixed_qmin, fixed_cdfs):
    """Model 0's shape index ranges and CDFs from the encoder's coefficient
    histograms: ranges sized by each coefficient's spread (spread_ranges),
    the CDFs the histograms with a Laplacian floor."""
    hists = ENCODER_HISTS["lpc_shape"]
    stats = [encoder_stats.moments(h) for h in hists]
    counts, qmin = spread_ranges([mu for mu, _ in stats], [sd for _, sd in stats], total, fixed_counts,
                                 fixed_qmin)
    cdfs = []
    for q in range(108):
        if q in fixed_cdfs:
            cdfs.append(fixed_cdfs[q])
            continue
        cdfs.append(histogram_cdf(hists[q], counts[q], qmin[q], max(stats[q][1], 0.3)))
    return counts, qmin, cdfs


def histogram_cdf(hist, count, offset, scale, levels=None):
    """CDF of index value + offset from a histogram (with `levels`, of the
    index whose level is nearest the value); a Laplacian floor of a
    thousandth of the mass, about the centre, keeps every index codable."""
    if count == 1:
        return [0, 65535]
    h = encoder_stats.binned(hist, count, offset) if levels is None else binned_to_levels(hist, levels)
    floor = 1e-3 * sum(h) / sum(math.exp(-abs(i - offset) / scale) for i in range(count))
    return cdf_from_weights([v + floor * math.exp(-abs(i - offset) / scale) for i, v in enumerate(h)], 2)


def nearest_level(levels, v):
    """Index of the level nearest v, the lower of two equally near: the
    encoder's quantiser."""
    best = 0
    for i, lv in enumerate(levels):
        if abs(v - lv) < abs(v - levels[best]):
            best = i
    return best


def binned_to_levels(hist, levels):
    out = [0.0] * len(levels)
    for v, c in hist.items():
        out[nearest_level(levels, v)] += c
    return out


# Model 0's last gain coefficient carries the level of the frame (both
# half-bands, all six sub-frames). Its count (139) and offset (47) leave 47
# levels for frames louder than the mean, which at unit steps reach 47 below
# it; full-scale broadband input wants about 80 below at the lowest target
# SNR, and its redundant and lower-rate payloads about 93. Below the mean
# its levels are therefore spread evenly down to this floor, a step of 2.23
# (1.2 dB on the low and 1.6 dB on the high half-band's gains, which the
# spectrum follows, so the level decoded stays); above it they stay one
# apart, where quiet speech needs them.
GAIN_FLOOR0 = {11: -105.0}


def gain_levels0(q, count, offset):
    floor = GAIN_FLOOR0.get(q, -offset)
    return [floor * (offset - i) / offset if i < offset else float(i - offset) for i in range(count)]


def trained_shape(coded, total, fixed_counts, fixed_qmin):
    """Index ranges (counts, QMIN) sized by each coefficient's spread so that
    the counts add up to `total`, and CDFs from the histograms."""
    n = len(coded)
    mu = [sum(c[q] for c in coded) / n for q in range(108)]
    sd = [math.sqrt(sum((c[q] - mu[q]) ** 2 for c in coded) / n) for q in range(108)]
    counts, qmin = spread_ranges(mu, sd, total, fixed_counts, fixed_qmin)
    cdfs = []
    for q in range(108):
        c = counts[q]
        if c == 1:
            cdfs.append([0, 65535])
            continue
        hist = [0.0] * c
        for v in coded:
            i = int(math.floor(v[q] + 0.499999999999)) + qmin[q]
            hist[max(0, min(c - 1, i))] += 1.0
        # a Laplacian floor keeps every index codable and the tails smooth
        scale = max(sd[q], 0.3)
        w = [h + 2.0 * math.exp(-abs(i - qmin[q]) / scale) for i, h in enumerate(hist)]
        cdfs.append(cdf_from_weights(w, 2))
    return counts, qmin, cdfs


ALL_FRAMES = train_lpc.frames()
_median = sorted(e for e, _ in ALL_FRAMES)[len(ALL_FRAMES) // 2]
FRAME_SETS = [ALL_FRAMES,
              [f for f in ALL_FRAMES if f[0] >= _median],
              [f for f in ALL_FRAMES if f[0] < _median]]

models = []
for m in range(3):
    means, t1_rows, t2_rows, coded = train_lpc.train(
        FRAME_SETS[m], GIVEN_SHAPE_MEANS if m == 0 else {})
    if m == 0:
        sc, sq, shape_cdfs = encoder_shape(SHAPE_TOTALS[0], SHAPE_COUNTS0_HEAD, SHAPE_QMIN0_HEAD,
                                           {9: [0, 4, 65535]})
    else:
        sc, sq, shape_cdfs = trained_shape(coded, SHAPE_TOTALS[m], [], [])
    gc = list(GAIN_COUNTS0) if m == 0 else gain_counts(GAIN_TOTALS[m])
    assert sum(sc) == SHAPE_TOTALS[m] and sum(gc) == GAIN_TOTALS[m]
    gq = list(GAIN_QMIN0) if m == 0 else [(c - 1) // 2 for c in gc]
    gain_cdfs = []
    for q, c in enumerate(gc):
        if m == 0 and q == 0:
            w = [round(65536.0 * 2.0 ** -b) for b in GAIN_BITS0_HEAD]
            w[3] += 65535 - sum(w)
            gain_cdfs.append(cdf_from_widths(w))
            continue
        if m == 0:
            gain_cdfs.append(histogram_cdf(ENCODER_HISTS["lpc_gain"][q], c, gq[q], 0.5 + 0.06 * c,
                                           gain_levels0(q, c, gq[q])))
            continue
        gain_cdfs.append(cdf_from_weights(laplace_weights(c, gq[q], 0.5 + 0.06 * c), 2))
    shape_levels = []
    for q, c in enumerate(sc):
        shape_levels += [float(i - sq[q]) for i in range(c)]
    gain_levels = []
    for q, c in enumerate(gc):
        gain_levels += gain_levels0(q, c, gq[q]) if m == 0 else [float(i - gq[q]) for i in range(c)]
    # KLT matrices
    ang = [None, 0.71, 0.58][m]
    if m == 0:
        t1g = [-0.797428, 0.603414, 0.603414, 0.797428]
    else:
        t1g = [-math.cos(ang), math.sin(ang), math.sin(ang), math.cos(ang)]
    d6 = dct_matrix(6)
    t1s = [t1_rows[i][j] for i in range(18) for j in range(18)]
    t2s = [t2_rows[t][s] for t in range(6) for s in range(6)]
    # log-gains vary slowly across sub-frames: a DCT basis, strongest last
    t2g = [d6[5 - t][s] for t in range(6) for s in range(6)]
    for mat, n in ((t1g, 2), (t1s, 18), (t2g, 6), (t2s, 6)):
        check_orthonormal(mat, n, 1e-5 if n == 2 else 1e-12)
    gm = []
    for s in range(6):
        gm += [-6.87 + 0.012 * math.sin(s + m) - 0.05 * m, -5.36 + 0.015 * math.cos(s + m) - 0.04 * m]
    smeans = ENCODER_MEANS["lpc_shape_means"] if m == 0 else [means[i] for s in range(6) for i in range(18)]
    models.append(dict(sc=sc, gc=gc, sq=sq, gq=gq, shape_cdfs=shape_cdfs, gain_cdfs=gain_cdfs,
                       shape_levels=shape_levels, gain_levels=gain_levels, t1g=t1g, t1s=t1s,
                       t2g=t2g, t2s=t2s, gm=gm, sm=smeans))

# ---------------------------------------------------------------------------
# upper-band LPC CDFs

UB12_COUNTS = [13, 15, 19, 27, 19, 24, 32, 48]
UB12_INIT = [6, 7, 9, 13, 9, 12, 16, 24]
UB16_COUNTS = [13, 15, 17, 29, 15, 16, 20, 35, 20, 20, 27, 54, 25, 27, 33, 70]
UB16_INIT = [6, 7, 8, 14, 7, 8, 10, 17, 10, 10, 13, 27, 12, 13, 16, 35]
UBG_COUNTS = [17, 20, 25, 45, 77, 170]
UBG_INIT = [8, 10, 12, 22, 38, 85]
UB12_FIRST = [0, 13, 95, 418, 1687, 6498, 21317, 44200, 59029, 63849, 65147, 65449, 65525, 65535]
UBG_FIRST = [0, 10, 27, 83, 234, 568, 1601, 4683, 16830, 57534, 63437, 64767, 65229, 65408,
             65483, 65514, 65527, 65535]


def ub_cdfs(counts, inits, first, hists):
    """The given first CDF, if any, then the encoder's index histograms."""
    out = [first] if first else []
    for q in range(len(out), len(counts)):
        out.append(histogram_cdf(hists[q], counts[q], 0, counts[q] / 7.0))
    assert len(out[0]) == counts[0] + 1
    return out


ub12 = ub_cdfs(UB12_COUNTS, UB12_INIT, UB12_FIRST, ENCODER_HISTS["upper12_lar"])
ub16 = ub_cdfs(UB16_COUNTS, UB16_INIT, None, ENCODER_HISTS["upper16_lar"])
ubg = ub_cdfs(UBG_COUNTS, UBG_INIT, UBG_FIRST, ENCODER_HISTS["upper_gain"])

# ---------------------------------------------------------------------------
# output

emit("// Generated by tools/isac/gen_tables.py; do not edit.")
emit("// Regenerate from the top of the tree with:")
emit("//   python3 tools/isac/gen_tables.py > codec/isac/tables_designed.cpp")
emit("// Designed tables: the given rows are kept exactly, the rest follows the")
emit("// stated sizes. The lower-band LPC shape tables are trained on the speech of")
emit("// pocketsphinx-testdata (tools/isac/train_lpc.py), model 0's means, ranges and")
emit("// CDFs and the upper-band CDFs on what the encoder codes on recorded speech")
emit("// (tools/isac/encoder_stats.txt), the pitch CDFs blend smooth priors with")
emit("// histograms of that speech, and the other distributions are smooth")
emit("// speech-like shapes (see the generator).")
emit('#include "codec/isac/tables.h"')
emit()
emit_u16("ISAC_PITCH_GAIN_CDF", pitch_gain_cdf_padded)
emit("const std::int16_t ISAC_PITCH_GAIN_TABLES_Q12[4][144] = {")
for j in range(4):
    emit("  {")
    emit(fmt_list(gain_tab[j], 12, str))
    emit("  },")
emit("};")
emit()
for name, (c0, c1, c2, c3, l1, l2, l3) in lag_tables.items():
    emit_u16(f"ISAC_PITCH_LAG_CDF_{name}_0", c0)
    emit_u16(f"ISAC_PITCH_LAG_CDF_{name}_1", c1)
    emit_u16(f"ISAC_PITCH_LAG_CDF_{name}_2", c2)
    emit_u16(f"ISAC_PITCH_LAG_CDF_{name}_3", c3)
    emit_double(f"ISAC_PITCH_LAG_LEVELS_{name}_1", l1)
    emit_double(f"ISAC_PITCH_LAG_LEVELS_{name}_2", l2)
    emit_double(f"ISAC_PITCH_LAG_LEVELS_{name}_3", l3)

shape_data, shape_start, gain_data, gain_start = [], [], [], []
for mdl in models:
    for c in mdl["shape_cdfs"]:
        shape_start.append(len(shape_data))
        shape_data += c
    for c in mdl["gain_cdfs"]:
        gain_start.append(len(gain_data))
        gain_data += c
emit_u16("ISAC_LPC_SHAPE_CDF_DATA", shape_data)
emit_u16("ISAC_LPC_SHAPE_CDF_START", shape_start, "[3][108]")
emit_u16("ISAC_LPC_GAIN_CDF_DATA", gain_data)
emit_u16("ISAC_LPC_GAIN_CDF_START", gain_start, "[3][12]")
emit_u16("ISAC_LPC_SHAPE_INIT", sum((m["sq"] for m in models), []), "[3][108]")
emit_u16("ISAC_LPC_GAIN_INIT", sum((m["gq"] for m in models), []), "[3][12]")
emit_double("ISAC_LPC_SHAPE_LEVELS", sum((m["shape_levels"] for m in models), []))
emit_double("ISAC_LPC_GAIN_LEVELS", sum((m["gain_levels"] for m in models), []))
so, go = [], []
for mdl in models:
    acc = 0
    for c in mdl["sc"]:
        so.append(acc)
        acc += c
    acc = 0
    for c in mdl["gc"]:
        go.append(acc)
        acc += c
emit_u16("ISAC_LPC_SHAPE_COEF_OFFSET", so, "[3][108]")
emit_u16("ISAC_LPC_GAIN_COEF_OFFSET", go, "[3][12]")
emit_double("ISAC_LPC_GAIN_T1", sum((m["t1g"] for m in models), []), "[3][4]")
emit_double("ISAC_LPC_SHAPE_T1", sum((m["t1s"] for m in models), []), "[3][324]")
emit_double("ISAC_LPC_GAIN_T2", sum((m["t2g"] for m in models), []), "[3][36]")
emit_double("ISAC_LPC_SHAPE_T2", sum((m["t2s"] for m in models), []), "[3][36]")
emit_double("ISAC_LPC_GAIN_MEANS", sum((m["gm"] for m in models), []), "[3][12]")
emit_double("ISAC_LPC_SHAPE_MEANS", sum((m["sm"] for m in models), []), "[3][108]")
m0 = models[0]
emit_i16("ISAC_LPC_GAIN_QMIN", m0["gq"])
emit_u16("ISAC_LPC_GAIN_QMAX", [c - 1 for c in m0["gc"]])
emit_i16("ISAC_LPC_SHAPE_QMIN", m0["sq"])
emit_u16("ISAC_LPC_SHAPE_QMAX", [c - 1 for c in m0["sc"]])


def bits(cdfs):
    out = []
    for c in cdfs:
        for i in range(len(c) - 1):
            w = c[i + 1] - c[i]
            out.append(0.0 if len(c) == 2 else round(math.log2(65536.0 / w), 4))
    return out


emit_double("ISAC_LPC_GAIN_BITS", bits(m0["gain_cdfs"]))
emit_double("ISAC_LPC_SHAPE_BITS", bits(m0["shape_cdfs"]))

ub_data, ub12_start, ub16_start, ubg_start = [], [], [], []
for c in ub12:
    ub12_start.append(len(ub_data))
    ub_data += c
for c in ub16:
    ub16_start.append(len(ub_data))
    ub_data += c
for c in ubg:
    ubg_start.append(len(ub_data))
    ub_data += c
emit_u16("ISAC_UB_CDF_DATA", ub_data)
emit_u16("ISAC_UB12_LAR_CDF_START", ub12_start)
emit_u16("ISAC_UB16_LAR_CDF_START", ub16_start)
emit_u16("ISAC_UB_GAIN_CDF_START", ubg_start)

print("\n".join(OUT).rstrip() + "\n", end="")
