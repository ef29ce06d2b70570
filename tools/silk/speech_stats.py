"""Statistics of real speech for the SILK table generator: the pitch lags of
the pocketsphinx test recordings, and a seeded k-means.  Standard library
only."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tablegen  # noqa: E402


def load_speech16k():
    """All recordings of pocketsphinx-testdata joined, as floats at 16 kHz."""
    return [float(v) for block in tablegen.sphinx_speech("all") for v in block]


def voiced_lags(x, rate, hop_ms=10):
    """The pitch lags (ms) of the voiced frames of x: 30 ms frames every
    hop_ms, those quieter than the 30th percentile (or 1e4) skipped."""
    n = rate * 30 // 1000
    hop = rate * hop_ms // 1000
    starts = range(0, len(x) - n, hop)
    energies = [sum(v * v for v in x[s:s + n]) / n for s in starts]
    thresh = max(sorted(energies)[int(0.3 * len(energies))], 1e4)
    lags = []
    for s, e in zip(starts, energies):
        if e >= thresh:
            voiced, lag_ms = pitch(x[s:s + n], rate)
            if voiced:
                lags.append(lag_ms)
    return lags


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
