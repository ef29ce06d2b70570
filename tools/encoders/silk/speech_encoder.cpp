#include "tools/encoders/silk/speech_encoder.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/encoders/silk/packet_builder.h"

namespace silktest {

namespace {

std::vector<double> lpc(const std::vector<double>& x, int order) {
    const int n = static_cast<int>(x.size());
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) w[i] = x[i] * (0.54 - 0.46 * std::cos(2 * M_PI * i / (n - 1)));
    std::vector<double> r(order + 1);
    for (int k = 0; k <= order; ++k) {
        double s = 0;
        for (int i = k; i < n; ++i) s += w[i] * w[i - k];
        r[k] = s * std::exp(-0.5 * std::pow(2 * M_PI * 0.005 * k, 2));
    }
    r[0] = r[0] * 1.0001 + 1e-3;
    std::vector<double> a(order + 1, 0.0);  // A(z) = 1 + sum a[k] z^-k
    a[0] = 1;
    double err = r[0];
    for (int i = 1; i <= order; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / err;
        std::vector<double> b = a;
        for (int j = 1; j < i; ++j) b[j] = a[j] + k * a[i - j];
        b[i] = k;
        a = b;
        err *= 1 - k * k;
    }
    return a;
}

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
    for (int k = 0; k <= d + 1; ++k) {
        const double fwd = k <= d ? a[k] : 0.0;
        const double rev = (d + 1 - k) <= d ? a[d + 1 - k] : 0.0;
        p[k] = fwd + rev;
        q[k] = fwd - rev;
    }
    std::vector<double> pd(d + 1), qd(d + 1);
    pd[0] = p[0];
    qd[0] = q[0];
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
                roots.push_back(0.5 * (lo + hi) / M_PI * 32768);
            }
            pw = w;
            pv = v;
        }
    }
    if (static_cast<int>(roots.size()) != d) return {};
    std::sort(roots.begin(), roots.end());
    return roots;
}

const SilkNlsfCodebook* book_of(std::int32_t khz, std::int32_t type) {
    if (khz == 8) return type == 0 ? &silk::SILK_NLSF_CB_10_VOICED : &silk::SILK_NLSF_CB_10_UNVOICED;
    return type == 0 ? &silk::SILK_NLSF_CB_16_VOICED : &silk::SILK_NLSF_CB_16_UNVOICED;
}

void quantise_with(const std::vector<double>& target, const SilkNlsfCodebook* cb, std::int32_t* idx) {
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

std::int32_t gain_log(std::int32_t i) {
    return 27 * i + ((i * 5201) >> 16) + 2176;
}

// Gain index, unclamped, whose pulses come out at about 1 / pulses_per_rms of
// the RMS of a subframe of L residual samples with the given energy.
std::int32_t nearest_gain_index(double energy, int L, double pulses_per_rms) {
    const double want = std::max(std::sqrt(energy / L) / pulses_per_rms, 1.0) * 65536.0;
    const std::int32_t want_log = silk_log2_q7(static_cast<std::int32_t>(std::min(want, 2.0e9)));
    std::int32_t i_best = 0;
    for (std::int32_t i = -10; i < 140; ++i) {
        if (std::abs(gain_log(i) - want_log) < std::abs(gain_log(i_best) - want_log)) i_best = i;
    }
    return i_best;
}

// NLSF indices of the frame at s0 (n samples), from LPC analysis over the frame
// and a subframe of L on either side; a failed fit falls back to even spacing.
template <typename Samples>
void quantise_frame_nlsf(const Samples& x, long s0, int n, int L, int d, const SilkNlsfCodebook* cb,
                         std::int32_t* idx) {
    std::vector<double> win;
    for (long i = s0 - L; i < s0 + n + L; ++i) win.push_back(x(i));
    std::vector<double> nl = to_nlsf(lpc(win, d));
    if (nl.empty()) {
        for (int i = 0; i < d; ++i) nl.push_back((i + 1) * 32768.0 / (d + 1));
    }
    quantise_with(nl, cb, idx);
}

// Adds fr to the pending frames and closes the packet when it is full or the
// input ends. A count of 0 or below cycles through packets of one, two and
// three frames.
void queue_frame(const Frame& fr, bool last, std::int32_t khz, int frames_per_packet, std::vector<Frame>& pending,
                 std::vector<std::vector<std::uint8_t>>& packets, std::int32_t* prev_type_offset) {
    pending.push_back(fr);
    const int wanted = frames_per_packet > 0 ? frames_per_packet : 1 + static_cast<int>(packets.size()) % 3;
    if (static_cast<int>(pending.size()) == wanted || last) {
        packets.push_back(make_packet(khz, pending, 0, 0, prev_type_offset));
        pending.clear();
    }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> encode_speech(const std::vector<std::int16_t>& pcm, std::int32_t khz,
                                                     int frames_per_packet) {
    const int n = 20 * khz, L = 5 * khz, d = khz == 8 ? 10 : 16;
    const int frames = static_cast<int>(pcm.size()) / n;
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
        fr.ix.nlsf_interp_q2 = 4;
        fr.ix.seed = f & 3;
        fr.vad = 1;
        const long s0 = static_cast<long>(f) * n;
        quantise_frame_nlsf(x, s0, n, L, d, book_of(khz, 1), fr.ix.nlsf_indices);
        std::int32_t q15[16];
        silk_nlsf_stage_sum(q15, book_of(khz, 1), fr.ix.nlsf_indices, d);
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
                for (int j = 0; j < d; ++j) v -= a_q12[j] / 4096.0 * x(t - 1 - j);
                e[i] = v;
                energy += v * v;
            }
            // Aim for pulses of about +-2.5 at the residual's level.
            std::int32_t i_best = nearest_gain_index(energy, L, 2.5);
            if (first && k == 0) {
                i_best = std::clamp(i_best, 0, 63);
                fr.ix.gain_indices[0] = i_best;
                running = i_best;
            } else {
                const std::int32_t delta = std::clamp(i_best - running, -4, 40);
                fr.ix.gain_indices[k] = delta + 4;
                running += delta;
            }
            std::int32_t lg = gain_log(running);
            const double g = silk_exp2_q7(std::min(lg, 3967)) / 65536.0;
            for (int i = 0; i < L; ++i) {
                const std::int32_t q = std::clamp(static_cast<std::int32_t>(std::lround(e[i] / g)), -127, 127);
                seed = silk_next_random(seed);
                const std::int32_t p = seed < 0 ? -q : q;
                fr.pulses[k * L + i] = static_cast<std::int8_t>(p);
                seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + static_cast<std::uint32_t>(p));
            }
        }
        queue_frame(fr, f + 1 == frames, khz, frames_per_packet, pending, packets, &prev_type_offset);
    }
    return packets;
}

}  // namespace silktest

namespace silktest {

namespace {

// Runs the decoder's synthesis of one frame sample by sample on `st` (a copy of
// the decoder state), choosing each pulse so that the output meets `target`.
void choose_pulses(SilkDecoderState* st, const SilkFrameParams* p, const double* target, std::int8_t* pulses) {
    const std::int32_t n = st->frame_length, L = st->subframe_length, order = st->lpc_order;
    const std::int32_t offset = silk::SILK_QUANT_OFFSETS_Q10[p->signal_type][p->offset_type];
    const bool voiced = p->signal_type == 0;
    std::int32_t seed = p->seed;
    std::int32_t w = n;
    for (std::int32_t k = 0; k < 4; ++k) {
        const std::int16_t* A = p->lpc_q12[k >> 1];
        const std::int16_t* B = p->ltp_q14 + 5 * k;
        const std::int32_t G = p->gains_q16[k];
        const std::int32_t T = p->pitch_lags[k];
        silk_rescale_to_subframe_gain(st, p, k, T, w, voiced);
        const std::int32_t pstart = w - T + 2;
        for (std::int32_t i = 0; i < L; ++i) {
            std::int32_t ltp = 0;
            if (voiced) {
                std::int32_t pred = 0;
                for (int j = 0; j < 5; ++j) pred += smulw(st->ltp_state_q16[pstart + i - j], B[j]);
                ltp = rshr(pred, 4);
            }
            std::int32_t lpc = 0;
            for (std::int32_t j = 0; j < order; ++j) lpc += smulw(st->lpc_state_q14[16 + i - 1 - j], A[j]);
            const double v_star = target[k * L + i] * 1024.0 * 65536.0 / G;
            const double e_star = v_star - lpc - ltp;
            seed = silk_next_random(seed);
            const int sgn = seed < 0 ? -1 : 1;
            const std::int32_t q = std::clamp(static_cast<std::int32_t>(std::lround((e_star * sgn - offset) / 1024.0)), -127, 127);
            pulses[k * L + i] = static_cast<std::int8_t>(q);
            const std::int32_t exc = sgn * (q * 1024 + offset);
            seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + static_cast<std::uint32_t>(q));
            const std::int32_t r = exc + ltp;
            if (voiced) st->ltp_state_q16[w++] = r * 64;
            st->lpc_state_q14[16 + i] = (r + lpc) * 16;
        }
        std::copy(st->lpc_state_q14 + L, st->lpc_state_q14 + L + 16, st->lpc_state_q14);
    }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> encode_speech_closed_loop(const std::vector<std::int16_t>& pcm,
                                                                 std::int32_t khz, int frames_per_packet,
                                                                 double pulses_per_rms) {
    const int n = 20 * khz, L = 5 * khz, d = khz == 8 ? 10 : 16;
    const int frames = static_cast<int>(pcm.size()) / n;
    auto x = [&](long i) { return i < 0 || i >= static_cast<long>(pcm.size()) ? 0.0 : static_cast<double>(pcm[i]); };
    auto shadow = std::make_unique<SilkDecoderState>();
    silk_decoder_init(shadow.get());
    silk_set_internal_rate(shadow.get(), khz);
    auto trial = std::make_unique<SilkDecoderState>();
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<Frame> pending;
    std::int32_t running = 0;
    std::int32_t prev_type_offset = 0;
    for (int f = 0; f < frames; ++f) {
        const bool first = pending.empty();
        const long s0 = static_cast<long>(f) * n;

        // Open-loop pitch: the best normalised correlation over the frame.
        double best_c = 0;
        std::int32_t lag = 0;
        for (std::int32_t t = 2 * khz + 2; t <= 18 * khz - 2; ++t) {
            double num = 0, e0 = 0, e1 = 0;
            for (long i = s0; i < s0 + n; ++i) {
                num += x(i) * x(i - t);
                e0 += x(i) * x(i);
                e1 += x(i - t) * x(i - t);
            }
            const double c = e0 > 0 && e1 > 0 ? num / std::sqrt(e0 * e1) : 0;
            if (c > best_c) {
                best_c = c;
                lag = t;
            }
        }
        Frame fr;
        fr.ix.signal_type = best_c > 0.6 ? 0 : 1;
        fr.ix.offset_type = 0;
        fr.ix.nlsf_interp_q2 = 4;
        fr.ix.seed = f & 3;
        fr.vad = 1;

        const SilkNlsfCodebook* cb = book_of(khz, fr.ix.signal_type);
        quantise_frame_nlsf(x, s0, n, L, d, cb, fr.ix.nlsf_indices);

        SilkFrameParams p{};
        p.signal_type = fr.ix.signal_type;
        p.offset_type = 0;
        p.seed = fr.ix.seed;
        p.nlsf_interp_q2 = 4;
        std::int32_t q15[16];
        silk_nlsf_stage_sum(q15, cb, fr.ix.nlsf_indices, d);
        silk_nlsf_to_lpc_stable(p.lpc_q12[1], q15, d);
        std::copy(p.lpc_q12[1], p.lpc_q12[1] + 16, p.lpc_q12[0]);

        // LPC residual of the input, for the gains and the LTP rows.
        std::vector<double> e(n + 20 * khz);
        const long e0 = s0 - 20 * khz;
        for (long t = e0; t < s0 + n; ++t) {
            double v = x(t);
            for (int j = 0; j < d; ++j) v -= p.lpc_q12[1][j] / 4096.0 * x(t - 1 - j);
            e[t - e0] = v;
        }
        auto res = [&](long t) { return e[t - e0]; };

        if (p.signal_type == 0) {
            fr.ix.lag_index = lag - 2 * khz;
            fr.ix.contour_index = khz == 8 ? 0 : 17;
            fr.ix.periodicity_index = 2;
            fr.ix.ltp_scale_index = 0;
            silk_pitch_lags_from_index(fr.ix.lag_index, fr.ix.contour_index, &p, khz);
            for (int k = 0; k < 4; ++k) {
                double best = 1e300;
                for (int row = 0; row < 40; ++row) {
                    const std::int16_t* b = silk_ltp_row(2, row);
                    double err = 0;
                    for (long t = s0 + k * L; t < s0 + (k + 1) * L; ++t) {
                        double pr = 0;
                        for (int j = 0; j < 5; ++j) pr += b[j] / 16384.0 * res(t - lag + 2 - j);
                        err += (res(t) - pr) * (res(t) - pr);
                    }
                    if (err < best) {
                        best = err;
                        fr.ix.ltp_indices[k] = row;
                    }
                }
                const std::int16_t* b = silk_ltp_row(2, fr.ix.ltp_indices[k]);
                std::copy(b, b + 5, p.ltp_q14 + 5 * k);
            }
            p.ltp_scale_q14 = silk::SILK_LTP_SCALES_Q14[0];
        }

        std::int32_t want_index[4];
        for (int k = 0; k < 4; ++k) {
            double energy = 0;
            for (long t = s0 + k * L; t < s0 + (k + 1) * L; ++t) energy += res(t) * res(t);
            want_index[k] = nearest_gain_index(energy, L, pulses_per_rms);
        }
        std::int32_t r = running;
        for (int k = 0; k < 4; ++k) {
            if (first && k == 0) {
                fr.ix.gain_indices[0] = std::clamp(want_index[0], 0, 63);
                r = fr.ix.gain_indices[0];
            } else {
                const std::int32_t delta = std::clamp(want_index[k] - r, -4, 40);
                fr.ix.gain_indices[k] = delta + 4;
                r += delta;
            }
        }
        silk_dequantize_gains(p.gains_q16, fr.ix.gain_indices, &running, first ? 0 : 1);

        std::vector<double> target(n);
        for (int i = 0; i < n; ++i) target[i] = x(s0 + i);
        fr.pulses.assign(n, 0);
        *trial = *shadow;
        choose_pulses(trial.get(), &p, target.data(), fr.pulses.data());

        // Advance the shadow exactly as the decoder will.
        std::int32_t pulses32[480];
        for (int i = 0; i < n; ++i) pulses32[i] = fr.pulses[i];
        std::int16_t out[480];
        silk_synthesize_frame(shadow.get(), &p, out, pulses32);
        std::copy(out, out + n, shadow->history);

        queue_frame(fr, f + 1 == frames, khz, frames_per_packet, pending, packets, &prev_type_offset);
    }
    return packets;
}

}  // namespace silktest
