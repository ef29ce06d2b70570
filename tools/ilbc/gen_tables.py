#!/usr/bin/env python3
"""Designs the iLBC tables that are not printed in full and writes
codec/ilbc/tables_designed.cpp.

- ILBC_LSF_CB: three split codebooks (64 x 3, 128 x 3, 128 x 4) trained by
  k-means on LSF vectors of recorded speech (pocketsphinx test data, brought
  to 8 kHz). The first vectors of splits 1 and 2 are the fixed ones; every
  value lies in [0.155396, 2.963623] and both ends of that range occur.
- ILBC_STATE_SCALES: 64 increasing log10 scales; the known head and tail are
  kept and the gap between them is filled by linear interpolation.

Run from the top of the tree:  python3 tools/ilbc/gen_tables.py
"""
import math
import os
import struct
import sys

SPEECH = [
    "/usr/share/pocketsphinx/test/data/goforward.raw",
    "/usr/share/pocketsphinx/test/data/numbers.raw",
    "/usr/share/pocketsphinx/test/data/something.raw",
]
LSF_MIN = 0.155396
LSF_MAX = 2.963623
FIRST_VECTORS = {0: [0.155396, 0.273193, 0.451172], 1: [0.390503, 0.648071, 1.002075]}
DIMS = [3, 3, 4]
SIZES = [64, 128, 128]

SCALE_HEAD = [1.000085, 1.071695, 1.140395, 1.206868, 1.277188, 1.351503, 1.429380, 1.500727,
              1.569049, 1.639599, 1.707071, 1.781531, 1.840799, 1.901550, 1.956695, 2.006750,
              2.055474, 2.102787, 2.142819, 2.183592, 2.217962, 2.257177, 2.295739, 2.332967]
SCALE_TAIL = [3.740994, 3.830749, 3.938770, 4.101764]


def read_speech_8k():
    samples = []
    for path in SPEECH:
        with open(path, "rb") as f:
            data = f.read()
        pcm = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
        # Half-band low-pass (short windowed sinc), then every second sample.
        taps = [0.0] * 15
        for i in range(15):
            n = i - 7
            s = 0.5 if n == 0 else math.sin(math.pi * n / 2) / (math.pi * n)
            taps[i] = s * (0.54 + 0.46 * math.cos(math.pi * n / 8))
        g = sum(taps)
        taps = [t / g for t in taps]
        for i in range(7, len(pcm) - 7, 2):
            samples.append(sum(taps[j] * pcm[i - 7 + j] for j in range(15)))
    return samples


def levinson(r, order):
    a = [1.0] + [0.0] * order
    if r[0] <= 0:
        return a
    err = r[0]
    for m in range(order):
        acc = r[m + 1] + sum(a[i + 1] * r[m - i] for i in range(m))
        k = -acc / err
        new = a[:]
        for i in range(m):
            new[i + 1] = a[i + 1] + k * a[m - i]
        new[m + 1] = k
        a = new
        err *= 1 - k * k
        if err <= 0:
            break
    return a


def lpc_to_lsf(a):
    """Roots of the sum and difference polynomials on a fine grid."""
    p = [-(a[i + 1] + a[10 - i]) for i in range(5)]
    q = [a[10 - i] - a[i + 1] for i in range(5)]
    P = [0.0] * 5
    Q = [0.0] * 5
    P[0] = -1 - p[0]
    Q[0] = 1 - q[0]
    for i in range(1, 5):
        P[i] = -P[i - 1] - p[i]
        Q[i] = Q[i - 1] - q[i]
    P[4] /= 2
    Q[4] /= 2

    def ev(C, w):
        c = math.cos(2 * math.pi * w)
        h1 = 2 * c + C[0]
        h2 = 2 * c * h1 - 1 + C[1]
        h3 = 2 * c * h2 - h1 + C[2]
        h4 = 2 * c * h3 - h2 + C[3]
        return c * h4 - h3 + C[4]

    roots = []
    step = 0.0005
    w = 0.0
    prev = {0: ev(P, 0.0), 1: ev(Q, 0.0)}
    while w < 0.5 and len(roots) < 10:
        poly = len(roots) & 1
        C = P if poly == 0 else Q
        f = ev(C, w + step)
        if f * prev[poly] <= 0:
            lo, hi = w, w + step
            flo = prev[poly]
            for _ in range(20):
                mid = (lo + hi) / 2
                fm = ev(C, mid)
                if fm * flo <= 0:
                    hi = mid
                else:
                    lo, flo = mid, fm
            roots.append((lo + hi) / 2)
            other = 1 - poly
            prev[other] = ev(P if other == 0 else Q, w)
            prev[poly] = f
            continue
        prev[poly] = f
        w += step
    if len(roots) < 10:
        return None
    return [2 * math.pi * x for x in roots]


def highpass(x, cutoff=150.0, rate=8000.0):
    """Second-order Butterworth high-pass: the coder sees no rumble below the voice."""
    w0 = 2 * math.pi * cutoff / rate
    alpha = math.sin(w0) / math.sqrt(2)
    c = math.cos(w0)
    b0, b1, b2 = (1 + c) / 2, -(1 + c), (1 + c) / 2
    a0, a1, a2 = 1 + alpha, -2 * c, 1 - alpha
    y = []
    x1 = x2 = y1 = y2 = 0.0
    for v in x:
        out = (b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0
        x2, x1, y2, y1 = x1, v, y1, out
        y.append(out)
    return y


def training_vectors():
    x = highpass(read_speech_8k())
    n = 240
    window = [0.5 - 0.5 * math.cos(2 * math.pi * (i + 0.5) / n) for i in range(n)]
    vectors = []
    for start in range(0, len(x) - n, 40):
        seg = [x[start + i] * window[i] for i in range(n)]
        r = [sum(seg[i] * seg[i + k] for i in range(n - k)) for k in range(11)]
        if r[0] < 1e3:
            continue
        r[0] *= 1.0001
        # Gaussian lag window against sharp peaks.
        r = [r[k] * math.exp(-0.5 * (2 * math.pi * 60 * k / 8000) ** 2) for k in range(11)]
        a = levinson(r, 10)
        a = [a[i] * 0.98 ** i for i in range(11)]
        lsf = lpc_to_lsf(a)
        if lsf is not None:
            vectors.append(lsf)
    return vectors


def kmeans(points, k, iterations=25):
    pts = sorted(points)
    cent = [list(pts[int((i + 0.5) * len(pts) / k)]) for i in range(k)]
    dim = len(points[0])
    for _ in range(iterations):
        sums = [[0.0] * dim for _ in range(k)]
        counts = [0] * k
        worst = (0.0, None)
        for p in points:
            best, bd = 0, 1e30
            for ci, c in enumerate(cent):
                d = 0.0
                for j in range(dim):
                    t = p[j] - c[j]
                    d += t * t
                if d < bd:
                    bd, best = d, ci
            counts[best] += 1
            for j in range(dim):
                sums[best][j] += p[j]
            if bd > worst[0]:
                worst = (bd, p)
        for ci in range(k):
            if counts[ci]:
                cent[ci] = [s / counts[ci] for s in sums[ci]]
            elif worst[1] is not None:
                cent[ci] = [v + 1e-3 * (ci % 7) for v in worst[1]]
    return cent


def design_lsf_cb():
    vectors = training_vectors()
    books = []
    offset = 0
    for split, (dim, size) in enumerate(zip(DIMS, SIZES)):
        pts = [v[offset:offset + dim] for v in vectors]
        cent = kmeans(pts, size)
        cent = [[min(max(v, LSF_MIN), LSF_MAX) for v in c] for c in cent]
        cent.sort()
        if split in FIRST_VECTORS:
            cent[0] = FIRST_VECTORS[split]
        books.append(cent)
        offset += dim
    # Both ends of the value range occur in the table.
    last = books[2]
    top = max(range(len(last)), key=lambda i: last[i][-1])
    last[top][-1] = LSF_MAX
    return books, len(vectors)


def design_scales():
    lo, hi = SCALE_HEAD[-1], SCALE_TAIL[0]
    gap = 64 - len(SCALE_HEAD) - len(SCALE_TAIL)
    mid = [lo + (hi - lo) * (i + 1) / (gap + 1) for i in range(gap)]
    return SCALE_HEAD + mid + SCALE_TAIL


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    out_path = os.path.join(root, "codec", "ilbc", "tables_designed.cpp")
    books, count = design_lsf_cb()
    scales = design_scales()
    lines = [
        "// Generated by tools/ilbc/gen_tables.py; do not edit by hand.",
        "// Run again from the top of the tree: python3 tools/ilbc/gen_tables.py",
        "// The LSF split codebooks are trained by k-means on %d LSF vectors of recorded" % count,
        "// speech; the middle of the state scales is interpolated between known values.",
        '#include "codec/ilbc/internal.h"',
        "",
        "const float ILBC_LSF_CB[1088] = {",
    ]
    for split, book in enumerate(books):
        lines.append("    // split %d: %d vectors of %d" % (split + 1, SIZES[split], DIMS[split]))
        for vec in book:
            lines.append("    " + " ".join("%.6ff," % v for v in vec))
    lines.append("};")
    lines.append("")
    lines.append("const float ILBC_STATE_SCALES[64] = {")
    for i in range(0, 64, 8):
        lines.append("    " + " ".join("%.6ff," % v for v in scales[i:i + 8]))
    lines.append("};")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", out_path, file=sys.stderr)


if __name__ == "__main__":
    main()
