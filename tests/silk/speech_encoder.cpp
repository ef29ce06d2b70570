/*
 * Turns PCM into SILK packets frame by frame. Each frame is windowed and analysed into an LPC
 * filter, the filter goes to NLSFs and codebook indices, and the indices are turned back into the
 * filter used to compute the residual. A gain is chosen for each subframe and the residual divided
 * by it becomes pulses, with signs flipped by the pseudo-random seed. Frames collect in a pending
 * list until the packet is full. The running gain index links subframes within a packet and starts
 * afresh with the next packet.
 */
#include "speech_encoder.h"

#include <algorithm>
#include <cmath>

#include "packet_builder.h"

namespace silktest {

namespace {

// Windowed autocorrelation followed by the Levinson-Durbin recursion. Returns order + 1
// coefficients with a[0] = 1, so the prediction is minus the sum of the others times past samples.
// Needs at least two samples, as the window divides by n - 1.
std::vector<double> lpc(const std::vector<double>& x, int order) {
    const int n = static_cast<int>(x.size());
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) w[i] = x[i] * (0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1)));
    std::vector<double> r(order + 1);
    for (int k = 0; k <= order; ++k) {
        double s = 0;
        for (int i = k; i < n; ++i) s += w[i] * w[i - k];
        // A Gaussian taper over the lags widens sharp spectral peaks, which keeps the filter well
        // conditioned.
        r[k] = s * std::exp(-0.5 * std::pow(2 * M_PI * 0.005 * k, 2));
    }
    // The small constant keeps the error above zero for a silent window, where the recursion would
    // otherwise divide 0 by 0.
    r[0] = r[0] * 1.0001 + 1e-3;
    std::vector<double> a(order + 1, 0.0);  // A(z) = 1 + sum a[k] z^-k
    a[0] = 1;
    double err = r[0];
    for (int i = 1; i <= order; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / err;
        // Each update reads the old coefficients from both ends, so the new ones go into a copy.
        std::vector<double> b = a;
        for (int j = 1; j < i; ++j) b[j] = a[j] + k * a[i - j];
        b[i] = k;
        a = b;
        err *= 1 - k * k;
    }
    return a;
}

// Value on the unit circle of a symmetric polynomial with an odd number of coefficients, apart
// from a phase factor. Symmetry pairs the terms into cosines, so only the first half and the
// middle are read.
double sym_eval(const std::vector<double>& c, double w) {
    const int m = (static_cast<int>(c.size()) - 1) / 2;
    double v = c[m];
    for (int k = 0; k < m; ++k) v += 2 * c[k] * std::cos((m - k) * w);
    return v;
}

// NLSFs in Q15 of A(z); empty when the roots cannot all be found.
std::vector<double> to_nlsf(const std::vector<double>& a) {
    const int d = static_cast<int>(a.size()) - 1;
    std::vector<double> p(d + 2), q(d + 2);
    // Splits A(z) into a symmetric and an antisymmetric polynomial of degree d + 1, whose roots on
    // the unit circle are the line spectral frequencies.
    for (int k = 0; k <= d + 1; ++k) {
        const double fwd = k <= d ? a[k] : 0.0;
        const double rev = (d + 1 - k) <= d ? a[d + 1 - k] : 0.0;
        p[k] = fwd + rev;
        q[k] = fwd - rev;
    }
    std::vector<double> pd(d + 1), qd(d + 1);
    pd[0] = p[0];
    qd[0] = q[0];
    // Divides out the fixed roots at half the sampling rate and at zero. What remains is symmetric
    // with even degree d, as sym_eval needs.
    for (int k = 1; k <= d; ++k) {
        pd[k] = p[k] - pd[k - 1];
        qd[k] = q[k] + qd[k - 1];
    }
    std::vector<double> roots;
    for (const auto* poly : {&pd, &qd}) {
        double pw = 0, pv = sym_eval(*poly, 0);
        for (int g = 1; g <= 512; ++g) {
            const double w = M_PI * g / 512;
            const double v = sym_eval(*poly, w);
            // A sign change between grid points brackets a root, and twenty halvings then narrow
            // it. Two roots within one step leave no sign change and are missed, which the count
            // below detects.
            if ((v > 0) != (pv > 0)) {
                double lo = pw, hi = w, vlo = pv;
                for (int it = 0; it < 20; ++it) {
                    const double mid = 0.5 * (lo + hi);
                    const double vm = sym_eval(*poly, mid);
                    if ((vm > 0) == (vlo > 0)) {
                        lo = mid;
                        vlo = vm;
                    } else {
                        hi = mid;
                    }
                }
                // Angle to Q15: half of pi becomes 16384.
                roots.push_back(0.5 * (lo + hi) / M_PI * 32768);
            }
            pw = w;
            pv = v;
        }
    }
    if (static_cast<int>(roots.size()) != d) return {};
    // The roots of the two polynomials alternate in frequency but were gathered one polynomial at
    // a time.
    std::sort(roots.begin(), roots.end());
    return roots;
}

const SilkNlsfCodebook* book(std::int32_t khz) {
    return khz == 8 ? &silk::SILK_NLSF_CB_10_UNVOICED : &silk::SILK_NLSF_CB_16_UNVOICED;
}

// Greedy search: each stage takes the vector nearest to what the earlier stages left over and
// passes on the remainder. The target must be as long as the codebook's vectors, and idx needs one
// entry per stage.
void quantise_nlsf(const std::vector<double>& target, std::int32_t khz, std::int32_t* idx) {
    const SilkNlsfCodebook* cb = book(khz);
    const int d = static_cast<int>(target.size());
    std::vector<double> res = target;
    for (int s = 0; s < cb->stage_count; ++s) {
        double best = 1e300;
        int bi = 0;
        for (int v = 0; v < cb->stages[s].vector_count; ++v) {
            const std::int16_t* vec = cb->stages[s].vectors + v * d;
            double e = 0;
            for (int i = 0; i < d; ++i) e += (res[i] - vec[i]) * (res[i] - vec[i]);
            if (e < best) {
                best = e;
                bi = v;
            }
        }
        idx[s] = bi;
        for (int i = 0; i < d; ++i) res[i] -= cb->stages[s].vectors[bi * d + i];
    }
}

// Base-2 logarithm, in Q7, of the Q16 gain for an index. Index 0 gives 2176 / 128 = 17, a gain of
// 2.0; each step adds about 1.27 dB.
std::int32_t gain_log(std::int32_t i) {
    return 27 * i + ((i * 5201) >> 16) + 2176;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> encode_speech(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                                     int frames_per_packet) {
    const int n = 20 * khz, L = 5 * khz, d = khz == 8 ? 10 : 16;
    // A last partial frame is dropped.
    const int frames = static_cast<int>(pcm.size()) / n;
    // Samples outside the input read as 0, so the window and the filter may reach past both ends.
    auto x = [&](long i) { return i < 0 || i >= static_cast<long>(pcm.size()) ? 0.0 : static_cast<double>(pcm[i]); };
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<Frame> pending;
    std::int32_t running = 0;
    std::int32_t prev_type_offset = 0;
    for (int f = 0; f < frames; ++f) {
        const bool first = pending.empty();
        Frame fr;
        fr.ix.signal_type = 1;
        fr.ix.offset_type = 0;
        // No interpolation, so one filter serves all four subframes.
        fr.ix.nlsf_interp_q2 = 4;
        fr.ix.seed = f & 3;
        fr.vad = 1;
        const long s0 = static_cast<long>(f) * n;
        std::vector<double> win;
        // The 20 ms frame with 5 ms on either side.
        for (long i = s0 - L; i < s0 + n + L; ++i) win.push_back(x(i));
        std::vector<double> nl = to_nlsf(lpc(win, d));
        if (nl.empty()) {
            // Evenly spaced NLSFs stand for a flat spectrum, a usable filter when the root search
            // fails.
            for (int i = 0; i < d; ++i) nl.push_back((i + 1) * 32768.0 / (d + 1));
        }
        quantise_nlsf(nl, khz, fr.ix.nlsf_indices);
        std::int32_t q15[16];
        // Rebuilds the filter from the chosen indices, because the residual must match the filter
        // the decoder will derive and not the unquantised one.
        silk_nlsf_stage_sum(q15, book(khz), fr.ix.nlsf_indices, d);
        std::int16_t a_q12[16];
        silk_nlsf_to_lpc_stable(a_q12, q15, d);

        fr.pulses.assign(n, 0);
        std::int32_t seed = fr.ix.seed;
        for (int k = 0; k < 4; ++k) {
            std::vector<double> e(L);
            double energy = 0;
            for (int i = 0; i < L; ++i) {
                const long t = s0 + k * L + i;
                double v = x(t);
                // Predicts from input samples rather than decoded ones, so quantisation error is
                // not fed back.
                for (int j = 0; j < d; ++j) v -= a_q12[j] / 4096.0 * x(t - 1 - j);
                e[i] = v;
                energy += v * v;
            }
            // Aim for pulses of about +-2.5 at the residual's level.
            const double want = std::max(std::sqrt(energy / L) / 2.5, 1.0) * 65536.0;
            // The limit of 2.0e9 keeps the Q16 value within 32 bits before the cast.
            const std::int32_t want_log = silk_log2_q7(static_cast<std::int32_t>(std::min(want, 2.0e9)));
            std::int32_t i_best = 0;
            for (std::int32_t i = -10; i < 140; ++i) {
                if (std::abs(gain_log(i) - want_log) < std::abs(gain_log(i_best) - want_log)) i_best = i;
            }
            if (first && k == 0) {
                // A packet's first gain is sent as an absolute index, so packets do not depend on
                // each other for it.
                i_best = std::clamp(i_best, 0, 63);
                fr.ix.gain_indices[0] = i_best;
                running = i_best;
            } else {
                // Steps are limited to -4..40 and stored as 0..44. From 30 towards 20 the step is
                // -4, the index 0 and the running value 26, so the gain below must come from
                // running and not from i_best.
                const std::int32_t delta = std::clamp(i_best - running, -4, 40);
                fr.ix.gain_indices[k] = delta + 4;
                running += delta;
            }
            std::int32_t lg = gain_log(running);
            // 3967 is one below 31 x 128, which keeps the power of two within a signed 32-bit
            // value.
            const double g = silk_exp2_q7(std::min(lg, 3967)) / 65536.0;
            for (int i = 0; i < L; ++i) {
                // The range is symmetric so that -q still fits in 8 bits.
                const std::int32_t q = std::clamp(static_cast<std::int32_t>(std::lround(e[i] / g)), -127, 127);
                seed = silk_next_random(seed);
                const std::int32_t p = seed < 0 ? -q : q;
                fr.pulses[k * L + i] = static_cast<std::int8_t>(p);
                // The decoder sees only p, so the seed must take in p and not q. The unsigned sum
                // wraps, where a signed one would be undefined on overflow.
                seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + static_cast<std::uint32_t>(p));
            }
        }
        pending.push_back(fr);
        // A count of 0 or below cycles through packets of one, two and three frames.
        const int wanted = frames_per_packet > 0 ? frames_per_packet : 1 + static_cast<int>(packets.size()) % 3;
        // The last frame closes its packet even when fewer frames than wanted are waiting.
        if (static_cast<int>(pending.size()) == wanted || f + 1 == frames) {
            packets.push_back(make_packet(khz, pending, 0, 0, &prev_type_offset));
            pending.clear();
        }
    }
    return packets;
}

}  // namespace silktest
