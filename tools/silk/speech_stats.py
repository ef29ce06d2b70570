"""Statistics of real speech for the SILK table generator: LPC analysis of the
pocketsphinx test recordings, their NLSF vectors split by voicing, pitch lags,
and the codebook training (k-means per stage).  Standard library only."""
import math
import os
import random
import struct
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from linalg import solve as _solve  # noqa: E402

DATA = "/usr/share/pocketsphinx/test/data"


def _recordings():
    files = []
    for root, _dirs, names in os.walk(DATA):
        for n in sorted(names):
            if n.endswith(".raw") or n.endswith(".wav"):
                files.append(os.path.join(root, n))
    return sorted(files)


def load_speech16k():
    """All recordings joined, as a list of floats at 16 kHz."""
    out = []
    for path in _recordings():
        if path.endswith(".wav"):
            with wave.open(path, "rb") as w:
                if w.getframerate() != 16000 or w.getsampwidth() != 2 or w.getnchannels() != 1:
                    continue
                raw = w.readframes(w.getnframes())
        else:
            with open(path, "rb") as f:
                raw = f.read()
        n = len(raw) // 2
        out.extend(float(v) for v in struct.unpack("<%dh" % n, raw[: 2 * n]))
    if not out:
        raise SystemExit("pocketsphinx-testdata is needed to train the SILK tables")
    return out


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


def levinson(r, order):
    a = [0.0] * (order + 1)
    a[0] = 1.0
    err = r[0]
    for i in range(1, order + 1):
        acc = r[i] + sum(a[j] * r[i - j] for j in range(1, i))
        k = -acc / err
        new = a[:]
        for j in range(1, i):
            new[j] = a[j] + k * a[i - j]
        new[i] = k
        a = new
        err *= 1 - k * k
        if err <= 0:
            return None
    return a  # A(z) = sum a[k] z^-k, a[0] = 1


def _sym_eval(c, w):
    # c: coefficients of a symmetric polynomial of even degree 2m (c[0..2m]);
    # value of e^{jmw} C(e^{jw}) = c[m] + 2 sum_{k<m} c[k] cos((m-k) w).
    m = (len(c) - 1) // 2
    v = c[m]
    for k in range(m):
        v += 2 * c[k] * math.cos((m - k) * w)
    return v


def lpc_to_nlsf(a):
    d = len(a) - 1
    p = [a[k] + (a[d + 1 - k] if 1 <= d + 1 - k <= d else (1.0 if d + 1 - k == 0 else 0.0)) for k in range(d + 1)]
    q = [a[k] - (a[d + 1 - k] if 1 <= d + 1 - k <= d else (1.0 if d + 1 - k == 0 else 0.0)) for k in range(d + 1)]
    # degree d+1 polynomials; remove the roots at z = -1 (P) and z = 1 (Q)
    p.append(a[0])
    q.append(-a[0])
    pd = [p[0]]
    for k in range(1, d + 1):
        pd.append(p[k] - pd[-1])
    qd = [q[0]]
    for k in range(1, d + 1):
        qd.append(q[k] + qd[-1])
    roots = []
    grid = 256
    for poly in (pd, qd):
        prev_w, prev_v = 0.0, _sym_eval(poly, 0.0)
        for g in range(1, grid + 1):
            w = math.pi * g / grid
            v = _sym_eval(poly, w)
            if (v > 0) != (prev_v > 0):
                lo, hi, vlo = prev_w, w, prev_v
                for _ in range(12):
                    mid = 0.5 * (lo + hi)
                    vm = _sym_eval(poly, mid)
                    if (vm > 0) == (vlo > 0):
                        lo, vlo = mid, vm
                    else:
                        hi = mid
                roots.append(0.5 * (lo + hi))
            prev_w, prev_v = w, v
    if len(roots) != d:
        return None
    roots.sort()
    return [int(round(r / math.pi * 32768)) for r in roots]


def frames(x, rate, order, hop_ms=10):
    """Yields (nlsf_q15, voiced, lag_ms) for the active frames of x."""
    n = rate * 30 // 1000
    hop = rate * hop_ms // 1000
    win = [0.54 - 0.46 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    lagwin = [math.exp(-0.5 * (2 * math.pi * 60.0 * k / rate) ** 2) for k in range(order + 1)]
    energies = []
    for s in range(0, len(x) - n, hop):
        energies.append(sum(v * v for v in x[s:s + n]) / n)
    thresh = max(sorted(energies)[int(0.3 * len(energies))], 1e4)
    for fi, s in enumerate(range(0, len(x) - n, hop)):
        if energies[fi] < thresh:
            continue
        seg = [x[s + i] * win[i] for i in range(n)]
        r = [sum(seg[i] * seg[i + k] for i in range(n - k)) * lagwin[k] for k in range(order + 1)]
        r[0] *= 1.0001
        a = levinson(r, order)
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
    """Plain k-means; centroids given in `fixed` (index -> vector) never move."""
    rng = random.Random(seed)
    dim = len(data[0])
    cents = [list(v) for v in rng.sample(data, k)] if len(data) >= k else [list(rng.choice(data)) for _ in range(k)]
    for i, v in fixed.items():
        cents[i] = list(v)
    assign = [0] * len(data)
    for _ in range(iters):
        for n, v in enumerate(data):
            best, bi = None, 0
            for i, c in enumerate(cents):
                d = 0.0
                for j in range(dim):
                    t = v[j] - c[j]
                    d += t * t
                    if best is not None and d >= best:
                        break
                if best is None or d < best:
                    best, bi = d, i
            assign[n] = bi
        sums = [[0.0] * dim for _ in range(k)]
        counts = [0] * k
        for n, v in enumerate(data):
            counts[assign[n]] += 1
            s = sums[assign[n]]
            for j in range(dim):
                s[j] += v[j]
        for i in range(k):
            if i in fixed:
                continue
            if counts[i] == 0:
                cents[i] = list(rng.choice(data))  # re-seed an empty cell
            else:
                cents[i] = [s / counts[i] for s in sums[i]]
    counts = [0] * k
    for a in assign:
        counts[a] += 1
    return cents, counts


def nearest(v, cents):
    best, bi = None, 0
    for i, c in enumerate(cents):
        d = sum((a - b) ** 2 for a, b in zip(v, c))
        if best is None or d < best:
            best, bi = d, i
    return bi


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
        win = [seg[i] * (0.54 - 0.46 * math.cos(2 * math.pi * i / (len(seg) - 1))) for i in range(len(seg))]
        r = [sum(win[i] * win[i + k] for i in range(len(win) - k)) for k in range(order + 1)]
        r[0] = r[0] * 1.0001 + 1e-3
        a = levinson(r, order)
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
            b = _solve(m, v)
            if b is None or sum(b) <= 0.05 or sum(abs(c) for c in b) > 1.5 * sum(b):
                continue
            out.append([c * 16384.0 for c in b])
    return out
