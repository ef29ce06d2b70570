#!/usr/bin/env python3
"""Generates primitives/fixed/tables_designed.cpp: the split-VQ LSP band
codebooks and the two five-tap adaptive-codebook gain tables; and
codec/g723/tables_designed.cpp: the taming bound of every gain row.

Run from the top of the tree:  python3 tools/fixed/gen_tables.py

Only rows 0 and 1 of each table are fixed; the rest is designed here,
deterministically (seeded), so re-running gives the same file. Needs sox
and the recordings of pocketsphinx-testdata and ktuberling-data (Debian
packages).

LSP bands: trained on speech. The corpus is the pocketsphinx test
sentences and the ktuberling spoken words, at 8 kHz and high-passed. Every 10 ms a 180-sample Hamming window gives order-10 LPC
(lag window, slight bandwidth expansion) and its line frequencies; the
training vector is the LSP vector less its prediction from the vector
30 ms earlier, exactly as the decoder predicts (dc + 3/8 (prev - dc)).
Each band is a 256-cell k-means of those residuals in which rows 0 and 1
stay fixed; rows are kept ordered around the mean vector with a gap of at
least MIN_GAP, and sorted.

Gain rows: words 0..4 are taps b0..b4 in Q14 (b0 on the most delayed
sample T + 2, b4 on T - 2; their sum / 16384 is the pitch gain). They are
trained like the LSP rows: for every voiced 60-sample subframe of the corpus
the LPC residual gets the best integer lag by normalised correlation and the
least-squares five-tap predictor on that lag (regularised; fits leaning
on the outer taps or without positive gain dropped). The 85-row table
(6.3 kbit/s, lags below 58) learns from the short-lag predictors, the
170-row table from all. Rows 0 and 1 stay fixed, the rest is a k-means in
tap space, ordered by rising peak gain (the taming bound below) so that the
encoder's limited searches over the first rows keep the gentler predictors;
row 2 and the last row are brought to the peak gains given for them.
Words 5..19 follow from the taps for every row alike:
-(bi*bj)/2^14 rounded to nearest, squares first, then the pairs
(1,0),(2,0),(2,1),(3,0),(3,1),(3,2),(4,0),(4,1),(4,2),(4,3).

The gain rows are then refined with the encoder in the loop: the encoder
(tools/fixed/acb_trainer.cpp, built here from the tree's codec and
primitive sources with the candidate tables) codes the corpus at both
rates, and every row it chose at
least MIN_CHOICES times takes the least-squares taps (slightly regularised)
for the subframes that chose it; the table is then ordered and brought to
the given bounds again. TRAINER_ROUNDS such rounds. The encoder is fixed-
point and its statistics are summed in one order, so the result does not
depend on the compiler. Needs a C++20 compiler (CXX, else c++).

Taming bounds: for every row of both gain tables, the peak over frequency of
|B(e^jw)| of its five taps in Q13, rounded down, at least 1024 (0 for rows
85 and above of the 85-row column); rows 0, 1, 2 and 169 are the ones given.
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tablegen  # noqa: E402
from tablegen import solve  # noqa: E402

DC = [3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718]
BANDS = [(0, 3), (3, 3), (6, 4)]
ROW1 = [[-270, -1372, -1032], [-2114, -1302, 76], [0, 601, 512, -542]]
MIN_GAP = 100
PAIRS = [(1, 0), (2, 0), (2, 1), (3, 0), (3, 1), (3, 2), (4, 0), (4, 1), (4, 2), (4, 3)]
GAIN_ROW1 = {85: [800, 1496, 167, -256, -338], 170: [776, 212, 715, 670, 809]}
# Peak gains (Q13) given for row 2 and the last row of each table.
GAIN_ROW2_BOUND = {85: 1906, 170: 1678}
GAIN_TOP_BOUND = {85: 15255, 170: 18409}
TAP_LIMIT = 23170  # b * b / 2^14 stays within 16 bits


def speech_corpus():
    """Real recordings, 16-bit mono at 8 kHz: the pocketsphinx sentences and
    read book, and the spoken words of ktuberling-data, as (sentences, words)."""
    sentences = tablegen.sphinx_speech("sentences", 8000) + tablegen.sphinx_speech("librivox", 8000)
    return sentences, tablegen.words_speech(8000)


def lpc10(frame):
    """Order-10 LPC by autocorrelation with a lag window and Levinson;
    returns a[0..10] of A(z) = sum a_k z^-k, a_0 = 1, or None for silence."""
    n = len(frame)
    w = [x * h for x, h in zip(frame, tablegen.hamming(n))]
    r = tablegen.autocorr(w, 10)
    if r[0] < n * 100.0 ** 2:
        return None
    r[0] *= 1.0001
    r = [c * h for c, h in zip(r, tablegen.lag_window(10, 8000))]
    a = tablegen.levinson(r, 10)
    return None if a is None else tablegen.bandwidth_expand(a, 0.994)


def lsp_from_lpc(a):
    """Line frequencies in radians, located to pi / 512 / 2^30."""
    return tablegen.lpc_to_lsf(a, 512, 30)


def highpass(signal):
    """DC removal as an encoder does before its analysis."""
    out, xm, ym = [], 0.0, 0.0
    for x in signal:
        ym = x - xm + 0.99 * ym
        xm = x
        out.append(ym)
    return out


def training_residuals(corpus):
    """Per 10 ms step, the LSP vector (0..32767 scale) less its prediction
    from the vector 30 ms earlier, as the decoder forms it."""
    vectors = []
    for signal in map(highpass, corpus):
        lsps = []
        for start in range(0, len(signal) - 180, 80):
            a = lpc10(signal[start:start + 180])
            w = lsp_from_lpc(a) if a else None
            lsps.append([int(round(x * 32768 / math.pi - 0.5)) for x in w] if w else None)
        for i in range(3, len(lsps)):
            cur, prev = lsps[i], lsps[i - 3]
            if cur is None:
                continue
            prev = prev or DC
            vectors.append([cur[k] - DC[k] - ((12288 * (prev[k] - DC[k]) + 16384) >> 15) for k in range(10)])
    return vectors


def lsp_band(band, vectors, rng):
    """256 rows by k-means over the band's residuals; rows 0 and 1 are fixed
    centres that take part in the assignment but never move."""
    start, dims = BANDS[band]
    data = [v[start:start + dims] for v in vectors]
    data = rng.sample(data, min(len(data), 6000))
    fixed = [[0] * dims, ROW1[band]]
    free = [list(map(float, p)) for p in rng.sample(data, 254)]
    centres, _ = tablegen.kmeans(data, fixed + free, 10, fixed={0, 1},
                                 reseed=lambda i, far: list(map(float, rng.choice(data))))
    rows = [list(r) for r in fixed]
    for f in centres[2:]:
        row = [int(round(x)) for x in f]
        # Keep the band ordered around the mean vector with a small gap;
        # the decoder's stabiliser does the rest.
        for k in range(1, dims):
            lo = DC[start + k - 1] + row[k - 1] + MIN_GAP
            if DC[start + k] + row[k] < lo:
                row[k] = lo - DC[start + k]
        while row in rows:
            row[0] -= 1
        rows.append(row)
    body = sorted(rows[2:])
    return rows[:2] + body


def derived(taps):
    words = list(taps)
    for c in range(5):
        words.append(-((taps[c] * taps[c] + 8192) >> 14))
    for i, j in PAIRS:
        words.append(-((taps[i] * taps[j] + 8192) >> 14))
    return words


def pitch_predictors(corpus):
    """Five-tap predictors of the LPC residual, one per voiced 60-sample
    subframe: the best integer lag by normalised correlation, then the
    least-squares taps (regularised) on delays T+2 .. T-2.
    Returns (lag, taps) pairs with the taps as fractions."""
    found = []
    for signal in map(highpass, corpus):
        for start in range(240, len(signal) - 240, 240):
            a = lpc10(signal[start - 60:start + 120])
            if a is None:
                continue
            seg = signal[start - 160:start + 240]
            e = [sum(a[k] * seg[i - k] for k in range(11)) for i in range(10, len(seg))]
            base = 150  # e[base] is the first sample of the first subframe
            for sub in range(4):
                n0 = base + 60 * sub if base + 60 * sub + 60 <= len(e) else None
                if n0 is None:
                    break
                target = e[n0:n0 + 60]
                energy = sum(t * t for t in target)
                if energy <= 0:
                    continue
                best, lag = 0.0, 0
                for T in range(18, min(144, n0 - 2)):
                    past = e[n0 - T:n0 - T + 60]
                    c = sum(target[i] * past[i] for i in range(60))
                    p = sum(x * x for x in past)
                    if c > 0 and p > 0 and c * c / p > best:
                        best, lag = c * c / p, T
                if lag == 0 or best < 0.3 * energy:
                    continue  # unvoiced: no predictor worth learning
                cols = [e[n0 - (lag + 2 - k):n0 - (lag + 2 - k) + 60] for k in range(5)]
                m = [[sum(cols[i][t] * cols[j][t] for t in range(60)) for j in range(5)] for i in range(5)]
                ridge = 0.1 * sum(m[i][i] for i in range(5)) / 5
                for i in range(5):
                    m[i][i] += ridge
                v = [sum(cols[i][t] * target[t] for t in range(60)) for i in range(5)]
                taps = solve(m, v)
                if taps is None or not 0.05 < sum(taps) < 1.3:
                    continue
                # Fits that lean on the outer taps are noise, not pitch: the peak
                # must sit within one sample of the lag.
                if abs(taps[0]) > 0.35 or abs(taps[4]) > 0.35 or abs(taps[1]) > 0.7 or abs(taps[3]) > 0.7 \
                        or abs(taps[2]) > 1.25:
                    continue
                if max(range(5), key=lambda k: abs(taps[k])) in (0, 4):
                    continue
                found.append((lag, taps))
    return found


# Printed rows of the taming bounds: (85-row bound, 170-row bound).
TAMING_PRINTED = {0: (1024, 1024), 1: (1308, 1591), 2: (1906, 1678), 169: (0, 18409)}
TAMING_FLOOR = 1024


def peak_q13(taps):
    """Largest |B(e^jw)| of the five Q14 taps, in Q13: the most the adaptive
    codebook can amplify any component of the excitation over one pitch
    period. A coarse grid finds the peak and a ternary search refines it."""
    r = [sum(taps[i] * taps[i + k] for i in range(5 - k)) for k in range(5)]

    def power(w):
        return r[0] + 2 * sum(r[k] * math.cos(k * w) for k in range(1, 5))

    n = 512
    best = max(range(n + 1), key=lambda i: power(math.pi * i / n))
    lo, hi = math.pi * max(best - 1, 0) / n, math.pi * min(best + 1, n) / n
    for _ in range(60):
        a, b = lo + (hi - lo) / 3, hi - (hi - lo) / 3
        if power(a) < power(b):
            lo = a
        else:
            hi = b
    return math.sqrt(max(power(math.pi * best / n), power((lo + hi) / 2), 0.0)) / 2


def peak_gain(taps):
    return int(math.floor(peak_q13(taps) + 1e-9))


def taming_bound(taps):
    return max(TAMING_FLOOR, peak_gain(taps))


def taming_rows(g85, g170):
    rows = [(taming_bound(g85[i][:5]) if i < 85 else 0, taming_bound(g170[i][:5])) for i in range(170)]
    for i, printed in TAMING_PRINTED.items():
        assert rows[i] == printed, (i, rows[i], printed)
    assert max(r[0] for r in rows) == rows[84][0] == 15255
    return rows


def scaled_to_bound(shape, target):
    """Integer taps of this shape whose bound is exactly `target`, or None
    when a tap would pass TAP_LIMIT. The scale comes from the peak; the
    largest tap is then moved one step at a time (each step moves the peak
    by at most half a unit) until the rounded-down peak is the target."""
    scale = (target + 0.5) / peak_q13(shape)
    taps = [int(round(scale * x)) for x in shape]
    k = max(range(5), key=lambda i: (abs(taps[i]), -i))
    step = 1 if taps[k] >= 0 else -1
    for _ in range(200):
        if max(abs(t) for t in taps) > TAP_LIMIT:
            return None
        g = peak_gain(taps)
        if g == target:
            return taps
        taps[k] += step if g < target else -step
    raise AssertionError("no taps of bound %d for %s" % (target, shape))


def gain_table(rows, predictors, rng):
    """The taps of rows 2 and up: a k-means of the predictors in tap space,
    finished by finish_gain_table."""
    data = [taps for _, taps in predictors]
    data = rng.sample(data, min(len(data), 5000))
    fixed = [[0.0] * 5, [x / 16384.0 for x in GAIN_ROW1[rows]]]
    free = [list(p) for p in rng.sample(data, rows - 2)]
    centres, _ = tablegen.kmeans(data, fixed + free, 12, fixed={0, 1}, reseed=lambda i, far: list(rng.choice(data)))
    return finish_gain_table(rows, [[16384.0 * x for x in f] for f in centres[2:]])


def pitch_like(taps):
    """A pitch predictor: positive gain below about 1.2, the largest tap on
    one of the middle three."""
    big = max(range(5), key=lambda k: (abs(taps[k]), -k))
    return 0 < sum(taps) < 20000 and 1 <= big <= 3


def finish_gain_table(rows, shapes):
    """Rows 2 and up from tap shapes (Q14), ordered by rising peak gain, the
    bound by which the encoder tames its search: a search limited to the
    first rows keeps the gentler predictors. Row 2 is the gentlest shape
    brought to the bound given for it, the last row the strongest shape that
    can carry the largest bound given (at most TAP_LIMIT in any tap, and
    still a pitch predictor)."""
    shapes = sorted((list(c) for c in shapes), key=lambda c: (peak_q13(c), c))
    def carries_top(c):
        t = scaled_to_bound(c, GAIN_TOP_BOUND[rows])
        return t is not None and pitch_like(t)

    top = max((c for c in shapes if carries_top(c)), key=peak_q13)
    shapes.remove(top)
    gentlest = shapes.pop(0)
    body = [scaled_to_bound(gentlest, GAIN_ROW2_BOUND[rows])]
    body += sorted(([int(round(x)) for x in c] for c in shapes), key=lambda t: (peak_gain(t), t))
    body.append(scaled_to_bound(top, GAIN_TOP_BOUND[rows]))
    assert all(peak_gain(t) < GAIN_TOP_BOUND[rows] for t in body[:-1])
    taps = [[0] * 5, list(GAIN_ROW1[rows])]
    seen = {tuple(t) for t in taps}
    for t in body:
        while tuple(t) in seen:
            t[2] += 1
        seen.add(tuple(t))
        taps.append(t)
    return taps


# ---------------------------------------------------------------------------
# Gain rows refined with the encoder in the loop


TRAINER = "tools/fixed/acb_trainer.cpp"
TRAINER_SOURCE_DIRS = ["codec/g723", "primitives/fixed", "primitives/common"]
TRAINER_ROUNDS = 3
MIN_CHOICES = 10   # a row chosen fewer times keeps its taps
RIDGE = 0.01       # of the mean diagonal, added to the normal equations


def trainer_objects(root, work):
    """Objects of the encoder with the search wrapped (see acb_trainer.cpp),
    compiled three at a time; the designed tables are left out."""
    cxx = os.environ.get("CXX", "c++")
    flags = ["-std=c++20", "-O2", "-ffp-contract=off", "-w", "-I", root]
    jobs = []
    for d in TRAINER_SOURCE_DIRS:
        for name in sorted(os.listdir(os.path.join(root, d))):
            if name.endswith(".cpp") and name != "tables_designed.cpp":
                extra = ["-Dadaptive_codebook_search_i16=real_adaptive_codebook_search_i16"] \
                    if name == "acb_search.cpp" else []
                jobs.append((os.path.join(root, d, name), extra))
    jobs.append((os.path.join(root, TRAINER), []))
    objects, running = [], []
    for i, (src, extra) in enumerate(jobs):
        obj = os.path.join(work, "%d.o" % i)
        running.append(subprocess.Popen([cxx, *flags, *extra, "-c", src, "-o", obj]))
        objects.append(obj)
        if len(running) == 3 or i == len(jobs) - 1:
            for proc in running:
                assert proc.wait() == 0, "compiling the trainer failed"
            running = []
    return cxx, flags, objects


def choice_statistics(work, build, fixed_text, bounds_text, speech):
    """Runs the encoder with these tables over the speech files; per table
    and row: (count, normal matrix, right-hand side)."""
    cxx, flags, objects = build
    sources = []
    for name, text in (("fixed_tables.cpp", fixed_text), ("taming_tables.cpp", bounds_text)):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        sources.append(path)
    exe = os.path.join(work, "trainer")
    subprocess.run([cxx, *flags, *sources, *objects, "-o", exe], check=True)
    out = subprocess.run([exe, *speech], check=True, capture_output=True, text=True).stdout
    stats = {}
    for line in out.splitlines():
        f = line.split()
        values = [float(x) for x in f[3:]]
        stats[(int(f[0]), int(f[1]))] = (int(f[2]), [values[5 * i:5 * i + 5] for i in range(5)], values[25:30])
    return stats


def refined_taps(rows, taps, stats, table):
    """Each row chosen often enough gets the taps that serve best the
    subframes that chose it (a Lloyd step with the encoder as the
    quantiser); the table is then finished as before."""
    shapes = []
    for r in range(2, rows):
        count, a, v = stats[(table, r)]
        new = None
        if count >= MIN_CHOICES:
            ridge = RIDGE * sum(a[i][i] for i in range(5)) / 5
            b = solve([[a[i][j] + (ridge if i == j else 0.0) for j in range(5)] for i in range(5)], v)
            if b is not None:
                new = [max(-TAP_LIMIT, min(TAP_LIMIT, 16384.0 * x)) for x in b]
        shapes.append(new if new is not None and pitch_like(new) else taps[r])
    return finish_gain_table(rows, shapes)


def training_speech(sentences, words, work):
    """The sentences and the spoken words as raw files for the trainer."""
    paths = []
    for name, blocks in (("sentences", sentences), ("words", words)):
        path = os.path.join(work, name + ".raw")
        with open(path, "wb") as f:
            for x in blocks:
                f.write(struct.pack("<%dh" % len(x), *x))
        paths.append(path)
    return paths


def c_rows(rows, indent="    "):
    return ",\n".join(indent + tablegen.braced(r) for r in rows)


def tables_text(bands, g85, g170):
    out = []
    out.append("// Generated by tools/fixed/gen_tables.py; do not edit by hand.")
    out.append("// Regenerate from the top of the tree: python3 tools/fixed/gen_tables.py")
    out.append("//")
    out.append("// Designed LSP band codebooks and adaptive-codebook gain tables: rows 0 and")
    out.append("// 1 are fixed, the rest follow the design described in the generator.")
    out.append('#include "primitives/fixed/fixed_tables.h"')
    out.append("")
    for b, rows in enumerate(bands):
        dims = BANDS[b][1]
        out.append(f"const std::int16_t LSP_BAND{b}[256][{dims}] = {{")
        out.append(c_rows(rows))
        out.append("};")
        out.append("")
    out.append("const std::int16_t ACBK_GAINS_85[85][20] = {")
    out.append(c_rows([derived(t) for t in g85]))
    out.append("};")
    out.append("")
    out.append("const std::int16_t ACBK_GAINS_170[170][20] = {")
    out.append(c_rows([derived(t) for t in g170]))
    out.append("};")
    return "\n".join(out) + "\n"


def taming_text(g85, g170):
    out = []
    out.append("// Generated by tools/fixed/gen_tables.py; do not edit by hand.")
    out.append("// Regenerate from the top of the tree: python3 tools/fixed/gen_tables.py")
    out.append("//")
    out.append("// Taming bounds of the adaptive-codebook gain rows: the peak gain of the")
    out.append("// row's five taps in Q13 (rounded down, at least 1024), in the 85-row table")
    out.append("// (0 past its end) and in the 170-row table.")
    out.append('#include "codec/g723/internal.h"')
    out.append("")
    out.append("const std::array<G723TamingRow, 170> G723_TAMING_GAINS = {{")
    out.append(",\n".join("    {%d, %d}" % r for r in taming_rows(g85, g170)))
    out.append("}};")
    return "\n".join(out) + "\n"


def main():
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    rng = random.Random(723)
    sentences, words = speech_corpus()
    corpus = sentences + words
    vectors = training_residuals(corpus)
    bands = [lsp_band(b, vectors, rng) for b in range(3)]
    predictors = pitch_predictors(corpus)
    # The 85-row table serves lags below 58 at 6.3 kbit/s.
    g85 = gain_table(85, [p for p in predictors if p[0] < 58], rng)
    g170 = gain_table(170, predictors, rng)
    with tempfile.TemporaryDirectory() as work:
        build = trainer_objects(root, work)
        speech = training_speech(sentences, words, work)
        for _ in range(TRAINER_ROUNDS):
            stats = choice_statistics(work, build, tables_text(bands, g85, g170), taming_text(g85, g170), speech)
            g85 = refined_taps(85, g85, stats, 0)
            g170 = refined_taps(170, g170, stats, 1)
    for table in (g85, g170):
        for taps in table:
            assert all(-32768 <= v <= 32767 for v in derived(taps))
    outputs = (("primitives/fixed/tables_designed.cpp", tables_text(bands, g85, g170)),
               ("codec/g723/tables_designed.cpp", taming_text(g85, g170)))
    for path, text in outputs:
        with open(os.path.join(root, path), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
