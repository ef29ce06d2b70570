#!/usr/bin/env python3
"""Generates codec/silk/tables_designed.cpp: the SILK distributions, codebooks
and interpolation rows that are designed here rather than typed in.

Run from the top of the tree:  python3 tools/silk/gen_tables.py > codec/silk/tables_designed.cpp

Every table keeps its fixed rows exactly; the rest is shaped for speech:
- CDFs rise from 0 to 65535 and give every symbol the writer can emit a width
  of at least one; shell splits that would exceed a child's limit get none.
- Probabilities given as bit costs (1/64 bit) are turned into widths 2^(-cost/64).
- NLSF and LTP codebooks are trained with the encoder's own measures and
  searches in the loop (codebook_training.py) on the full-band spoken words
  of ktuberling-data in the languages `make quality` does not measure: NLSF
  targets from Burg analyses of 20 ms frames at 8 kHz (order 10) and at 12,
  16 and 24 kHz (order 16), Laroia-weighted error, the quantiser's tree
  search and a joint refit of all stages; LTP rows by the encoder's weighted
  rate-distortion choice of codebook and rows, each row refitted to the
  predictors that chose it. The NLSF CDFs follow the vectors' use.
- The pitch-lag distributions are trained on the recorded speech of the
  pocketsphinx-testdata package (speech_stats.py).
- Gain and contour distributions are smooth shapes around their fixed rows;
  the resampler's interpolation rows are cubic curves through the fixed rows.
Every random choice is seeded, so every run gives the same file (about two
minutes).
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import codebook_training  # noqa: E402
import speech_stats  # noqa: E402
from tablegen import braced, value_lines  # noqa: E402

# ---------------------------------------------------------------- speech
VOICED_LAGS_MS = speech_stats.voiced_lags(speech_stats.load_speech16k(), 16000)

# The held-out words, analysed frame by frame at each internal rate (every
# few frames, for time): NLSF targets for the codebook of the rate's order,
# and the LTP targets of the voiced frames with the rate's LTP rate weight.
NLSF_FRAMES = {10: [], 16: []}
LTP_FRAMES = []
for rate, order, every, mu in ((8000, 10, 3, 0.03), (12000, 16, 6, 0.025), (16000, 16, 4, 0.02),
                               (24000, 16, 6, 0.016)):
    _x = codebook_training.highpass(codebook_training.held_out_words(rate), rate)
    _frames = codebook_training.analyse(_x, rate, order, every)
    NLSF_FRAMES[order] += _frames
    LTP_FRAMES += codebook_training.ltp_targets(_frames[::4], _x, rate, mu)
    del _x

TOTAL = 65535


def fill_cdf(prefix, weights, allowed=None):
    """CDF whose first entries are `prefix` (starting with 0) and whose remaining
    symbols share what is left in proportion to `weights` (one per symbol after
    the prefix).  Symbols not allowed get zero width, allowed ones at least 1."""
    n = len(weights)
    if allowed is None:
        allowed = [True] * n
    left = TOTAL - prefix[-1]
    live = [i for i in range(n) if allowed[i]]
    assert left >= len(live)
    spare = left - len(live)
    tot = sum(weights[i] for i in live)
    raw = [0.0] * n
    for i in live:
        raw[i] = spare * weights[i] / tot
    w = [0] * n
    for i in live:
        w[i] = 1 + int(math.floor(raw[i]))
    rest = left - sum(w)
    order = sorted(live, key=lambda i: -(raw[i] - math.floor(raw[i])))
    k = 0
    while rest > 0:
        w[order[k % len(order)]] += 1
        rest -= 1
        k += 1
    cdf = list(prefix)
    for x in w:
        cdf.append(cdf[-1] + x)
    assert cdf[-1] == TOTAL
    return cdf


def cdf_from_costs(costs, allowed=None):
    return fill_cdf([0], [2.0 ** (-c / 64.0) for c in costs], allowed)


def gaussian(n, mu, sigma, floor=0.0):
    return [math.exp(-0.5 * ((i - mu) / sigma) ** 2) + floor for i in range(n)]


out = []


def emit(decl, values, per_line=12):
    out.append(decl + " = {")
    out.append(value_lines(values, per_line))
    out.append("};")
    out.append("")


def emit_rows(decl, rows):
    out.append(decl + " = {{")
    for r in rows:
        out.append("    " + braced(r) + ",")
    out.append("}};")
    out.append("")


# ---------------------------------------------------------------- gains
voiced_prefix = [0, 18, 45, 94]
unvoiced_prefix = [0, 214, 581, 1261]
gain_voiced = fill_cdf(voiced_prefix, gaussian(61, 33 - 3, 9.0, 1e-4))
gain_unvoiced = fill_cdf(unvoiced_prefix, gaussian(61, 20 - 3, 10.0, 1e-4))
emit_rows("const std::array<std::array<std::uint16_t, 65>, 2> SILK_GAIN_CDF", [gain_voiced, gain_unvoiced])

delta_prefix = [0, 2358, 3856, 7023, 15376, 53058, 59135, 61555]
delta = fill_cdf(delta_prefix, [0.72 ** i for i in range(38)])
emit("const std::array<std::uint16_t, 46> SILK_DELTA_GAIN_CDF", delta)

# ---------------------------------------------------------------- pitch lags
# Lag index = lag - 2 ms; most speakers sit between 3 and 12 ms.
def lag_density(ms):
    # Kernel estimate of the measured lags, blended with a broad log-normal
    # so that rare lags keep a useful share.
    k = sum(math.exp(-0.5 * ((ms - m) / 0.35) ** 2) for m in VOICED_LAGS_MS) / max(1, len(VOICED_LAGS_MS))
    broad = math.exp(-0.5 * (math.log(ms / 6.5) / 0.38) ** 2)
    return 0.7 * k / 0.9 + 0.3 * broad + 0.004


for khz, n in ((8, 129), (12, 193), (16, 257), (24, 385)):
    w = [lag_density(2.0 + i / khz) for i in range(n)]
    emit("const std::array<std::uint16_t, %d> SILK_LAG_CDF_%dK" % (n + 1, khz), fill_cdf([0], w))

emit("const std::array<std::uint16_t, 35> SILK_CONTOUR_CDF",
     fill_cdf([0], gaussian(34, 16.5, 5.5, 0.01)))

# ---------------------------------------------------------------- LTP codebooks
ltp_rates = [
    [26, 236, 321, 325, 339, 344, 362, 379, 412, 418],
    [88, 231, 237, 244, 300, 309, 313, 324, 325, 341, 346, 351, 352, 352, 354, 356, 367, 393, 396, 406],
    [238, 248, 255, 257, 258, 274, 284, 311, 317, 326, 326, 327, 339, 349, 350, 351, 352, 355, 358, 366,
     371, 379, 383, 387, 388, 393, 394, 394, 407, 409, 412, 412, 413, 422, 426, 432, 434, 449, 454, 455],
]
ltp_cdf0_given = [0, 49380, 54463, 56494, 58437, 60101, 61683, 62985, 64066, 64823, 65535]
ltp_cdfs = [ltp_cdf0_given, cdf_from_costs(ltp_rates[1]), cdf_from_costs(ltp_rates[2])]
assert cdf_from_costs(ltp_rates[0])[1] in range(49000, 49800)


# The first rows are fixed; the others start from plain k-means of the
# predictors (codebook 0 on the weaker half, 1 on all, 2 on the stronger
# half, so that a higher periodicity index buys finer steps where voicing is
# strong), then the encoder's choice refits them, rows ordered by use behind
# the first, as the printed rates (which rise with the index) expect.
ltp_first = [[594, 984, 2840, 1021, 669], [1655, 2918, 5001, 3010, 1775], [-278, 415, 9345, 7106, -431]]
_predictors = sorted((b for _mu, subs in LTP_FRAMES for b, _w in subs), key=sum)
_half = len(_predictors) // 2
_start = []
for b, (n, data) in enumerate(((10, _predictors[:_half]), (20, _predictors), (40, _predictors[_half:]))):
    cents, _cnt = speech_stats.kmeans(data, n, {0: [v / 16384.0 for v in ltp_first[b]]}, 300 + b, iters=8)
    _start.append(cents)
_books, _use = codebook_training.train_ltp(LTP_FRAMES, _start, ltp_first, ltp_rates, 6)
ltp_books = []
for b, book in enumerate(_books):
    rows = [[max(-32768, min(32767, int(round(c * 16384.0)))) for c in row] for row in book]
    rows[0] = ltp_first[b]
    ltp_books.append(rows)
for b in range(3):
    emit_rows("const std::array<std::array<std::int16_t, 5>, %d> SILK_LTP_CODEBOOK_%d" % (len(ltp_books[b]), b),
              ltp_books[b])
emit("const std::array<std::uint16_t, 21> SILK_LTP_CDF_1", ltp_cdfs[1])
emit("const std::array<std::uint16_t, 41> SILK_LTP_CDF_2", ltp_cdfs[2])

# ---------------------------------------------------------------- pulses
pulse_cost = [
    [30, 140, 282, 444, 560, 625, 654, 677, 731, 780, 787, 844, 859, 960, 896, 1024, 960, 1024, 960, 821],
    [84, 103, 164, 252, 350, 442, 526, 607, 663, 731, 787, 859, 923, 923, 960, 1024, 960, 1024, 1024, 875],
    [177, 117, 120, 162, 231, 320, 426, 541, 657, 803, 832, 960, 896, 1024, 923, 1024, 1024, 1024, 960, 1024],
    [275, 182, 146, 144, 166, 207, 261, 322, 388, 450, 516, 582, 637, 710, 762, 821, 832, 896, 923, 734],
    [452, 303, 216, 170, 153, 158, 182, 220, 274, 337, 406, 489, 579, 681, 896, 811, 896, 960, 923, 1024],
    [125, 147, 170, 202, 232, 265, 295, 332, 368, 406, 443, 483, 520, 563, 606, 646, 704, 739, 757, 483],
    [285, 232, 200, 190, 193, 206, 224, 244, 266, 289, 315, 340, 367, 394, 425, 462, 496, 539, 561, 350],
    [611, 428, 319, 242, 202, 178, 172, 180, 199, 229, 268, 313, 364, 422, 482, 538, 603, 683, 739, 586],
    [501, 450, 364, 308, 264, 231, 212, 204, 204, 210, 222, 241, 265, 295, 326, 362, 401, 437, 469, 321],
]
row0 = [0, 47113, 61501, 64590, 65125, 65277, 65352, 65407, 65450, 65474, 65488, 65501, 65508, 65514, 65516,
        65520, 65521, 65523, 65524, 65526, 65535]
row9 = [0, 1, 3, 91, 4521, 14708, 28329, 41955, 52116, 58375, 61729, 63534, 64459, 64924, 65092, 65164, 65182,
        65198, 65203, 65211, 65535]
sum_rows = [row0] + [cdf_from_costs(pulse_cost[k]) for k in range(1, 9)] + [row9]
emit_rows("const std::array<std::array<std::uint16_t, 21>, 10> SILK_PULSE_COUNT_CDF", sum_rows)

shell_given = {
    "PAIR": [[0, 32748, 65535], [0, 9505, 56230, 65535], [0, 4093, 32204, 61720, 65535]],
    "QUAD": [[0, 32691, 65535], [0, 12782, 52752, 65535], [0, 4847, 32665, 60899, 65535]],
    "OCTET": [[0, 32615, 65535], [0, 14447, 50912, 65535], [0, 6301, 32587, 59361, 65535]],
    "BLOCK": [[0, 32324, 65535], [0, 15328, 49505, 65535], [0, 7474, 32344, 57955, 65535]],
}
# name, largest parent sum, child limit, peakedness (fitted to the fixed p = 2 rows)
for name, pmax, child, alpha, size in (("PAIR", 6, 99, 2.3, 33), ("QUAD", 8, 6, 1.65, 52),
                                       ("OCTET", 12, 8, 1.33, 102), ("BLOCK", 18, 12, 1.16, 207)):
    table = []
    for p in range(1, pmax + 1):
        if p <= 3:
            cdf = shell_given[name][p - 1]
        else:
            allowed = [v <= child and p - v <= child for v in range(p + 1)]
            cdf = fill_cdf([0], [math.comb(p, v) ** alpha for v in range(p + 1)], allowed)
        assert len(table) == (p - 1) * (p + 4) // 2
        table += cdf
    assert len(table) == size
    emit("const std::array<std::uint16_t, %d> SILK_SHELL_%s_CDF" % (size, name), table)

# ---------------------------------------------------------------- resampler
# 144 fractional positions x 3 taps; each column is a smooth curve through the
# fixed rows (piecewise cubic Hermite with slopes from the neighbouring knots).
knots = {0: [-647, 1884, 30078], 1: [-625, 1736, 30044], 2: [-603, 1591, 30005], 36: [29, -2041, 26507],
         71: [346, -3283, 19430], 72: [350, -3286, 19194], 107: [320, -2562, 10497], 142: [81, -901, 2409],
         143: [73, -851, 2207]}
ks = sorted(knots)


def hermite(col, r):
    if r in knots:
        return knots[r][col]
    i = max(j for j in range(len(ks)) if ks[j] < r)
    x0, x1 = ks[i], ks[i + 1]
    y0, y1 = knots[x0][col], knots[x1][col]

    def slope(j):
        if j == 0:
            return (knots[ks[1]][col] - knots[ks[0]][col]) / (ks[1] - ks[0])
        if j == len(ks) - 1:
            return (knots[ks[j]][col] - knots[ks[j - 1]][col]) / (ks[j] - ks[j - 1])
        return (knots[ks[j + 1]][col] - knots[ks[j - 1]][col]) / (ks[j + 1] - ks[j - 1])

    m0, m1 = slope(i) * (x1 - x0), slope(i + 1) * (x1 - x0)
    t = (r - x0) / (x1 - x0)
    h00, h10, h01, h11 = 2 * t ** 3 - 3 * t ** 2 + 1, t ** 3 - 2 * t ** 2 + t, -2 * t ** 3 + 3 * t ** 2, t ** 3 - t ** 2
    return int(round(h00 * y0 + h10 * m0 + h01 * y1 + h11 * m1))


interp = [[hermite(c, r) for c in range(3)] for r in range(144)]
emit_rows("const std::array<std::array<std::int16_t, 3>, 144> SILK_RESAMPLER_INTERP", interp)

# ---------------------------------------------------------------- NLSF codebooks
# Stage 0 holds whole NLSF vectors (k-means centroids of the measured NLSFs,
# made to keep the minimum spacings); each later stage holds the centroids of
# what the stages before it leave over.  Vectors are ordered most used first
# behind any fixed first row, and the CDFs follow the usage counts.  Rates (Q5
# bits) follow the CDFs so that the encoder's search pays what the decoder's
# tables cost.


def enforce(v, spacing):
    d = len(v)
    v = sorted(v)
    v[0] = max(v[0], spacing[0])
    for i in range(1, d):
        v[i] = max(v[i], v[i - 1] + spacing[i])
    v[d - 1] = min(v[d - 1], 32768 - spacing[d])
    for i in range(d - 2, -1, -1):
        v[i] = min(v[i], v[i + 1] - spacing[i + 1])
    return v


def nlsf_book(tag, order, counts, spacing, middle, frames, first0, first1, cdf0_prefix, cdf1_full, seed, most):
    d = order
    fixed = {}
    if first0:
        fixed[(0, 0)] = first0
    if first1:
        fixed[(1, 0)] = first1
    frames = frames[::max(1, len(frames) // most)] if len(frames) > most else frames
    targets = [[r * 32768.0 for r in f[0]] for f in frames]
    weights = [codebook_training.laroia(f[0]) for f in frames]
    trained, use = codebook_training.train_msvq(targets, weights, counts, fixed, seed, 5)
    stages = []
    usage = []
    for s_, cents in enumerate(trained):
        # most used first (after any fixed first vector), so the CDFs fall
        cnt = use[s_]
        order_idx = sorted(range(len(cents)), key=lambda i: ((s_, i) not in fixed, -cnt[i], i))
        cents = [cents[i] for i in order_idx]
        cnt = [cnt[i] for i in order_idx]
        if s_ == 0:
            vecs = [enforce([int(round(x)) for x in c], spacing) for c in cents]
        else:
            vecs = [[max(-32768, min(32767, int(round(x)))) for x in c] for c in cents]
        if s_ == 0 and first0:
            vecs[0] = list(first0)
        if s_ == 1 and first1:
            vecs[0] = list(first1)
        stages.append(vecs)
        usage.append(cnt)
    cdfs = []
    for s_, n in enumerate(counts):
        w = [c + 1.0 for c in usage[s_]]
        if s_ == 0 and cdf0_prefix:
            cdfs.append(fill_cdf(cdf0_prefix, w[len(cdf0_prefix) - 1:]))
        elif s_ == 1 and cdf1_full:
            cdfs.append(cdf1_full)
        else:
            cdfs.append(fill_cdf([0], w))
    rates = []
    for c in cdfs:
        rates.append([int(round(-math.log2((c[i + 1] - c[i]) / 65536.0) * 32)) for i in range(len(c) - 1)])
    for s, vecs in enumerate(stages):
        flat = [x for v in vecs for x in v]
        emit("const std::int16_t SILK_NLSF_%s_STAGE%d[%d]" % (tag, s, len(flat)), flat, d)
        emit("const std::int16_t SILK_NLSF_%s_RATES%d[%d]" % (tag, s, len(vecs)), rates[s], 16)
    flatc = [x for c in cdfs for x in c]
    emit("const std::uint16_t SILK_NLSF_%s_CDF[%d]" % (tag, len(flatc)), flatc, 16)
    out.append("const SilkNlsfStage SILK_NLSF_%s_STAGES[%d] = {" % (tag, len(counts)))
    for s_, n in enumerate(counts):
        out.append("    {%d, SILK_NLSF_%s_STAGE%d, SILK_NLSF_%s_RATES%d}," % (n, tag, s_, tag, s_))
    out.append("};")
    out.append("const std::uint16_t* const SILK_NLSF_%s_STAGE_CDFS[%d] = {" % (tag, len(counts)))
    off = 0
    for n in counts:
        out.append("    SILK_NLSF_%s_CDF + %d," % (tag, off))
        off += n + 1
    out.append("};")
    emit("const std::int32_t SILK_NLSF_%s_SPACING[%d]" % (tag, order + 1), spacing, 17)
    emit("const std::int32_t SILK_NLSF_%s_MIDDLE[%d]" % (tag, len(counts)), middle, 16)
    out.append("const SilkNlsfCodebook SILK_NLSF_CB_%s = {%d, SILK_NLSF_%s_STAGES, SILK_NLSF_%s_SPACING, SILK_NLSF_%s_CDF, SILK_NLSF_%s_STAGE_CDFS, SILK_NLSF_%s_MIDDLE};" % (tag, len(counts), tag, tag, tag, tag, tag))
    out.append("")


nlsf_book("10_VOICED", 10, [64, 16, 8, 8, 8, 16], [563, 3, 22, 20, 3, 3, 132, 119, 358, 86, 964], [23, 8, 5, 5, 5, 9],
          [f for f in NLSF_FRAMES[10] if f[1]],
          [2210, 4023, 6981, 9260, 12573, 15687, 19207, 22383, 25981, 29142],
          [397, 335, 651, 1168, 640, 765, 465, 331, 214, -194],
          [0, 2658, 4420, 6107, 7757],
          [0, 4977, 9542, 14106, 18671, 23041, 27319, 31596, 35873, 39969, 43891, 47813, 51652, 55490, 59009,
           62307, 65535], 101, 5000)
nlsf_book("10_UNVOICED", 10, [32, 8, 8, 8, 8, 8], [462, 3, 64, 74, 98, 50, 97, 68, 120, 53, 639], [5, 3, 4, 4, 5, 5],
          [f for f in NLSF_FRAMES[10] if not f[1]], None, None, None, None, 102, 4000)
nlsf_book("16_VOICED", 16, [128, 16, 8, 8, 8, 8, 8, 8, 8, 16],
          [266, 3, 40, 3, 3, 16, 78, 89, 107, 141, 188, 146, 272, 240, 235, 215, 632], [42, 8, 4, 5, 5, 5, 5, 5, 5, 9],
          [f for f in NLSF_FRAMES[16] if f[1]],
          [1170, 2278, 3658, 5374, 7666, 9113, 11298, 13304, 15371, 17549, 19587, 21487, 23798, 26038, 28318, 30201],
          None, None, None, 103, 5500)
nlsf_book("16_UNVOICED", 16, [32, 8, 8, 8, 8, 8, 8, 8, 8, 8],
          [148, 3, 60, 68, 117, 86, 121, 124, 152, 153, 207, 151, 225, 239, 126, 183, 792], [5, 2, 2, 2, 2, 2, 2, 3, 3, 4],
          [f for f in NLSF_FRAMES[16] if not f[1]],
          None, None, None, None, 104, 4000)

print("// Generated by tools/silk/gen_tables.py; do not edit by hand.")
print("// Regenerate from the top of the tree with:")
print("//   python3 tools/silk/gen_tables.py > codec/silk/tables_designed.cpp")
print("// (the NLSF and LTP codebooks are trained on the spoken words of ktuberling-data, the lag")
print("// distributions on the recordings of pocketsphinx-testdata; both packages must be installed).")
print('#include "codec/silk/tables.h"')
print()
print("namespace silk {")
print()
print("\n".join(out))
print("}  // namespace silk")
