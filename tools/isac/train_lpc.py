"""Statistics of the lower-band LPC parameters of recorded speech, for the
designed LPC model tables (imported by gen_tables.py).

The speech is split into the two half-bands with the plain split of the
codec's float filter bank; every 5 ms sub-frame gets an order-12 (low) and an
order-6 (high) autocorrelation LPC over a 15 ms Hann window, whose reflection
coefficients become log-area ratios. From them come the per-position means,
the 18x18 and 6x6 KLT bases (eigenvectors, ascending variance, so that the
strongest component is coded last) and the histograms of the rounded KLT
coefficients.
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tablegen  # noqa: E402

LO_SCALE = 2.0999999046325684
HI_SCALE = 0.44999998807907104


def read_speech():
    return [v for block in tablegen.sphinx_speech("sentences") for v in block]


def half_bands(x):
    # input high-pass (a1, a2, g1, g2), then the polyphase all-pass pair
    a1, a2, g1, g2 = -1.94895959, 0.949845135, -0.0510182604, 0.0501548387
    w1 = w2 = 0.0
    hp = []
    for v in x:
        y = v + g1 * w1 + g2 * w2
        w = v - a1 * w1 - a2 * w2
        w2, w1 = w1, w
        hp.append(y)
    n = len(hp) // 2

    def cascade(sig, coefs):
        out = list(sig)
        for b in coefs:
            m = 0.0
            for i, v in enumerate(out):
                y = m + b * v
                m = v - b * y
                out[i] = y
        return out

    c1 = cascade([hp[2 * k + 1] for k in range(n)], (0.0347, 0.3826))
    c2 = cascade([hp[2 * k] for k in range(n)], (0.1544, 0.744))
    low = [0.5 * (a + b) for a, b in zip(c1, c2)]
    high = [0.5 * (a - b) for a, b in zip(c1, c2)]
    return low, high


def reflection(sig, centre, order, half=60):
    seg = []
    for i in range(-half, half):
        j = centre + i
        v = sig[j] if 0 <= j < len(sig) else 0.0
        seg.append(v * (0.5 - 0.5 * math.cos(2 * math.pi * (i + half + 0.5) / (2 * half))))
    r = tablegen.autocorr(seg, order)
    if r[0] <= 0.0:
        return None, 0.0
    r[0] *= 1.0001  # a little white noise keeps the recursion well inside |k| < 1
    return tablegen.reflection_coefficients(r, order), r[0]


def lar(k):
    k = max(-0.9999, min(0.9999, k))
    return math.log((1 + k) / (1 - k))


def jacobi_eigen(a, n):
    """Eigenvalues and eigenvectors (columns of v) of a symmetric n x n matrix."""
    a = [row[:] for row in a]
    v = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for _ in range(100):
        off = sum(a[i][j] ** 2 for i in range(n) for j in range(n) if i != j)
        if off < 1e-22:
            break
        for p in range(n):
            for q in range(p + 1, n):
                if abs(a[p][q]) < 1e-300:
                    continue
                theta = (a[q][q] - a[p][p]) / (2 * a[p][q])
                t = (1 if theta >= 0 else -1) / (abs(theta) + math.sqrt(theta * theta + 1))
                c = 1 / math.sqrt(t * t + 1)
                s = t * c
                for k in range(n):
                    akp, akq = a[k][p], a[k][q]
                    a[k][p] = c * akp - s * akq
                    a[k][q] = s * akp + c * akq
                for k in range(n):
                    apk, aqk = a[p][k], a[q][k]
                    a[p][k] = c * apk - s * aqk
                    a[q][k] = s * apk + c * aqk
                for k in range(n):
                    vkp, vkq = v[k][p], v[k][q]
                    v[k][p] = c * vkp - s * vkq
                    v[k][q] = s * vkp + c * vkq
    return [a[i][i] for i in range(n)], v


def basis_ascending(cov, n):
    """Eigenvectors sorted by ascending eigenvalue, each with a positive sum
    (a fixed sign keeps the generated tables stable)."""
    vals, v = jacobi_eigen(cov, n)
    order = sorted(range(n), key=lambda i: vals[i])
    out = []
    for i in order:
        vec = [v[k][i] for k in range(n)]
        if sum(vec) < 0:
            vec = [-x for x in vec]
        out.append(vec)
    return out


def frames():
    """LAR frames: list of (energy, 6 x 18 LARs)."""
    x = read_speech()
    low, high = half_bands(x)
    out = []
    for f in range(len(low) // 240):
        rows, energy = [], 0.0
        for s in range(6):
            c = 240 * f + 40 * s + 20
            kl, el = reflection(low, c, 12)
            kh, eh = reflection(high, c, 6)
            if kl is None or kh is None:
                rows = None
                break
            energy += el
            rows.append([lar(k) for k in kl] + [lar(k) for k in kh])
        if rows is not None and energy > 1e7:
            out.append((energy, rows))
    return out


def train(frame_set, fixed_means):
    """Means, T1 (18x18, column j = basis of coded j), T2 (6x6, row t = basis
    of coded t) and the coded coefficients of every frame."""
    n = len(frame_set)
    means = [sum(fr[1][s][i] for fr in frame_set for s in range(6)) / (6 * n) for i in range(18)]
    for i, v in fixed_means.items():
        means[i] = v
    scale = [LO_SCALE] * 12 + [HI_SCALE] * 6
    scaled = [[[(fr[1][s][i] - means[i]) * scale[i] for i in range(18)] for s in range(6)]
              for fr in frame_set]
    cov = [[0.0] * 18 for _ in range(18)]
    for fr in scaled:
        for row in fr:
            for i in range(18):
                for j in range(18):
                    cov[i][j] += row[i] * row[j]
    b1 = basis_ascending(cov, 18)
    t1 = [[b1[j][i] for j in range(18)] for i in range(18)]  # t1[i][j]
    first = [[[sum(row[i] * t1[i][j] for i in range(18)) for j in range(18)] for row in fr]
             for fr in scaled]
    cov6 = [[0.0] * 6 for _ in range(6)]
    for fr in first:
        for j in range(18):
            for a in range(6):
                for b in range(6):
                    cov6[a][b] += fr[a][j] * fr[b][j]
    t2 = basis_ascending(cov6, 6)  # t2[t][s]
    coded = []
    for fr in first:
        c = [0.0] * 108
        for t in range(6):
            for j in range(18):
                c[18 * t + j] = sum(fr[s][j] * t2[t][s] for s in range(6))
        coded.append(c)
    return means, t1, t2, coded


PITCH_T = [[-0.5, -0.5, -0.5, -0.5],
           [0.67082039, 0.2236068, -0.2236068, -0.67082039],
           [0.5, -0.5, -0.5, 0.5],
           [0.2236068, -0.67082039, 0.67082039, -0.2236068]]


def round_int(v):
    return int(math.floor(v + 0.499999999999))


def pitch_observations():
    """Per 30 ms frame of the low half-band (8 kHz): four sub-frame lags
    (20..140 samples, best normalised correlation) and gains (0..0.45,
    proportional to that correlation)."""
    x = read_speech()
    low, _ = half_bands(x)
    out = []
    for f in range(1, len(low) // 240):
        lags, gains, energy = [], [], 0.0
        for k in range(4):
            start = 240 * f + 60 * k
            seg = low[start:start + 60]
            e0 = sum(v * v for v in seg)
            energy += e0
            best, best_lag = 0.0, 50
            for lag in range(20, 141):
                past = low[start - lag:start - lag + 60]
                e1 = sum(v * v for v in past)
                if e0 <= 0 or e1 <= 0:
                    continue
                r = sum(a * b for a, b in zip(seg, past)) / math.sqrt(e0 * e1)
                if r > best:
                    best, best_lag = r, lag
            lags.append(float(best_lag))
            gains.append(0.0 if best < 0.3 else min(0.45, 0.5 * best))
        if energy > 4e6:
            out.append((lags, gains))
    return out


def pitch_histograms(gain_tables, classes):
    """Histogram of the joint gain index and, per lag class, of the four lag
    indices, with the encoder's quantisation rules."""
    obs = pitch_observations()
    joint = [0] * 144
    lag_hist = {name: [[0] * n for n in cl["counts"]] for name, cl in classes.items()}
    for lags, gains in obs:
        s = [math.asin(g) for g in gains]
        idx = []
        for k, (lo, hi) in enumerate(((-7, 0), (-2, 3), (-1, 1))):
            c = sum(PITCH_T[k][j] * s[j] for j in range(4))
            idx.append(max(lo, min(hi, round_int(c / 0.125))) - lo)
        j_index = idx[0] * 18 + idx[1] * 3 + idx[2]
        joint[j_index] += 1
        mean = sum(gain_tables[j][j_index] / 4096.0 for j in range(4)) / 4.0
        name = "LO" if mean < 0.2 else ("MID" if mean < 0.4 else "HI")
        cl = classes[name]
        for k in range(4):
            c = sum(PITCH_T[k][j] * lags[j] for j in range(4))
            lo, hi = cl["lim"][k]
            i = max(lo, min(hi, round_int(c / cl["step"]))) - lo
            lag_hist[name][k][i] += 1
    return joint, lag_hist
