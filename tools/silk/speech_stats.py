"""Statistics of real speech for the SILK table generator: LPC analysis of the
pocketsphinx test recordings, their NLSF vectors split by voicing, pitch lags,
and the codebook training (k-means per stage).  Standard library only."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tablegen  # noqa: E402


def load_speech16k():
    """All recordings of pocketsphinx-testdata joined, as floats at 16 kHz."""
    return [float(v) for block in tablegen.sphinx_speech("all") for v in block]


def lowpass_decimate2(x):
    # 31-tap windowed-sinc half-band low-pass, then every second sample.
    taps = []
    for k in range(-15, 16):
        s = 0.5 if k == 0 else math.sin(math.pi * k / 2) / (math.pi * k)
        taps.append(s * (0.54 + 0.46 * math.cos(math.pi * k / 16)))
    y = []
    n = len(x)
    for i in range(0, n, 2):
        acc = 0.0
        for j, t in enumerate(taps):
            idx = i + j - 15
            if 0 <= idx < n:
                acc += t * x[idx]
        y.append(acc)
    return y


def lpc_to_nlsf(a):
    # Roots located to pi / 256 / 2^12, then rounded to Q15.
    roots = tablegen.lpc_to_lsf(a, 256, 12)
    return None if roots is None else [int(round(r / math.pi * 32768)) for r in roots]


def frames(x, rate, order, hop_ms=10):
    """Yields (nlsf_q15, voiced, lag_ms) for the active frames of x."""
    n = rate * 30 // 1000
    hop = rate * hop_ms // 1000
    win = tablegen.hamming(n)
    lagwin = tablegen.lag_window(order, rate)
    energies = []
    for s in range(0, len(x) - n, hop):
        energies.append(sum(v * v for v in x[s:s + n]) / n)
    thresh = max(sorted(energies)[int(0.3 * len(energies))], 1e4)
    for fi, s in enumerate(range(0, len(x) - n, hop)):
        if energies[fi] < thresh:
            continue
        seg = [x[s + i] * win[i] for i in range(n)]
        r = [c * w for c, w in zip(tablegen.autocorr(seg, order), lagwin)]
        r[0] *= 1.0001
        a = tablegen.levinson(r, order)
        if a is None:
            continue
        nlsf = lpc_to_nlsf(a)
        if nlsf is None:
            continue
        voiced, lag_ms = pitch(x[s:s + n], rate)
        yield nlsf, voiced, lag_ms


def pitch(seg, rate):
    # Normalised autocorrelation on a 4 kHz version of the segment.
    step = rate // 4000
    y = [sum(seg[i:i + step]) for i in range(0, len(seg) - step + 1, step)]
    mean = sum(y) / len(y)
    y = [v - mean for v in y]
    best, best_lag = 0.0, 0
    for lag in range(10, 73):  # 2.5 .. 18 ms
        num = sum(y[i] * y[i - lag] for i in range(lag, len(y)))
        e0 = sum(y[i] * y[i] for i in range(lag, len(y)))
        e1 = sum(y[i - lag] * y[i - lag] for i in range(lag, len(y)))
        if e0 <= 0 or e1 <= 0:
            continue
        c = num / math.sqrt(e0 * e1)
        if c > best:
            best, best_lag = c, lag
    return best > 0.5, best_lag / 4.0


def kmeans(data, k, fixed, seed, iters=10):
    """k-means from k points drawn at random (seeded); centroids given in
    `fixed` (index -> vector) never move, an empty cell takes another drawn
    point. Returns the centroids and the size of each cell."""
    rng = random.Random(seed)
    cents = [list(v) for v in rng.sample(data, k)] if len(data) >= k else [list(rng.choice(data)) for _ in range(k)]
    for i, v in fixed.items():
        cents[i] = list(v)
    return tablegen.kmeans(data, cents, iters, fixed, reseed=lambda i, far: list(rng.choice(data)))


def ltp_vectors(x, rate, order=16):
    """Least-squares five-tap long-term predictors of the LPC residual, one per
    5 ms subframe of the voiced 20 ms frames.  Tap j weighs the residual
    T - 2 + j samples back (T the frame's pitch lag)."""
    n = rate // 50
    sub = n // 4
    out = []
    for s in range(2 * n, len(x) - n, n):
        seg = x[s - n // 4:s + n + n // 4]
        voiced, lag_ms = pitch(seg, rate)
        if not voiced:
            continue
        T = int(round(lag_ms * rate / 1000.0))
        win = [v * w for v, w in zip(seg, tablegen.hamming(len(seg)))]
        r = tablegen.autocorr(win, order)
        r[0] = r[0] * 1.0001 + 1e-3
        a = tablegen.levinson(r, order)
        if a is None:
            continue
        start = s - T - 4 - order
        e = {}
        for t in range(start + order, s + n):
            e[t] = x[t] + sum(a[k] * x[t - k] for k in range(1, order + 1))
        for k in range(4):
            t0 = s + k * sub
            rows = [[e[t - T + 2 - j] for j in range(5)] for t in range(t0, t0 + sub)]
            tgt = [e[t] for t in range(t0, t0 + sub)]
            m = [[sum(rw[i] * rw[j] for rw in rows) for j in range(5)] for i in range(5)]
            energy = sum(v * v for v in tgt)
            if energy <= 0:
                continue
            # Ridge on the diagonal: neighbouring lags of a low-passed residual
            # are nearly collinear, and plain least squares swings the taps.
            diag = sum(m[i][i] for i in range(5)) / 5
            for i in range(5):
                m[i][i] += 0.03 * diag
            v = [sum(rw[i] * tg for rw, tg in zip(rows, tgt)) for i in range(5)]
            b = tablegen.solve(m, v)
            if b is None or sum(b) <= 0.05 or sum(abs(c) for c in b) > 1.5 * sum(b):
                continue
            out.append([c * 16384.0 for c in b])
    return out
