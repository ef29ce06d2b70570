// Delayed-decision noise-shaping quantiser: up to four competing paths, two
// pulse candidates each per sample, a sample's pulse fixed only once the path
// with the least cost is known D samples later.  The noise is shaped with a
// warped (all-pass chain) AR filter.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {

// Must be a power of two for the mask to wrap indices, including negative ones: (0 - 1) & 31 is
// 31. It also bounds the decision delay.
constexpr int RING = 32;
constexpr int RING_MASK = RING - 1;
// Added to a path whose dither history left the winner's: such a path can no
// longer be coded and is the first to be replaced.
constexpr std::int32_t PENALTY = 134217727;

// One competing path. The rings hold its undecided samples and are filled downwards, so the newest
// entry is at the current slot and older ones at higher indices, modulo RING. Ring entries and
// filter states must be copied together when one path replaces another.
struct SilkNsqDelayedState {
    // The seed after each sample, used as a fingerprint of the path's past: paths with different
    // seeds at the same slot are treated as having diverged.
    std::int32_t seed_history[RING];
    std::int32_t pulse_q10[RING];
    std::int32_t output_q10[RING];
    std::int32_t ltp_excitation_q16[RING];
    std::int32_t shaping_q10[RING];
    // The gain is stored per sample because a delayed sample may be output after the next subframe
    // has switched to another gain.
    std::int32_t gain_q16[RING];
    std::int32_t ar_shaping_state_q14[16];
    // The 32 carried samples followed by those of the current subframe, with room for 120.
    std::int32_t lpc_state_q14[152];
    std::int32_t lf_shaping_state_q12;
    std::int32_t seed;
    // The seed this path started from; the winner's goes into the frame's indices so that the
    // decoder can repeat the dither.
    std::int32_t initial_seed;
    std::int32_t rd_q10;
};

// output_q10 is kept as computed: derived from output_q14 it would lose its
// top bits once the Q14 form wraps, and the fixed output would no longer be
// what the decoder synthesises from the same pulses.
struct SilkNsqCandidate {
    std::int32_t pulse_q10;
    std::int32_t rd_q10;
    std::int32_t output_q10;
    std::int32_t output_q14;
    std::int32_t lf_shaping_q12;
    std::int32_t shaping_q10;
    std::int32_t ltp_excitation_q16;
};

// On a tie the lowest index wins.
std::int32_t least_rd(const SilkNsqDelayedState* s, std::int32_t count) {
    std::int32_t best = 0;
    for (std::int32_t k = 1; k < count; ++k) {
        if (s[k].rd_q10 < s[best].rd_q10) best = k;
    }
    return best;
}

// Fixes the D samples before `at` (pulses, outputs and long-term shaping;
// the LTP state too when asked) from the winner's ring.
void flush(const SilkNsqDelayedState& w, std::int32_t slot, std::int32_t delay, std::int8_t* pulses,
           std::int16_t* out, std::int32_t at, std::int32_t* shaping_history, std::int32_t shaping_index,
           std::int32_t* ltp_state, std::int32_t ltp_index) {
    for (std::int32_t i = 0; i < delay; ++i) {
        // Walks from the oldest undecided sample to the newest. With slot 5 and a delay of 32, the
        // first index is 36 & 31 = 4 and the last is 5.
        const std::int32_t j = (slot + delay - 1 - i) & RING_MASK;
        pulses[at - delay + i] = static_cast<std::int8_t>(w.pulse_q10[j] >> 10);
        out[at - delay + i] = sat16(rshr(mul_ww(w.output_q10[j], w.gain_q16[j]), 10));
        shaping_history[shaping_index - delay + i] = w.shaping_q10[j];
        if (ltp_state) ltp_state[ltp_index - delay + i] = w.ltp_excitation_q16[j];
    }
}

}  // namespace

// Returns how many samples a decision may lag behind. The limit of one subframe lets a flush at a
// subframe boundary stay within samples already processed, and RING limits what a path can
// remember. A shortest lag of 32 gives 29: before sample i, everything up to i - 30 is fixed, just
// what the long-term filter reads first.
std::int32_t silk_nsq_decision_delay(const SilkEncoderFrameControl* fc, std::int32_t previous_lag,
                                     std::int32_t subframe_length) {
    // The LTP prediction and the harmonic shaping read `lag - 2` samples back
    // and older: those must already be fixed.
    std::int32_t delay = subframe_length < RING ? subframe_length : RING;
    if (fc->ix.signal_type == 0) {
        for (int k = 0; k < 4; ++k) {
            if (fc->pitch_lags[k] - 3 < delay) delay = fc->pitch_lags[k] - 3;
        }
    } else if (previous_lag > 0 && previous_lag - 3 < delay) {
        delay = previous_lag - 3;
    }
    return delay > 1 ? delay : 1;
}

// Each path extends itself by its two best pulses per sample, the paths then compete, and the
// winner's sample from `delay` steps ago is written out. Shared histories receive decided samples
// only; undecided ones stay in the rings. At the end the best path's remainder is flushed and its
// states are saved for the next frame.
void silk_nsq_delayed_decision(const SilkEncoderState* st, SilkEncoderFrameControl* fc, SilkNsqState* nsq,
                               const std::int16_t* x, std::int8_t* pulses, const SilkNsqParams* q) {
    const std::int32_t n = st->frame_length;
    const std::int32_t L = st->subframe_length;
    const std::int32_t order = st->predict_lpc_order;
    const std::int32_t shaping_order = st->shaping_lpc_order;
    const std::int32_t warping = st->warping_q16;
    const bool voiced = fc->ix.signal_type == 0;
    const std::int32_t offset = SILK_QUANT_OFFSETS_Q10[fc->ix.signal_type][fc->ix.offset_type];
    const std::int32_t lambda = q->lambda_q10;
    const bool interpolated = fc->ix.nlsf_interp_q2 != 4;
    std::int32_t states = st->nsq_states;
    if (states < 1) states = 1;
    if (states > SILK_MAX_NSQ_STATES) states = SILK_MAX_NSQ_STATES;

    SilkNsqDelayedState ds[SILK_MAX_NSQ_STATES];
    std::memset(ds, 0, sizeof(ds));
    for (std::int32_t k = 0; k < states; ++k) {
        SilkNsqDelayedState& s = ds[k];
        // Up to four paths start from different two-bit seeds, so they differ in dither from the
        // first sample even though their filter states are equal.
        s.seed = s.initial_seed = (k + fc->ix.seed) & 3;
        s.lf_shaping_state_q12 = nsq->lf_shaping_state_q12;
        // Slot is 0 at the start, and the low-frequency feedback of the first sample reads its
        // predecessor there.
        s.shaping_q10[0] = nsq->shaping_history_q10[n - 1];
        std::memcpy(s.lpc_state_q14, nsq->lpc_state_q14, 32 * sizeof(std::int32_t));
        std::memcpy(s.ar_shaping_state_q14, nsq->ar_shaping_state_q14, sizeof(s.ar_shaping_state_q14));
    }

    const std::int32_t delay = silk_nsq_decision_delay(fc, nsq->previous_lag, L);

    // Rate-distortion constants of the two candidates around zero (Q10).
    const std::int32_t c1 = 1024 - lambda;
    // Lambda has to fit in 16 bits here. The huge weight of silk_quantize_without_pulses does not,
    // but that function calls the plain quantiser.
    const std::int32_t c2 = static_cast<std::int16_t>(offset) * static_cast<std::int16_t>(lambda);
    // The cost of level -1 less that of level 0, without its 2 * r term. Expanding (r + 1024)^2 -
    // lambda * (offset - 1024) and subtracting r^2 + c2 leaves, after >> 10, 2 * r + 1024 + lambda
    // - (c2 >> 9).
    const std::int32_t c3 = lambda - (c2 >> 9) + 1024;

    std::int32_t ltp_state[2 * SILK_MAX_FRAME] = {};
    std::int16_t rewhitened[2 * SILK_MAX_FRAME];
    std::int32_t x_sc[SILK_MAX_FRAME / 4];
    SilkNsqCandidate cand[SILK_MAX_NSQ_STATES][2];

    std::int32_t lag = nsq->previous_lag;
    nsq->shaping_index = n;
    nsq->ltp_index = n;
    std::int16_t* out = nsq->output_history + n;
    std::int32_t slot = 0;
    std::int32_t counter = 0;

    for (std::int32_t k = 0; k < 4; ++k) {
        const auto [a, b, ar, harm_packed, tilt, lf, gain] = silk_nsq_subframe_coefs(q, k, interpolated);

        nsq->rewhitened = 0;
        if (voiced) {
            lag = fc->pitch_lags[k];
            if (silk_nsq_rewhitens(k, interpolated)) {
                if (k == 2) {
                    // The re-whitening reads the output of subframes 0 and 1:
                    // fix their last samples first.
                    const std::int32_t w = least_rd(ds, states);
                    for (std::int32_t s = 0; s < states; ++s) {
                        // Their undecided samples no longer agree with the output about to be
                        // fixed, so they are made dear enough to lose to the winner's offspring.
                        if (s != w) ds[s].rd_q10 = add_w(ds[s].rd_q10, PENALTY);
                    }
                    // The long-term state is not passed, because the re-whitening below rebuilds
                    // it from the output.
                    flush(ds[w], slot, delay, pulses, out, k * L, nsq->shaping_history_q10, nsq->shaping_index,
                          nullptr, 0);
                    // The ring holds nothing undecided now. With a zero counter, output waits
                    // until `delay` new samples exist; otherwise the flushed ones would be written
                    // again.
                    counter = 0;
                }
                silk_nsq_rewhiten(nsq, rewhitened, a, lag, k, n, L, order);
                nsq->rewhitened = 1;
                nsq->ltp_index = n;
            }
        }

        std::int32_t adj = 0;
        if (silk_nsq_scale_to_gain(nsq, ltp_state, rewhitened, x_sc, x, k, L, lag, voiced, gain, q->ltp_scale_q14,
                                   &adj)) {
            // The rings of excitation and shaping are rescaled too, as they later enter histories
            // that were just scaled. output_q10 is left alone: it is paired with the gain stored
            // for its own sample.
            for (std::int32_t s = 0; s < states; ++s) {
                SilkNsqDelayedState& d = ds[s];
                d.lf_shaping_state_q12 = mul_ww(adj, d.lf_shaping_state_q12);
                for (int i = 0; i < 32; ++i) d.lpc_state_q14[i] = mul_ww(adj, d.lpc_state_q14[i]);
                for (int i = 0; i < 16; ++i) d.ar_shaping_state_q14[i] = mul_ww(adj, d.ar_shaping_state_q14[i]);
                for (int i = 0; i < RING; ++i) {
                    d.ltp_excitation_q16[i] = mul_ww(adj, d.ltp_excitation_q16[i]);
                    d.shaping_q10[i] = mul_ww(adj, d.shaping_q10[i]);
                }
            }
        }

        for (std::int32_t i = 0; i < L; ++i) {
            // Terms every path shares: they read only fixed samples.
            std::int32_t ltp_pred = 0;
            if (voiced) {
                const std::int32_t* d = ltp_state + nsq->ltp_index - lag + 2;
                for (std::int32_t j = 0; j < SILK_LTP_ORDER; ++j) ltp_pred = add_w(ltp_pred, mul_w(d[-j], b[j]));
            }
            const std::int32_t n_ltp =
                lag > 0 ? silk_nsq_harmonic_feedback(nsq->shaping_history_q10 + nsq->shaping_index - lag + 1, harm_packed)
                        : 0;
            const std::int32_t ltp_round = rshr(ltp_pred, 4);
            // The quantiser target uses prediction less harmonic feedback, whereas the
            // reconstruction uses ltp_round alone, since the decoder knows nothing of the
            // feedback.
            const std::int32_t base = sub_w(ltp_pred, n_ltp) >> 4;

            for (std::int32_t s = 0; s < states; ++s) {
                SilkNsqDelayedState& d = ds[s];
                d.seed = silk_next_random(d.seed);
                const std::int32_t dither = d.seed >> 31;

                const std::int32_t* p = d.lpc_state_q14 + 31 + i;
                std::int32_t lpc_pred = 0;
                for (std::int32_t j = 0; j < order; ++j) lpc_pred = add_w(lpc_pred, mul_w(p[-j], a[j]));

                // Warped AR shaping: the state runs through a chain of
                // first-order all-pass sections.
                std::int32_t* A = d.ar_shaping_state_q14;
                // With warping 0 each section is a plain one-sample delay and the chain becomes an
                // ordinary shift register. u and v alternate so that each old state is read before
                // its new value replaces it. The shaping order must be even, as the loop handles
                // two sections per turn.
                std::int32_t u = add_w(p[0], mul_w(A[0], warping));
                std::int32_t v = add_w(A[0], mul_w(sub_w(A[1], u), warping));
                A[0] = u;
                std::int32_t acc = mul_w(u, ar[0]);
                for (std::int32_t j = 2; j < shaping_order; j += 2) {
                    u = add_w(A[j - 1], mul_w(sub_w(A[j], v), warping));
                    A[j - 1] = v;
                    acc = add_w(acc, mul_w(v, ar[j - 1]));
                    const std::int32_t v_next = add_w(A[j], mul_w(sub_w(A[j + 1], u), warping));
                    A[j] = u;
                    acc = add_w(acc, mul_w(u, ar[j]));
                    v = v_next;
                }
                A[shaping_order - 1] = v;
                acc = add_w(acc, mul_w(v, ar[shaping_order - 1]));
                const std::int32_t n_ar = add_w(acc >> 1, mul_w(d.lf_shaping_state_q12, tilt));

                // Slot still points at the previous sample here; it moves only after each path has
                // produced its candidates.
                const std::int32_t n_lf = silk_nsq_lf_feedback(d.shaping_q10[slot], d.lf_shaping_state_q12, lf);

                std::int32_t r = add_w(add_w(sub_w(sub_w(x_sc[i], lpc_pred), base), n_ar), n_lf);
                // Quantisation happens in the sign-flipped domain; the same flip is undone on e
                // below.
                r = sub_w(r ^ dither, dither);
                r = sub_w(r, offset);
                // Limits the level to 64 either way, so that the pulse fits in 8 bits.
                if (r > 65536) r = 65536;
                if (r < -65536) r = -65536;

                std::int32_t q1, q2, cost1, cost2;
                // The three ranges split where the nearest level changes. Outside the middle one,
                // q1 is the nearest level and q2 its neighbour towards zero. The rate is lambda
                // times the size of level plus offset, so its sign flips for negative levels.
                if (r < -1536) {
                    q1 = rshr(r, 10) << 10;
                    const std::int32_t rr = static_cast<std::int16_t>(r - q1);
                    cost1 = (rr * rr - lambda * (offset + q1)) >> 10;
                    cost2 = cost1 + c1 - 2 * rr;
                    q2 = q1 + 1024;
                } else if (r > 512) {
                    q1 = rshr(r, 10) << 10;
                    const std::int32_t rr = static_cast<std::int16_t>(r - q1);
                    cost1 = (rr * rr + lambda * (q1 + offset)) >> 10;
                    // Gets the neighbour's cost without a second square. For r = 2000, offset 100
                    // and lambda 1024: q1 is 2048, rr is -48, cost1 is 2150 and cost2 is 2150 + 0
                    // - 96 = 2054, so the smaller pulse wins despite its larger error.
                    cost2 = cost1 + c1 + 2 * rr;
                    q2 = q1 - 1024;
                } else {
                    // Between -1536 and 512 the two nearest levels to consider are -1 and 0, which
                    // lie on opposite sides of zero once the offset is added.
                    q1 = -1024;
                    q2 = 0;
                    const std::int32_t r16 = static_cast<std::int16_t>(r);
                    cost2 = (r16 * r16 + c2) >> 10;
                    cost1 = cost2 + c3 + 2 * r;
                }
                // Index 0 ends up with the cheaper candidate. The replacement step below relies on
                // this order.
                const bool first_cheaper = cost1 < cost2;
                const std::int32_t qs[2] = {first_cheaper ? q1 : q2, first_cheaper ? q2 : q1};
                const std::int32_t costs[2] = {first_cheaper ? cost1 : cost2, first_cheaper ? cost2 : cost1};
                for (int c = 0; c < 2; ++c) {
                    SilkNsqCandidate& cd = cand[s][c];
                    std::int32_t e = qs[c] + offset;
                    e = (e ^ dither) - dither;
                    const std::int32_t lpc_exc = add_w(e, ltp_round);
                    const std::int32_t y = add_w(lpc_exc, lpc_pred);
                    cd.pulse_q10 = qs[c];
                    cd.rd_q10 = add_w(d.rd_q10, costs[c]);
                    cd.output_q10 = y;
                    cd.output_q14 = shl_w(y, 4);
                    cd.lf_shaping_q12 = shl_w(sub_w(y, n_ar), 2);
                    cd.shaping_q10 = sub_w(sub_w(y, n_ar), n_lf);
                    cd.ltp_excitation_q16 = shl_w(lpc_exc, 6);
                }
            }

            slot = (slot - 1) & RING_MASK;
            // The sample now due to be fixed. At a delay of 32 this is the same entry as slot, so
            // it must be read before the new sample is stored.
            const std::int32_t last = (slot + delay) & RING_MASK;

            std::int32_t winner = 0;
            for (std::int32_t s = 1; s < states; ++s) {
                if (cand[s][0].rd_q10 < cand[winner][0].rd_q10) winner = s;
            }
            const std::int32_t winner_seed = ds[winner].seed_history[last];
            for (std::int32_t s = 0; s < states; ++s) {
                // Once the winner's sample at `last` is output, paths with another past contradict
                // it. While the ring is still filling, the entries are zero and nobody is
                // penalised.
                if (ds[s].seed_history[last] != winner_seed) {
                    cand[s][0].rd_q10 = add_w(cand[s][0].rd_q10, PENALTY);
                    cand[s][1].rd_q10 = add_w(cand[s][1].rd_q10, PENALTY);
                }
            }

            // The dearest surviving candidate gives way to the cheapest second choice.
            std::int32_t worst = 0, best = 0;
            for (std::int32_t s = 1; s < states; ++s) {
                if (cand[s][0].rd_q10 > cand[worst][0].rd_q10) worst = s;
                if (cand[s][1].rd_q10 < cand[best][1].rd_q10) best = s;
            }
            // A second choice never costs less than the first of the same path, so barring wrapped
            // costs a path does not replace itself.
            if (cand[best][1].rd_q10 < cand[worst][0].rd_q10) {
                SilkNsqDelayedState& dst = ds[worst];
                const SilkNsqDelayedState& src = ds[best];
                // gain_q16 needs no copy, because the paths store the same gain for each sample.
                std::memcpy(dst.seed_history, src.seed_history, sizeof(dst.seed_history));
                std::memcpy(dst.pulse_q10, src.pulse_q10, sizeof(dst.pulse_q10));
                std::memcpy(dst.ltp_excitation_q16, src.ltp_excitation_q16, sizeof(dst.ltp_excitation_q16));
                std::memcpy(dst.shaping_q10, src.shaping_q10, sizeof(dst.shaping_q10));
                std::memcpy(dst.output_q10, src.output_q10, sizeof(dst.output_q10));
                std::memcpy(dst.ar_shaping_state_q14, src.ar_shaping_state_q14, sizeof(dst.ar_shaping_state_q14));
                // Just the 32 newest samples, which start at i; older ones are not read again.
                std::memcpy(dst.lpc_state_q14 + i, src.lpc_state_q14 + i, 32 * sizeof(std::int32_t));
                dst.lf_shaping_state_q12 = src.lf_shaping_state_q12;
                dst.seed = src.seed;
                dst.initial_seed = src.initial_seed;
                dst.rd_q10 = src.rd_q10;
                cand[worst][0] = cand[best][1];
            }

            // In subframe 0, or after a flush, the first `delay` samples have no decided
            // predecessor to write. Later subframes continue at once, and the target index may
            // fall in the previous subframe.
            if (counter > 0 || i >= delay) {
                const SilkNsqDelayedState& w = ds[winner];
                pulses[k * L + i - delay] = static_cast<std::int8_t>(w.pulse_q10[last] >> 10);
                out[k * L + i - delay] = sat16(rshr(mul_ww(w.output_q10[last], w.gain_q16[last]), 10));
                nsq->shaping_history_q10[nsq->shaping_index - delay] = w.shaping_q10[last];
                ltp_state[nsq->ltp_index - delay] = w.ltp_excitation_q16[last];
            }
            nsq->shaping_index += 1;
            nsq->ltp_index += 1;

            // Commits each path's first candidate, including one taken over from another path.
            // This comes after the output step because slot may still hold the sample being fixed.
            for (std::int32_t s = 0; s < states; ++s) {
                SilkNsqDelayedState& d = ds[s];
                const SilkNsqCandidate& c = cand[s][0];
                d.lf_shaping_state_q12 = c.lf_shaping_q12;
                d.lpc_state_q14[32 + i] = c.output_q14;
                d.output_q10[slot] = c.output_q10;
                d.pulse_q10[slot] = c.pulse_q10;
                d.ltp_excitation_q16[slot] = c.ltp_excitation_q16;
                d.shaping_q10[slot] = c.shaping_q10;
                // The seed absorbs the pulse as in the plain quantiser, and this is what makes
                // paths with different pulses tell apart in seed_history.
                d.seed = add_w(d.seed, c.pulse_q10 >> 10);
                d.seed_history[slot] = d.seed;
                d.rd_q10 = c.rd_q10;
                d.gain_q16[slot] = gain;
            }
        }
        counter += 1;
        for (std::int32_t s = 0; s < states; ++s) {
            std::memmove(ds[s].lpc_state_q14, ds[s].lpc_state_q14 + L, 32 * sizeof(std::int32_t));
        }
    }

    const std::int32_t w = least_rd(ds, states);
    // Dither was generated from the winning path's own start, so the coded seed must be replaced
    // by it; with the original seed the decoder would flip other signs.
    fc->ix.seed = ds[w].initial_seed;
    // The last `delay` samples are still undecided. They must be written before silk_nsq_end_frame
    // shifts the histories.
    flush(ds[w], slot, delay, pulses, out, n, nsq->shaping_history_q10, nsq->shaping_index, ltp_state,
          nsq->ltp_index);
    std::memcpy(nsq->lpc_state_q14, ds[w].lpc_state_q14, 32 * sizeof(std::int32_t));
    std::memcpy(nsq->ar_shaping_state_q14, ds[w].ar_shaping_state_q14, sizeof(nsq->ar_shaping_state_q14));
    nsq->lf_shaping_state_q12 = ds[w].lf_shaping_state_q12;
    silk_nsq_end_frame(nsq, fc, n);
}
