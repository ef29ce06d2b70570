#!/usr/bin/env python3
"""Generates the G.722.1 decoder's designed and formula-derived tables.

    python3 tools/g7221/gen_tables.py codec/g7221

writes codec/g7221/tables_designed.cpp (code trees, windows, dither, bias,
rotations that carry hand-fixed values) and codec/g7221/tables_formula.cpp
(tables that follow a closed formula exactly).  Everything is deterministic:
running it again reproduces both files byte for byte.
"""
import heapq
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from tablegen import value_lines  # noqa: E402

# ---------------------------------------------------------------------------
# Prefix-code helpers

def huffman_lengths(weights, limit):
    """Code lengths of a Huffman code over `weights`, none longer than `limit`.

    Over-long codes are avoided by lifting every weight towards the largest one
    until the code fits; the ordering of the weights is kept.
    """
    n = len(weights)
    if n == 1:
        return [0]
    top = max(weights)
    eps = 0.0
    while True:
        w = [x + eps * top for x in weights]
        heap = [(w[i], i, (i,)) for i in range(n)]
        heapq.heapify(heap)
        depth = [0] * n
        tie = n
        while len(heap) > 1:
            a = heapq.heappop(heap)
            b = heapq.heappop(heap)
            for s in a[2] + b[2]:
                depth[s] += 1
            heapq.heappush(heap, (a[0] + b[0], tie, a[2] + b[2]))
            tie += 1
        if max(depth) <= limit:
            return depth
        eps = eps * 2 if eps else 1e-6


def canonical_codes(symbols, lengths, prefix=""):
    order = sorted(range(len(symbols)), key=lambda i: (lengths[i], i))
    codes = {}
    code = 0
    prev = None
    for i in order:
        ln = lengths[i]
        if prev is not None:
            code = (code + 1) << (ln - prev)
        prev = ln
        codes[symbols[i]] = prefix + (format(code, "0%db" % ln) if ln else "")
    return codes


def free_subtrees(fixed_codes):
    out = []

    def visit(p):
        if p in fixed_codes:
            return
        if any(c.startswith(p) for c in fixed_codes):
            visit(p + "0")
            visit(p + "1")
        else:
            out.append(p)

    visit("")
    return sorted(out, key=lambda p: (len(p), p))


def design_code(symbols, weights, fixed, limit):
    """Complete prefix code over `symbols` that keeps the codes in `fixed`.

    The free parts of the code space are filled shortest first with the most
    probable remaining symbols, each part in proportion to its size, and every
    part gets a Huffman code of its own.
    """
    codes = dict(fixed)
    rest = [s for s in symbols if s not in fixed]
    wt = dict(zip(symbols, weights))
    rest.sort(key=lambda s: (-wt[s], s))
    parts = free_subtrees(set(fixed.values()))
    assert len(rest) >= len(parts)
    total = sum(wt[s] for s in rest)
    caps = [2.0 ** -len(p) for p in parts]
    capsum = sum(caps)
    pos = 0
    for k, p in enumerate(parts):
        if k == len(parts) - 1:
            take = rest[pos:]
        else:
            target = total * caps[k] / capsum
            take = []
            mass = 0.0
            must_leave = len(parts) - k - 1
            while pos < len(rest) - must_leave and (not take or mass + wt[rest[pos]] / 2 <= target):
                take.append(rest[pos])
                mass += wt[rest[pos]]
                pos += 1
        lens = huffman_lengths([wt[s] for s in take], limit - len(p))
        codes.update(canonical_codes(take, lens, p))
    return codes


def kraft(codes):
    return sum(2.0 ** -len(c) for c in codes.values())


def codes_to_nodes(codes):
    """Node list of the decoder tree: node 0 is the root, nodes numbered
    breadth first; a child entry e <= 0 is a leaf for symbol -e."""
    assert abs(kraft(codes) - 1.0) < 1e-12
    by_prefix = {c: s for s, c in codes.items()}
    nodes = []
    ids = {"": 0}
    queue = [""]
    nodes.append([None, None])
    while queue:
        p = queue.pop(0)
        for b in "01":
            q = p + b
            if q in by_prefix:
                nodes[ids[p]][int(b)] = -by_prefix[q]
            else:
                ids[q] = len(nodes)
                nodes.append([None, None])
                nodes[ids[p]][int(b)] = ids[q]
                queue.append(q)
    assert len(nodes) == len(codes) - 1
    return nodes


def nodes_to_codes(nodes):
    codes = {}

    def walk(n, p):
        for b in (0, 1):
            e = nodes[n][b]
            if e > 0:
                walk(e, p + str(b))
            else:
                codes[-e] = p + str(b)

    walk(0, "")
    return codes

# ---------------------------------------------------------------------------
# Region power difference trees

ROW1 = [(1, 2), (3, 4), (5, 6), (7, 8), (9, 10), (11, -12), (-11, -10), (-8, -9),
        (-7, -6), (-13, 12), (-5, -4), (0, 13), (-3, -14), (-2, 14), (-1, 15),
        (-15, 16), (-16, 17), (-17, 18), (19, 20), (21, 22), (-18, -19),
        (-20, -21), (-22, -23)]


def diff_tree_rows():
    row1_lengths = {s: len(c) for s, c in nodes_to_codes(ROW1).items()}
    rows = [[(0, 0)] * 23, [tuple(x) for x in ROW1]]
    seen = {tuple(rows[1])}
    for r in range(2, 14):
        # Higher regions carry less energy and change less from their lower
        # neighbour, so the spread narrows with the region number; the large
        # drops (index 0 is the clamp of every bigger fall) keep some weight.
        # A row that comes out equal to an earlier one is narrowed a little
        # further until it differs.
        spread = 4.0 - 0.22 * (r - 2)
        centre = 11.8 - 0.06 * (r - 2)
        mix = 0.35 + 0.03 * (r - 2)
        while True:
            weights = [(1 - mix) * 2.0 ** -row1_lengths[d]
                       + mix * math.exp(-abs(d - centre) / spread) / (2 * spread) + 1e-5
                       for d in range(24)]
            total = sum(weights)
            weights = [w / total for w in weights]
            assert max(weights) < 1 / 3
            lens = huffman_lengths(weights, 16)
            assert min(lens) >= 2
            codes = canonical_codes(list(range(24)), lens)
            nodes = tuple(tuple(n) for n in codes_to_nodes(codes))
            if nodes not in seen:
                break
            spread -= 0.05
            mix += 0.01
        assert len(nodes) == 23
        seen.add(nodes)
        rows.append(list(nodes))
    # Regions 13 and above share one tree.
    rows = rows[:14] + [rows[13]] * 14
    assert len(rows) == 28
    return rows

# ---------------------------------------------------------------------------
# Vector trees

VECTOR_DIM = [2, 2, 2, 4, 4, 5, 5]
MAX_BIN = [13, 9, 6, 4, 3, 2, 1]
CODE_COUNT = [181, 94, 48, 520, 209, 192, 32]
# Ratio between the probabilities of neighbouring quantiser bins.
DECAY = [0.42, 0.38, 0.34, 0.34, 0.30, 0.24, 0.13]
FIXED_VECTOR_CODES = {
    0: {0: "1", 1: "0010", 14: "0011"},
    3: {0: "11", 125: "0110"},
    6: {0: "1", 16: "0001"},
}


def digits_of(index, c):
    base = MAX_BIN[c] + 1
    out = []
    for _ in range(VECTOR_DIM[c]):
        out.append(index % base)
        index //= base
    return out[::-1]


def vector_tree(c):
    base = MAX_BIN[c] + 1
    count = base ** VECTOR_DIM[c]
    r = DECAY[c]

    def prob(i):
        p = 1.0
        for d in digits_of(i, c):
            p *= r ** d
        return p

    ranked = sorted(range(count), key=lambda i: (-prob(i), sum(digits_of(i, c)), i))
    chosen = sorted(ranked[:CODE_COUNT[c]])
    fixed = FIXED_VECTOR_CODES.get(c, {})
    assert all(s in chosen for s in fixed)
    codes = design_code(chosen, [prob(i) for i in chosen], fixed, 16)
    for s, code in fixed.items():
        assert codes[s] == code
    assert len(codes) == CODE_COUNT[c]
    assert max(len(x) for x in codes.values()) <= 16
    return codes_to_nodes(codes)

# ---------------------------------------------------------------------------
# Windows, dither, bias, rotations


def with_overrides(values, overrides, tolerance, reference):
    values = list(values)
    for i, v in overrides.items():
        values[i] = v
    for i, v in enumerate(values):
        assert abs(v - reference[i]) <= tolerance, (i, v, reference[i])
    return values


def window(n, amplitude, half_sample, overrides, tolerance):
    shift = 0.5 if half_sample else 0.0
    ref = [amplitude * math.sin(math.pi * (i + shift) / (2 * n)) for i in range(n)]
    vals = [min(32767, int(math.floor(x + 0.5))) for x in ref]
    return with_overrides(vals, overrides, tolerance, ref)


class Rng:
    """Small deterministic generator (xorshift32) so the tables can be made again."""

    def __init__(self, seed):
        self.s = seed

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s
        return s

    def below(self, n):
        return self.next() % n


def dither(n, prefix, ones, seed):
    rng = Rng(seed)
    rest = n - len(prefix)
    need = ones - sum(prefix)
    bits = [1] * need + [0] * (rest - need)
    for i in range(len(bits) - 1, 0, -1):
        j = rng.below(i + 1)
        bits[i], bits[j] = bits[j], bits[i]
    out = list(prefix) + bits
    assert len(out) == n and sum(out) == ones
    return out


def bias(n, prefix, lo, hi, seed):
    # Small rounding corrections, roughly triangular around zero, each bound
    # reached at least once.
    rng = Rng(seed)
    out = list(prefix)
    while len(out) < n:
        v = (rng.below(hi - lo + 1) + rng.below(hi - lo + 1)) // 2 + (lo + hi) // 2 - (hi - lo) // 2
        out.append(max(lo, min(hi, v)))
    if lo not in out:
        out[n // 3] = lo
    if hi not in out:
        out[2 * n // 3] = hi
    assert min(out) == lo and max(out) == hi
    return out


SHORT_ANGLE = 3.0679615757712823


def rotation(span, amplitude, overrides=None, tolerance=0):
    pairs = []
    ref = []
    for k in range(span // 2):
        if span == 640:
            t = SHORT_ANGLE * (k + 0.5) / 1280.0
        else:
            t = math.pi * (k + 0.5) / (2 * span)
        c, s = amplitude * math.cos(t), amplitude * math.sin(t)
        ref.append((c, -s))
        pairs.append((int(math.floor(c + 0.5)), -int(math.floor(s + 0.5))))
    for k, v in (overrides or {}).items():
        pairs[k] = v
    for (c, m), (rc, rm) in zip(pairs, ref):
        assert abs(c - rc) <= max(tolerance, 0.5) and abs(m - rm) <= max(tolerance, 0.5)
    return pairs


def dct_core(amplitude):
    return [[int(math.floor(amplitude * math.cos(math.pi * (2 * i + 1) * (2 * k + 1) / 40) + 0.5))
             for k in range(10)] for i in range(10)]

# ---------------------------------------------------------------------------
# Output


def fmt_pairs(pairs, per_line=6, indent="    "):
    lines = []
    for i in range(0, len(pairs), per_line):
        lines.append(indent + " ".join("{%d, %d}," % (a, b) for a, b in pairs[i:i + per_line]))
    return "\n".join(lines)


HEADER = """// Generated by tools/g7221/gen_tables.py; do not edit.
// Run again with: python3 tools/g7221/gen_tables.py codec/g7221
"""


def designed_file():
    out = [HEADER]
    out.append("// Designed tables: every value the codec documents is kept, the rest is")
    out.append("// filled in by the generator (see the script for how).\n")
    out.append('#include "codec/g7221/tables.h"\n')

    rows = diff_tree_rows()
    out.append("// Region power difference trees, one row per region; row 0 is unused.")
    out.append("const int16_t SIREN_DIFF_TREES[28][23][2] = {")
    for r, nodes in enumerate(rows):
        out.append("    {  // region %d" % r)
        out.append(fmt_pairs(nodes, 6, "        "))
        out.append("    },")
    out.append("};\n")

    for c in range(7):
        nodes = vector_tree(c)
        out.append("// Category %d: %d codes." % (c, CODE_COUNT[c]))
        out.append("static const int16_t VECTOR_TREE_%d[%d][2] = {" % (c, len(nodes)))
        out.append(fmt_pairs(nodes))
        out.append("};\n")
    out.append("const SirenTree SIREN_VECTOR_TREES[7] = {")
    for c in range(7):
        out.append("    {VECTOR_TREE_%d, %d}," % (c, CODE_COUNT[c] - 1))
    out.append("};\n")

    w320 = window(320, 18095, True, {0: 44, 1: 133, 2: 222, 3: 310, 4: 399, 5: 488,
                                     158: 12701, 159: 12764, 317: 18094, 318: 18095, 319: 18095}, 1)
    w640 = window(640, 18095, False, {0: 0, 1: 43, 2: 88, 3: 131, 4: 176, 5: 219,
                                      318: 12731, 319: 12763, 637: 18095, 638: 18095, 639: 18095}, 4)
    a320 = window(320, 18317, True, {0: 44, 1: 134, 2: 224, 3: 314, 4: 404, 5: 494,
                                     317: 18316, 318: 18317, 319: 18317}, 1)
    a640 = window(640, 18317, False, {0: 0, 1: 43, 2: 89, 3: 133, 4: 178, 5: 222,
                                      637: 18317, 638: 18317, 639: 18317}, 4)
    for name, vals, what in [("SIREN_WINDOW_320", w320, "Synthesis window, Q15 x 0.552."),
                             ("SIREN_WINDOW_640", w640, "Synthesis window of the 640-point transform."),
                             ("SIREN_ANALYSIS_WINDOW_320", a320, "Analysis window, Q15 x 0.559."),
                             ("SIREN_ANALYSIS_WINDOW_640", a640, "Analysis window of the 640-point transform.")]:
        out.append("// " + what)
        out.append("const int16_t %s[%d] = {" % (name, len(vals)))
        out.append(value_lines(vals, 12))
        out.append("};\n")

    d320 = dither(320, [1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0], 172, 0x5173E320)
    d640 = dither(640, [1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1], 345, 0x5173E640)
    out.append("// Rounding dither of the first butterfly stage.")
    for name, vals in [("SIREN_DITHER_320", d320), ("SIREN_DITHER_640", d640)]:
        out.append("const int16_t %s[%d] = {" % (name, len(vals)))
        out.append(value_lines(vals, 20))
        out.append("};")
    out.append("")

    ana = bias(320, [1, 1, 3, 1, 4, 1, 3, -2, 4, 3, 4, 1], -5, 6, 0xA7A1320)
    out.append("// Input correction of the 320-point forward transform.")
    out.append("const int16_t SIREN_ANALYSIS_BIAS[320] = {")
    out.append(value_lines(ana, 12))
    out.append("};\n")

    inv640 = rotation(640, 18427, {0: (18426, -21), 1: (18426, -66), 2: (18426, -110),
                                   318: (13314, -12739), 319: (13283, -12772)}, 1.5)
    out.append("// Rotation of span 640; its angles run 3/128 short of the plain rule.")
    out.append("const int16_t SIREN_ROTATION_640[320][2] = {")
    out.append(fmt_pairs(inv640))
    out.append("};\n")

    fwd = {}
    for span in (20, 40, 80, 160, 320):
        fwd[span] = rotation(span, 29828, {0: (29805, -1171), 1: (29621, -3506)} if span == 20 else None, 1)
    fwd[640] = rotation(640, 29828, {0: (29827, -34), 1: (29827, -106)}, 2)
    out.append("// Rotations of the forward transform, spans 20 to 640.")
    for span in (20, 40, 80, 160, 320, 640):
        out.append("static const int16_t FORWARD_ROTATION_%d[%d][2] = {" % (span, span // 2))
        out.append(fmt_pairs(fwd[span]))
        out.append("};")
    out.append("const int16_t (*const SIREN_ROTATIONS_FORWARD[6])[2] = {")
    out.append("    FORWARD_ROTATION_20, FORWARD_ROTATION_40, FORWARD_ROTATION_80,")
    out.append("    FORWARD_ROTATION_160, FORWARD_ROTATION_320, FORWARD_ROTATION_640,")
    out.append("};")
    return "\n".join(out) + "\n"


def formula_file():
    out = [HEADER]
    out.append("// Tables that follow a closed formula exactly.\n")
    out.append('#include "codec/g7221/tables.h"\n')
    std = [int(math.floor(2.0 ** ((i - 24) / 2.0) + 0.5)) if 22 <= i <= 53 else 0 for i in range(64)]
    out.append("// floor(2^((i - 24) / 2) + 0.5) for 22 <= i <= 53, else 0.")
    out.append("const int16_t SIREN_STD_DEV[64] = {")
    out.append(value_lines(std, 8))
    out.append("};\n")
    for name, amp in [("SIREN_DCT_CORE", 29491.2), ("SIREN_DCT_CORE_FORWARD", 10485.76)]:
        out.append("// round(%s x cos(pi (2i + 1)(2k + 1) / 40)), row i, column k." % amp)
        out.append("const int16_t %s[10][10] = {" % name)
        for row in dct_core(amp):
            out.append("    {" + ", ".join(str(v) for v in row) + "},")
        out.append("};\n")
    out.append("// (round(18427 cos t), -round(18427 sin t)), t = pi (k + 0.5) / (2 span).")
    for span in (20, 40, 80, 160, 320):
        out.append("static const int16_t ROTATION_%d[%d][2] = {" % (span, span // 2))
        out.append(fmt_pairs(rotation(span, 18427)))
        out.append("};")
    out.append("const int16_t (*const SIREN_ROTATIONS[6])[2] = {")
    out.append("    ROTATION_20, ROTATION_40, ROTATION_80, ROTATION_160, ROTATION_320, SIREN_ROTATION_640,")
    out.append("};")
    return "\n".join(out) + "\n"


def main():
    dest = sys.argv[1] if len(sys.argv) > 1 else "codec/g7221"
    with open(os.path.join(dest, "tables_designed.cpp"), "w") as f:
        f.write(designed_file())
    with open(os.path.join(dest, "tables_formula.cpp"), "w") as f:
        f.write(formula_file())


if __name__ == "__main__":
    main()
