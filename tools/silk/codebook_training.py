"""Training of the SILK NLSF and LTP codebooks with the encoder's own way of
measuring and searching in the loop, for the table generator.

The speech is the full-band spoken words of ktuberling-data in the languages
that `make quality` does not measure (tablegen.WORDS_LANGUAGES are the ones
it does), so that the figures it prints are not flattered by the training.

What mirrors the encoder:
- NLSF targets: the frame's LPC by the Burg method over its four subframes
  (each with the order's samples before it, levels evened out), widened by
  0.99995, after a high-pass at 80 Hz; voiced frames train the voiced
  codebook, the others the unvoiced one.
- NLSF error: Laroia's weights on the target, the weighted squared error the
  quantiser minimises; stages are found by the quantiser's tree search.
- The codebooks are refined jointly: each stage's vectors become the
  weighted means of what the other stages leave of the vectors that chose
  them, round after round (a Gauss-Seidel pass over the stages).
- LTP targets: per 5 ms subframe of a voiced frame, the five-tap predictor of
  the LPC residual and its correlation matrix, regularised and normalised by
  the prediction's residual energy as the encoder's LTP analysis does.
- LTP search: for each frame one of the three codebooks and a row per
  subframe by weighted error plus the rate weight times the rows' printed
  code lengths, as the encoder chooses them; each row then moves to the
  matrix-weighted mean of the predictors that chose it.

Standard library only; every random choice is seeded."""
import array
import math
import operator
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tablegen  # noqa: E402

HELD_OUT_LANGUAGES = tuple(sorted(
    lang for lang in os.listdir(tablegen.WORDS_DATA)
    if os.path.isdir(os.path.join(tablegen.WORDS_DATA, lang)) and not lang.endswith(".soundtheme")
    and "@" not in lang and lang not in tablegen.WORDS_LANGUAGES)) if os.path.isdir(tablegen.WORDS_DATA) else ()

_mul = operator.mul
_sub = operator.sub


# ---------------------------------------------------------------- speech


def held_out_words(rate):
    """The held-out words joined, as floats at `rate` (sox joins only files
    of one channel count and rate in one run: a language takes a run for
    each such kind of file it has)."""
    if not HELD_OUT_LANGUAGES:
        raise SystemExit("the full-band speech needs the Debian package ktuberling-data")
    out = array.array("d")
    for lang in HELD_OUT_LANGUAGES:
        folder = os.path.join(tablegen.WORDS_DATA, lang)
        files = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".ogg")]
        if not files:
            continue
        kinds = list(zip(*(subprocess.run(["soxi", flag, *files], check=True, capture_output=True,
                                          text=True).stdout.split() for flag in ("-c", "-r"))))
        for kind in sorted(set(kinds)):
            group = [f for f, k in zip(files, kinds) if k == kind]
            cmd = ["sox", "-D", "-V1", *group, "-t", "raw", "-r", str(rate), "-b", "16", "-e", "signed", "-c", "1", "-"]
            raw = subprocess.run(cmd, check=True, capture_output=True).stdout
            out.extend(struct.unpack("<%dh" % (len(raw) // 2), raw))
    return out


def highpass(x, rate, cutoff=80.0):
    """First-order high-pass: the rumble the encoder's input filter takes off."""
    r = math.exp(-2.0 * math.pi * cutoff / rate)
    y = array.array("d", bytes(8 * len(x)))
    prev_x, prev_y = 0.0, 0.0
    for i, v in enumerate(x):
        prev_y = v - prev_x + r * prev_y
        prev_x = v
        y[i] = prev_y
    return y


# ---------------------------------------------------------------- analysis


def burg(subframes, order):
    """Prediction coefficients A (x[n] ~ sum A[k] x[n-1-k]) of the Burg method
    over the subframes jointly, conditioned as the encoder conditions them."""
    conditioning = 2.5e-5
    c0 = sum(v * v for y in subframes for v in y)
    first = [0.0] * order
    for y in subframes:
        n = len(y)
        for j in range(1, order + 1):
            first[j - 1] += sum(map(_mul, y[:n - j], y[j:]))
    last = list(first)
    caf = [0.0] * (order + 1)
    cab = [0.0] * (order + 1)
    caf[0] = cab[0] = c0 + conditioning * c0 + 1e-9
    af = [0.0] * order
    for m in range(order):
        for y in subframes:
            n = len(y)
            t1, t2 = y[m], y[n - m - 1]
            for k in range(m):
                first[k] -= y[m] * y[m - k - 1]
                last[k] -= y[n - m - 1] * y[n - m + k]
                t1 += y[m - k - 1] * af[k]
                t2 += y[n - m + k] * af[k]
            for k in range(m + 1):
                caf[k] -= t1 * y[m - k]
                cab[k] -= t2 * y[n - m + k - 1]
        t1, t2 = first[m], last[m]
        for k in range(m):
            t1 += last[m - k - 1] * af[k]
            t2 += first[m - k - 1] * af[k]
        caf[m + 1], cab[m + 1] = t1, t2
        num, eb, ef = cab[m + 1], cab[0], caf[0]
        for k in range(m):
            num += cab[m - k] * af[k]
            eb += cab[k + 1] * af[k]
            ef += caf[k + 1] * af[k]
        rc = -2.0 * num / (ef + eb)
        for k in range((m + 1) // 2):
            lo, hi = af[k], af[m - k - 1]
            af[k], af[m - k - 1] = lo + rc * hi, hi + rc * lo
        af[m] = rc
        for k in range(m + 2):
            old = caf[k]
            caf[k] += rc * cab[m - k + 1]
            cab[m - k + 1] += rc * old
    return [-v for v in af]


def laroia(x):
    """Laroia's NLSF weights of x (NLSFs as fractions of the Nyquist band)."""
    def inv(gap):
        return 1.0 / gap if gap > 0.0001 else 10000.0
    d = len(x)
    w = [0.0] * d
    a, b = inv(x[0]), inv(x[1] - x[0])
    w[0] = a + b
    for k in range(1, d - 2, 2):
        a = inv(x[k + 1] - x[k])
        w[k] = a + b
        b = inv(x[k + 2] - x[k + 1])
        w[k + 1] = a + b
    w[d - 1] = inv(1.0 - x[d - 1]) + b
    return w


def _voiced(seg, rate):
    # Normalised autocorrelation at 4 kHz over 2.5 .. 18 ms, then the lag
    # refined at the full rate.
    step = rate // 4000
    y = [sum(seg[i:i + step]) for i in range(0, len(seg) - step + 1, step)]
    mean = sum(y) / len(y)
    y = [v - mean for v in y]
    best, best_lag = 0.0, 0
    for lag in range(10, 73):
        a, b = y[lag:], y[:len(y) - lag]
        e0, e1 = sum(map(_mul, a, a)), sum(map(_mul, b, b))
        if e0 <= 0 or e1 <= 0:
            continue
        c = sum(map(_mul, a, b)) / math.sqrt(e0 * e1)
        if c > best:
            best, best_lag = c, lag
    lag, best_full = best_lag * step, -2.0
    half = len(seg) // 2
    for t in range(max(2, best_lag * step - step), best_lag * step + step + 1):
        a, b = seg[half:], seg[half - t:len(seg) - t]
        e = math.sqrt(sum(map(_mul, a, a)) * sum(map(_mul, b, b)))
        c = sum(map(_mul, a, b)) / e if e > 0 else 0.0
        if c > best_full:
            best_full, lag = c, t
    return best > 0.5, lag


def _long_term_residual(x, start, count, lag):
    """x[start .. start + count) less its five-tap long-term prediction at
    `lag`, the taps fitted by least squares over the same span."""
    rows = [x[t - lag - 2:t - lag + 3][::-1] for t in range(start, start + count)]
    target = x[start:start + count]
    cols = list(zip(*rows))
    m = [[sum(map(_mul, cols[i], cols[j])) for j in range(5)] for i in range(5)]
    ridge = 1e-3 * (sum(m[i][i] for i in range(5)) + 1.0)
    for i in range(5):
        m[i][i] += ridge
    b = _solve(m, [sum(map(_mul, cols[i], target)) for i in range(5)])
    return [v - sum(map(_mul, b, row)) for v, row in zip(target, rows)]


def analyse(x, rate, order, every=1):
    """The active 20 ms frames of x (every `every`-th): a list of
    (nlsf as fractions, voiced, lag in samples, A, frame start).  As in the
    encoder, a voiced frame's spectrum is taken after its long-term
    prediction, and each subframe's level is evened out first."""
    n = rate // 50
    sub = n // 4
    frames = []
    starts = list(range(2 * n, len(x) - n, n))
    energy = [sum(v * v for v in x[s:s + n]) / n for s in starts]
    threshold = max(sorted(energy)[int(0.3 * len(energy))], 1e4)
    kept = [s for s, e in zip(starts, energy) if e >= threshold][::every]
    for s in kept:
        voiced, lag = _voiced(x[s - n:s + n], rate)
        if lag < 2 * rate // 1000:
            voiced = False
        chunks = []
        for k in range(4):
            at = s + k * sub - order
            c = _long_term_residual(x, at, sub + order, lag) if voiced else list(x[at:at + sub + order])
            rms = math.sqrt(sum(v * v for v in c) / len(c)) + 1.0
            chunks.append([v / rms for v in c])
        a = burg(chunks, order)
        a = [c * 0.99995 ** (k + 1) for k, c in enumerate(a)]
        roots = tablegen.lpc_to_lsf([1.0] + [-c for c in a], 256, 12)
        if roots is None:
            continue
        frames.append(([r / math.pi for r in roots], voiced, lag, a, s))
    return frames


# ---------------------------------------------------------------- NLSF codebooks


def _errors(w, r, vectors, squares):
    """Weighted squared errors of r against every vector, through
    sum w r^2 - 2 sum (w r) c + sum w c^2 (`squares` holds each c^2)."""
    wr = list(map(_mul, w, r))
    base = sum(map(_mul, wr, r))
    return [base - 2.0 * sum(map(_mul, wr, c)) + sum(map(_mul, w, c2)) for c, c2 in zip(vectors, squares)]


def _squares(vectors):
    return [list(map(_mul, c, c)) for c in vectors]


def _nearest(w, r, vectors, squares):
    e = _errors(w, r, vectors, squares)
    return min(range(len(e)), key=e.__getitem__)


def _encode(stages, squares, x, w, survivors=1):
    """The quantiser's tree search: the best `survivors` paths after every
    stage by weighted error; returns the best path."""
    paths = [([], x)]
    for vectors, sq in zip(stages, squares):
        scored = []
        for path, r in paths:
            for j, e in enumerate(_errors(w, r, vectors, sq)):
                scored.append((e, path, j, r))
        scored.sort(key=lambda t: t[0])
        paths = [(p + [j], list(map(_sub, r, vectors[j]))) for _e, p, j, r in scored[:survivors]]
    return paths[0][0]


def train_msvq(targets, weights, sizes, fixed, seed, iterations):
    """Multi-stage codebooks (floats, Q15 units) for the targets (Q15 units)
    under their weights. `fixed` maps (stage, index) to a vector that stays.
    Returns the stages and each stage's usage counts in the last search."""
    rng = random.Random(seed)
    d = len(targets[0])
    stages = []
    residual = [list(t) for t in targets]
    for s, k in enumerate(sizes):
        # A start: a few rounds of weighted k-means on what the stages before leave.
        cents = [list(v) for v in rng.sample(residual, k)]
        for (fs, fi), v in fixed.items():
            if fs == s:
                cents[fi] = [float(c) for c in v]
        for _ in range(2):
            num = [[0.0] * d for _ in range(k)]
            den = [[0.0] * d for _ in range(k)]
            sq = _squares(cents)
            for r, w in zip(residual, weights):
                j = _nearest(w, r, cents, sq)
                for i in range(d):
                    num[j][i] += w[i] * r[i]
                    den[j][i] += w[i]
            for j in range(k):
                if (s, j) not in fixed:
                    cents[j] = [num[j][i] / den[j][i] for i in range(d)] if den[j][0] > 0 else list(rng.choice(residual))
        stages.append(cents)
        sq = _squares(cents)
        residual = [list(map(_sub, r, cents[_nearest(w, r, cents, sq)])) for r, w in zip(residual, weights)]

    for it in range(iterations + 1):
        squares = [_squares(v) for v in stages]
        paths = [_encode(stages, squares, t, w) for t, w in zip(targets, weights)]
        if it == iterations:
            break
        # What each target keeps of its error; a stage's share is added back
        # while that stage is refitted.
        errors = []
        for t, p in zip(targets, paths):
            e = list(t)
            for vectors, j in zip(stages, p):
                e = list(map(_sub, e, vectors[j]))
            errors.append(e)
        for s, vectors in enumerate(stages):
            num = [[0.0] * d for _ in vectors]
            den = [[0.0] * d for _ in vectors]
            for e, w, p in zip(errors, weights, paths):
                c = vectors[p[s]]
                nj, dj = num[p[s]], den[p[s]]
                for i in range(d):
                    nj[i] += w[i] * (e[i] + c[i])
                    dj[i] += w[i]
            old = [list(v) for v in vectors]
            for j in range(len(vectors)):
                if (s, j) in fixed:
                    continue
                if den[j][0] > 0:
                    vectors[j] = [num[j][i] / den[j][i] for i in range(d)]
                else:
                    # An unused vector takes what a random target leaves.
                    n = rng.randrange(len(targets))
                    vectors[j] = list(map(operator.add, errors[n], vectors[paths[n][s]]))
            for e, p in zip(errors, paths):
                j = p[s]
                e[:] = map(operator.add, e, map(_sub, old[j], vectors[j]))
    usage = [[0] * len(v) for v in stages]
    for p in paths:
        for s, j in enumerate(p):
            usage[s][j] += 1
    return stages, usage


# ---------------------------------------------------------------- LTP codebooks


def _solve(m, v):
    x = tablegen.solve(m, v)
    return x if x is not None else [0.0] * len(v)


def ltp_targets(frames, x, rate, mu):
    """Per voiced frame: (mu, four (taps, matrix) pairs) from the LPC residual
    of the frame at its pitch lag."""
    n = rate // 50
    sub = n // 4
    out = []
    for _nlsf, voiced, lag, a, s in frames:
        if not voiced or lag < 2 * rate // 1000:
            continue
        order = len(a)
        start = s - lag - 4 - order
        if start - order < 0:
            continue
        e = [x[t] - sum(map(_mul, a, x[t - order:t][::-1])) for t in range(start, s + n)]
        at = lambda t: e[t - start]  # noqa: E731
        subs = []
        for k in range(4):
            t0 = s + k * sub
            target = [at(t) for t in range(t0, t0 + sub)]
            rows = [[at(t - lag + 2 - j) for j in range(5)] for t in range(t0, t0 + sub)]
            cols = list(zip(*rows))
            m = [[sum(map(_mul, cols[i], cols[j])) for j in range(5)] for i in range(5)]
            r = [sum(map(_mul, cols[i], target)) for i in range(5)]
            energy = sum(map(_mul, target, target))
            c = (energy + 1.0 + m[0][0] + m[4][4]) * 0.0033333332
            for i in range(5):
                m[i][i] += c
            energy += c
            b = _solve(m, r)
            resid = energy - 2.0 * sum(map(_mul, b, r)) + sum(b[i] * sum(map(_mul, m[i], b)) for i in range(5))
            scale = 1.0 / max(resid, 1e-3 * energy, 1e-9)
            subs.append((b, [[v * scale for v in row] for row in m]))
        out.append((mu, subs))
    return out


def _prepare(target):
    b, w = target
    wb = [sum(map(_mul, row, b)) for row in w]
    bwb = sum(map(_mul, b, wb))
    upper = [w[i][j] * (1.0 if i == j else 2.0) for i in range(5) for j in range(i, 5)]
    return bwb, wb, upper


def _row_terms(c):
    return c, [c[i] * c[j] for i in range(5) for j in range(i, 5)]


def train_ltp(frames, books, fixed_first, rates_q6, iterations):
    """Refines the three LTP codebooks (rows in floats, Q14 units / 16384).
    Row 0 of each stays. Returns the books, rows 1.. ordered by usage (the
    printed code lengths rise with the row), and the usage counts."""
    books = [[list(r) for r in book] for book in books]
    prepared = [(mu, [_prepare(t) for t in subs]) for mu, subs in frames]
    usage = [[0] * len(b) for b in books]
    for it in range(iterations + 1):
        terms = [[_row_terms(r) for r in book] for book in books]
        choice = []
        usage = [[0] * len(b) for b in books]
        for mu, subs in prepared:
            best = None
            for k, book in enumerate(books):
                total, rows = 0.0, []
                for bwb, wb, upper in subs:
                    costs = [bwb - 2.0 * sum(map(_mul, c, wb)) + sum(map(_mul, cc, upper)) + mu * rates_q6[k][j] / 64.0
                             for j, (c, cc) in enumerate(terms[k])]
                    j = min(range(len(costs)), key=costs.__getitem__)
                    total += costs[j]
                    rows.append(j)
                if best is None or total < best[0]:
                    best = (total, k, rows)
            choice.append((best[1], best[2]))
            for j in best[2]:
                usage[best[1]][j] += 1
        if it == iterations:
            break
        num = [[[0.0] * 5 for _ in b] for b in books]
        den = [[[[0.0] * 5 for _ in range(5)] for _ in b] for b in books]
        for (k, rows), (_mu, subs) in zip(choice, frames):
            for j, (b, w) in zip(rows, subs):
                for i in range(5):
                    num[k][j][i] += sum(map(_mul, w[i], b))
                    for q in range(5):
                        den[k][j][i][q] += w[i][q]
        for k, book in enumerate(books):
            for j in range(1, len(book)):
                if usage[k][j]:
                    book[j] = [max(-2.0, min(2.0, v)) for v in _solve(den[k][j], num[k][j])]
            order = [0] + sorted(range(1, len(book)), key=lambda j: (-usage[k][j], j))
            books[k] = [book[j] for j in order]
        for k, first in enumerate(fixed_first):
            books[k][0] = [v / 16384.0 for v in first]
    return books, usage
