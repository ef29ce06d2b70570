"""Code shared by the table generators in tools/: the speech corpus, LPC
analysis (autocorrelation, Levinson, LPC to line spectral frequencies),
k-means, a small linear solver and the C++ formatting of value lists.

Standard library only; sox (Debian package) resamples. Every result is
deterministic: sox is always run with -D, since its dither draws a fresh
random seed on every run and would make every regeneration differ.
"""

import math
import os
import struct
import subprocess
import wave

# ---------------------------------------------------------------------------
# Speech corpus

# Debian pocketsphinx-testdata: sentences recorded at 16 kHz (headerless
# .raw and 16-bit mono .wav).
SPHINX_DATA = "/usr/share/pocketsphinx/test/data"
SPHINX_SENTENCES = ("goforward.raw", "numbers.raw", "something.raw")
# Debian ktuberling-data: single spoken words, full band at 44.1 kHz, many
# speakers. The 16 kHz sentences leave everything above 8 kHz empty, so
# tables for 24 and 32 kHz modes learn from these.
WORDS_DATA = "/usr/share/ktuberling/sounds"
WORDS_LANGUAGES = ("en", "de", "da", "uk", "gl", "el")

_RAW_16K = ("-t", "raw", "-r", "16000", "-b", "16", "-e", "signed", "-c", "1")


def sphinx_paths(which="sentences"):
    """Recordings of pocketsphinx-testdata: "sentences" (the three short
    ones), "librivox" (its .wav read passages, by name) or "all" (every .raw
    and .wav below the data folder, by full path)."""
    if not os.path.isdir(SPHINX_DATA):
        raise SystemExit("the speech corpus needs the Debian package pocketsphinx-testdata")
    if which == "sentences":
        return [os.path.join(SPHINX_DATA, n) for n in SPHINX_SENTENCES]
    if which == "librivox":
        folder = os.path.join(SPHINX_DATA, "librivox")
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".wav")]
    if which == "all":
        found = []
        for root, _dirs, names in os.walk(SPHINX_DATA):
            found += [os.path.join(root, n) for n in names if n.endswith((".raw", ".wav"))]
        return sorted(found)
    raise ValueError(which)


def _wav_16k_mono(w):
    return w.getframerate() == 16000 and w.getsampwidth() == 2 and w.getnchannels() == 1


def read_pcm16(path):
    """16-bit samples of a 16 kHz recording: a headerless .raw (an odd last
    byte is dropped) or a 16-bit mono 16 kHz .wav; None for any other .wav."""
    if path.endswith(".wav"):
        with wave.open(path, "rb") as w:
            if not _wav_16k_mono(w):
                return None
            raw = w.readframes(w.getnframes())
    else:
        with open(path, "rb") as f:
            raw = f.read()
    n = len(raw) // 2
    return list(struct.unpack("<%dh" % n, raw[:2 * n]))


def sox_pcm(source, rate, input_format=(), data=None):
    """`source` (a path, or "-" with `data` as its bytes) as 16-bit mono
    samples at `rate`, resampled by sox without dither."""
    cmd = ["sox", "-D", "-V1", *input_format, source,
           "-t", "raw", "-r", str(rate), "-b", "16", "-e", "signed", "-c", "1", "-"]
    raw = subprocess.run(cmd, input=data, check=True, capture_output=True).stdout
    return list(struct.unpack("<%dh" % (len(raw) // 2), raw))


def sphinx_speech(which="sentences", rate=16000):
    """The chosen pocketsphinx recordings, one list of samples each; at any
    rate but 16 kHz through sox. Wav files of another format are skipped."""
    blocks = []
    for path in sphinx_paths(which):
        if rate == 16000:
            x = read_pcm16(path)
        elif path.endswith(".wav"):
            with wave.open(path, "rb") as w:
                x = sox_pcm(path, rate) if _wav_16k_mono(w) else None
        else:
            x = sox_pcm(path, rate, _RAW_16K)
        if x is not None:
            blocks.append(x)
    return blocks


def word_paths(languages=WORDS_LANGUAGES):
    if not os.path.isdir(WORDS_DATA):
        raise SystemExit("the full-band speech needs the Debian package ktuberling-data")
    paths = []
    for lang in languages:
        folder = os.path.join(WORDS_DATA, lang)
        paths += [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".ogg")]
    return paths


def words_speech(rate, languages=WORDS_LANGUAGES):
    """The spoken words of ktuberling-data (about eleven minutes over the
    default languages), one list of samples per word at `rate`, mixed to
    mono. Resampling clips a few peaks of the loudest words."""
    return [sox_pcm(path, rate) for path in word_paths(languages)]


# ---------------------------------------------------------------------------
# LPC analysis


def hamming(n):
    return [0.54 - 0.46 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]


def autocorr(x, order):
    """r[k] = sum x[i] x[i + k], k = 0..order."""
    n = len(x)
    return [sum(x[i] * x[i + k] for i in range(n - k)) for k in range(order + 1)]


def lag_window(order, rate, f0=60.0):
    """Gaussian lag window: widens every spectral peak to about f0 Hz."""
    return [math.exp(-0.5 * (2 * math.pi * f0 * k / rate) ** 2) for k in range(order + 1)]


def _levinson(r, order):
    a = [1.0] + [0.0] * order
    ks = []
    err = r[0]
    if err <= 0:
        return None
    for i in range(1, order + 1):
        acc = r[i] + sum(a[j] * r[i - j] for j in range(1, i))
        k = -acc / err
        ks.append(k)
        a = [a[j] + k * a[i - j] if 1 <= j < i else a[j] for j in range(order + 1)]
        a[i] = k
        err *= 1 - k * k
        if err <= 0:
            return None
    return a, ks


def levinson(r, order):
    """A(z) = sum a[k] z^-k, a[0] = 1, from the autocorrelation r[0..order];
    None where the prediction error reaches zero (no stable filter)."""
    got = _levinson(r, order)
    return None if got is None else got[0]


def reflection_coefficients(r, order):
    """The reflection coefficients k_1..k_order of the same recursion (k_i is
    a_i of the order-i filter); None where it turns unstable."""
    got = _levinson(r, order)
    return None if got is None else got[1]


def bandwidth_expand(a, gamma):
    return [a[k] * gamma ** k for k in range(len(a))]


def _chebyshev(f):
    """The function x -> sum f[i] T_{m-i}(x) (f[0] = 1, the last term
    halved): at x = cos w the sum or difference polynomial of A(z) with its
    trivial root removed, up to a positive factor."""
    m = len(f) - 1
    inner = f[2:m]
    last = f[m] / 2

    def value(x):
        x2 = 2 * x
        b2, b1 = 1.0, x2 + f[1]
        for c in inner:
            b2, b1 = b1, x2 * b1 - b2 + c
        return x * b1 - b2 + last
    return value


_cos_grids = {}


def lpc_to_lsf(a, grid, bisections):
    """Line spectral frequencies (radians, rising) of A(z), even order p =
    len(a) - 1, or None unless exactly p are found.

    Each of the two polynomials is scanned on `grid` equal steps over
    [0, pi]; a sign change between neighbours is narrowed by `bisections`
    halvings and its root taken at the middle. The grid must be fine enough
    that no step holds two roots of one polynomial. The resolution,
    pi / grid / 2^bisections, is part of what a table was trained with: each
    generator keeps its own."""
    p = len(a) - 1
    assert p >= 4 and p % 2 == 0
    half = p // 2
    sum_poly, diff_poly = [1.0] * (half + 1), [1.0] * (half + 1)
    for i in range(half):
        sum_poly[i + 1] = a[i + 1] + a[p - i] - sum_poly[i]
        diff_poly[i + 1] = a[i + 1] - a[p - i] + diff_poly[i]
    points = _cos_grids.get(grid)
    if points is None:
        points = _cos_grids[grid] = [(math.pi * g / grid, math.cos(math.pi * g / grid)) for g in range(grid + 1)]
    roots = []
    for f in (_chebyshev(sum_poly), _chebyshev(diff_poly)):
        lo_w, lo_v = 0.0, f(1.0)
        for w, x in points[1:]:
            v = f(x)
            if (v < 0) != (lo_v < 0):
                lo, hi, flo = lo_w, w, lo_v
                for _ in range(bisections):
                    mid = 0.5 * (lo + hi)
                    fm = f(math.cos(mid))
                    if (fm < 0) == (flo < 0):
                        lo, flo = mid, fm
                    else:
                        hi = mid
                roots.append(0.5 * (lo + hi))
            lo_w, lo_v = w, v
    roots.sort()
    return roots if len(roots) == p else None


# ---------------------------------------------------------------------------
# Clustering


def _nearest_with_distance(v, centres):
    best, bi = math.inf, 0
    dims = range(len(v))
    for i, c in enumerate(centres):
        d = 0.0
        for j in dims:
            t = v[j] - c[j]
            d += t * t
            if d >= best:
                break
        else:
            best, bi = d, i
    return bi, best


def nearest(v, centres):
    """Index of the centre nearest to v (squared distance; the first on a tie)."""
    return _nearest_with_distance(v, centres)[0]


def kmeans(data, centres, iterations, fixed=(), reseed=None):
    """Lloyd's k-means from the starting `centres`.

    Centres whose index is in `fixed` take part in the assignment but never
    move. A cell left empty by an assignment gets reseed(index, farthest),
    `farthest` being the point farthest from its centre in that assignment,
    or keeps its centre when there is no reseed or it gives None.
    Returns the centres and the size of each cell in the last assignment."""
    centres = [list(c) for c in centres]
    k = len(centres)
    dims = len(data[0])
    counts = [0] * k
    for _ in range(iterations):
        sums = [[0.0] * dims for _ in range(k)]
        counts = [0] * k
        worst, farthest = 0.0, None
        for v in data:
            bi, d = _nearest_with_distance(v, centres)
            counts[bi] += 1
            s = sums[bi]
            for j in range(dims):
                s[j] += v[j]
            if d > worst:
                worst, farthest = d, v
        for i in range(k):
            if i in fixed:
                continue
            if counts[i]:
                centres[i] = [s / counts[i] for s in sums[i]]
            elif reseed is not None:
                new = reseed(i, farthest)
                if new is not None:
                    centres[i] = new
    return centres, counts


# ---------------------------------------------------------------------------
# Linear algebra


def solve(m, v):
    """Gaussian elimination with partial pivoting; None when singular."""
    n = len(v)
    a = [row[:] + [v[i]] for i, row in enumerate(m)]
    for c in range(n):
        piv = max(range(c, n), key=lambda r: abs(a[r][c]))
        if abs(a[piv][c]) < 1e-9:
            return None
        a[c], a[piv] = a[piv], a[c]
        for r in range(c + 1, n):
            f = a[r][c] / a[c][c]
            for k in range(c, n + 1):
                a[r][k] -= f * a[c][k]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (a[r][n] - sum(a[r][k] * x[k] for k in range(r + 1, n))) / a[r][r]
    return x


# ---------------------------------------------------------------------------
# C++ output


def value_lines(values, per_line, fmt=str, indent="    "):
    """The values as lines of a C++ initialiser, `per_line` to a line, each
    line ending in a comma."""
    return "\n".join(indent + ", ".join(fmt(v) for v in values[i:i + per_line]) + ","
                     for i in range(0, len(values), per_line))


def braced(values, fmt=str):
    """One row of a C++ initialiser: {a, b, c}."""
    return "{" + ", ".join(fmt(v) for v in values) + "}"
