"""Reads tools/isac/encoder_stats.txt, the statistics of what the iSAC
encoder codes on recorded speech (made by tools/isac/encoder_stats.cpp), for
gen_tables.py."""
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "encoder_stats.txt")


def read(path=PATH):
    """{name: value list} for the means, {name: [ {value: count} per coefficient ]}
    for the histograms."""
    means, hists = {}, {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            parts = line.split()
            if parts[0].endswith("_means"):
                means[parts[0]] = [float(v) for v in parts[1:]]
                continue
            h = hists.setdefault(parts[0], [])
            assert int(parts[1]) == len(h)
            h.append({int(k): int(c) for k, c in (p.split(":") for p in parts[2:])})
    return means, hists


def moments(hist):
    n = sum(hist.values())
    mu = sum(v * c for v, c in hist.items()) / n
    var = sum((v - mu) ** 2 * c for v, c in hist.items()) / n
    return mu, var ** 0.5


def binned(hist, count, offset):
    """Counts of index value + offset, limited to 0..count-1 as the coder limits it."""
    out = [0.0] * count
    for v, c in hist.items():
        out[max(0, min(count - 1, v + offset))] += c
    return out
