// Packet-loss concealment: recording the last good frame, synthesising a
// fading replacement, and fading the next good frame in.
#include <cstring>

#include "codec/silk/internal.h"

using namespace silk;

namespace {
// Multiplies the filter's bandwidth by about 0.99 per lost frame; the effect compounds because the
// stored coefficients are changed in place.
constexpr std::int32_t BWE_PER_FRAME_Q16 = 64880;
// In these three tables entry 0 serves the first lost frame and entry 1 the later ones of the same
// run. The factors apply once per subframe, so 32440, about 0.99, leaves about 0.96 after a frame.
constexpr std::int16_t HARM_ATT_Q15[2] = {32440, 31130};
constexpr std::int16_t RAND_ATT_VOICED_Q15[2] = {31130, 26214};
constexpr std::int16_t RAND_ATT_UNVOICED_Q15[2] = {32440, 29491};
constexpr std::int32_t PITCH_DRIFT_Q16 = 655;
constexpr std::int32_t MAX_LAG_MS = 18;
// The limits are fractions of 16384: about 0.70 and 0.95 for the summed pitch taps, and 0.20 for
// the least noise in a voiced frame.
constexpr std::int32_t LTP_GAIN_LOW_Q14 = 11469;
constexpr std::int32_t LTP_GAIN_HIGH_Q14 = 15565;
constexpr std::int32_t VOICED_NOISE_FLOOR_Q14 = 3277;
}  // namespace

// Gives the sum of squares as energy * 2^shift, with energy below 2^30. The running sum is
// quartered whenever it reaches 2^31, so adding a pair of at most 2^31 still fits in 32 bits. Two
// samples of -32768 make 2^31, returned as 2^29 with shift 2.
void silk_energy_with_shift(std::int32_t* energy, std::int32_t* shift, const std::int16_t* x, std::int32_t length) {
    std::uint32_t nrg = 0;
    int sh = 0;
    std::int32_t i = 0;
    for (; i + 1 < length; i += 2) {
        const std::uint32_t pair = static_cast<std::uint32_t>(x[i] * x[i]) + static_cast<std::uint32_t>(x[i + 1] * x[i + 1]);
        nrg += pair >> sh;
        if (nrg >= 0x80000000u) {
            nrg >>= 2;
            sh += 2;
        }
    }
    if (i < length) nrg += static_cast<std::uint32_t>(x[i] * x[i]) >> sh;
    if (nrg >= 0x40000000u) {
        nrg >>= 2;
        sh += 2;
    }
    *energy = static_cast<std::int32_t>(nrg);
    *shift = sh;
}

void silk_loss_reset(SilkDecoderState* st) {
    // The unscaled half frame is what the format starts from; it is replaced by
    // a real lag as soon as a good frame arrives.
    st->plc.pitch_lag_q8 = st->frame_length >> 1;
}

void silk_loss_update(SilkDecoderState* st, const SilkFrameParams* p) {
    SilkConcealment* c = &st->plc;
    const std::int32_t L = st->subframe_length;
    st->prev_signal_type = p->signal_type;
    if (p->signal_type == 0) {
        std::int32_t g = 0;
        // Looks back from the last subframe over at most one pitch period and takes the lag of the
        // subframe whose five taps have the largest sum. If no sum is positive, the earlier lag
        // stays.
        for (std::int32_t j = 0; j < 4 && j * L < p->pitch_lags[3]; ++j) {
            std::int32_t t = 0;
            for (int m = 0; m < 5; ++m) t += p->ltp_q14[5 * (3 - j) + m];
            if (t > g) {
                g = t;
                c->pitch_lag_q8 = shl_w(p->pitch_lags[3 - j], 8);
            }
        }
        // The whole gain goes to the middle tap, then is pulled towards the limits: a sum of 8192
        // gets the scale 1433 and becomes 11464, a sum of 20000 gets 12750 and becomes 15563.
        for (int m = 0; m < 5; ++m) c->ltp_q14[m] = 0;
        c->ltp_q14[2] = static_cast<std::int16_t>(g);
        if (g < LTP_GAIN_LOW_Q14) {
            // Only the low 16 bits of the scale take part, as the format was built.
            const std::int32_t s = static_cast<std::int16_t>((LTP_GAIN_LOW_Q14 << 10) / (g > 1 ? g : 1));
            for (int m = 0; m < 5; ++m) c->ltp_q14[m] = static_cast<std::int16_t>((c->ltp_q14[m] * s) >> 10);
        } else if (g > LTP_GAIN_HIGH_Q14) {
            const std::int32_t s = static_cast<std::int16_t>((LTP_GAIN_HIGH_Q14 << 14) / g);
            for (int m = 0; m < 5; ++m) c->ltp_q14[m] = static_cast<std::int16_t>((c->ltp_q14[m] * s) >> 14);
        }
    } else {
        // Without voicing the taps are zero, so the lag has no effect on the replacement; 18 ms is
        // also the cap that the drift obeys.
        c->pitch_lag_q8 = (MAX_LAG_MS * st->internal_khz) << 8;
        for (int m = 0; m < 5; ++m) c->ltp_q14[m] = 0;
    }
    for (std::int32_t k = 0; k < st->lpc_order; ++k) c->prev_lpc_q12[k] = p->lpc_q12[1][k];
    c->prev_ltp_scale_q14 = static_cast<std::int16_t>(p->ltp_scale_q14);
    for (int k = 0; k < 4; ++k) c->prev_gains_q16[k] = p->gains_q16[k];
}

static std::int32_t clamp_lag(std::int32_t lag, std::int32_t n) {
    // Before the first good frame the lag is a bare half-frame count (1 or 2 after
    // rounding) and its taps are zero; keeping it in 2..n-2 keeps reads in the buffer.
    return lag < 2 ? 2 : (lag > n - 2 ? n - 2 : lag);
}

void silk_loss_conceal(SilkDecoderState* st, SilkFrameParams* p, std::int16_t* out) {
    SilkConcealment* c = &st->plc;
    const std::int32_t n = st->frame_length;
    const std::int32_t L = st->subframe_length;

    // The history holds two frames: the newer one moves to the front and the replacement is
    // written behind it, from index n on.
    std::memmove(st->ltp_state_q16, st->ltp_state_q16 + n, sizeof(std::int32_t) * n);
    silk_chirp_i16(c->prev_lpc_q12, st->lpc_order, BWE_PER_FRAME_Q16);

    std::int16_t e[2][SILK_MAX_FRAME / 4] = {};
    std::int32_t E[2], S[2];
    for (int h = 0; h < 2; ++h) {
        const std::int32_t k = 2 + h;
        for (std::int32_t i = 0; i < L; ++i) {
            e[h][i] = static_cast<std::int16_t>(smulw(st->excitation_q10[k * L + i], c->prev_gains_q16[k]) >> 10);
        }
        silk_energy_with_shift(&E[h], &S[h], e[h], L);
    }
    // Shifting each energy by the other's exponent compares them on one scale. The noise is taken
    // from the 128 samples that end with the quieter of the last two subframes. At 8 kHz that is
    // 120 - 128 = -8, raised to 0, or 160 - 128 = 32.
    std::int32_t noise_start = (E[0] >> S[1]) < (E[1] >> S[0]) ? 3 * L - 128 : n - 128;
    if (noise_start < 0) noise_start = 0;
    const std::int32_t* noise = st->excitation_q10 + noise_start;

    const int li = st->loss_count > 0 ? 1 : 0;
    const std::int32_t h_att = HARM_ATT_Q15[li];
    std::int32_t r_att = st->prev_signal_type == 0 ? RAND_ATT_VOICED_Q15[li] : RAND_ATT_UNVOICED_Q15[li];
    std::int32_t scale = 0;
    if (st->loss_count == 0) {
        scale = 16384;
        if (st->prev_signal_type == 0) {
            std::int32_t sum = 0;
            for (int m = 0; m < 5; ++m) sum += c->ltp_q14[m];
            // The noise fills what the pitch prediction leaves of full scale: taps summing to
            // 15565 would leave 819, which the floor lifts to 3277.
            std::int32_t v = 16384 - sum;
            if (v < VOICED_NOISE_FLOOR_Q14) v = VOICED_NOISE_FLOOR_Q14;
            scale = static_cast<std::int16_t>(v);
            scale = (scale * c->prev_ltp_scale_q14) >> 14;
        } else {
            std::int32_t g = 0;
            silk_inverse_prediction_gain(&g, c->prev_lpc_q12, st->lpc_order);
            // A strongly predictive filter rings longer on noise, so its noise fades faster. At
            // the upper bound a factor of 32440 stays as it is; at the lower bound it falls to
            // 1013.
            if (g < (1 << 22)) g = 1 << 22;
            if (g > (1 << 27)) g = 1 << 27;
            r_att = smulw(g << 3, r_att) >> 14;
        }
    } else {
        // A later loss goes on fading from where the previous frame stopped.
        scale = c->random_scale_q14;
    }

    std::int32_t seed = c->seed;
    std::int32_t lag = clamp_lag(rshr(c->pitch_lag_q8, 8), n);
    std::int32_t w = n;
    std::int32_t sig[SILK_MAX_FRAME];
    for (std::int32_t k = 0; k < 4; ++k) {
        // Tap j reads lag - 2 + j samples back, so tap 2 sits on the lag itself. With the largest
        // lag, n - 2, the first sample's last tap reads index 0.
        const std::int32_t pstart = w - lag + 2;
        for (std::int32_t i = 0; i < L; ++i) {
            seed = silk_next_random(seed);
            // The top seven bits give 0 to 127, matching the 128 noise samples chosen above.
            const std::int32_t idx = static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) >> 25);
            std::int32_t pred = 0;
            for (int j = 0; j < 5; ++j) pred = add_w(pred, smulw(st->ltp_state_q16[pstart + i - j], c->ltp_q14[j]));
            // Both terms are brought to ten fractional bits. The sum goes back into the history
            // with sixteen, so later samples can repeat it.
            const std::int32_t x = add_w(shl_w(smulw(noise[idx], scale), 2), rshr(pred, 4));
            st->ltp_state_q16[w] = shl_w(x, 6);
            ++w;
            sig[k * L + i] = x;
        }
        for (int m = 0; m < 5; ++m) c->ltp_q14[m] = static_cast<std::int16_t>((h_att * c->ltp_q14[m]) >> 15);
        scale = (scale * r_att) >> 15;
        // Lengthens the lag by about one percent per subframe, to keep a long loss from sounding
        // like a fixed tone: 25600, a lag of 100, becomes 25855.
        c->pitch_lag_q8 = add_w(c->pitch_lag_q8, smulw(c->pitch_lag_q8, PITCH_DRIFT_Q16));
        const std::int32_t max_lag = (MAX_LAG_MS * st->internal_khz) << 8;
        if (c->pitch_lag_q8 > max_lag) c->pitch_lag_q8 = max_lag;
        lag = clamp_lag(rshr(c->pitch_lag_q8, 8), n);
    }

    std::int32_t lpc_out[SILK_MAX_FRAME / 4];
    for (std::int32_t k = 0; k < 4; ++k) {
        silk_short_term_subframe(st, c->prev_lpc_q12, sig + k * L, lpc_out, L);
        for (std::int32_t i = 0; i < L; ++i) {
            out[k * L + i] = sat16(rshr(smulw(lpc_out[i], c->prev_gains_q16[3]), 10));
        }
    }
    c->seed = seed;
    c->random_scale_q14 = static_cast<std::int16_t>(scale);
    const std::int32_t final_lag = rshr(c->pitch_lag_q8, 8);
    // The caller keeps the last of these as its previous lag, so it must be set for a replaced
    // frame too.
    for (int k = 0; k < 4; ++k) p->pitch_lags[k] = final_lag;
}

void silk_loss_handler(SilkDecoderState* st, SilkFrameParams* p, std::int16_t* out, std::int32_t /*length*/,
                       std::int32_t lost) {
    // A lag counted in samples means nothing at another rate, so it starts over. This has to come
    // before the lag is used below.
    if (st->internal_khz != st->plc.internal_khz) {
        st->plc.pitch_lag_q8 = st->frame_length >> 1;
        st->plc.internal_khz = st->internal_khz;
    }
    if (lost == 0) {
        silk_loss_update(st, p);
    } else {
        silk_loss_conceal(st, p, out);
        // Counted after the replacement is made, so that the first lost frame still sees zero and
        // sets up its noise level. The caller clears the count after a good frame.
        st->loss_count += 1;
    }
}

// Takes the root from the position of the leading one and corrects it linearly by the next seven
// bits. For 2^24 there are 7 leading zeros, so 32768 is shifted down by 3 to give exactly 4096.
static std::int32_t sqrt_approx_q12(std::int32_t f) {
    if (f <= 0) return 0;
    const std::int32_t z = silk_clz32(static_cast<std::uint32_t>(f));
    const int lead = 31 - z;
    const std::int32_t q = lead >= 7 ? (f >> (lead - 7)) & 127 : (f << (7 - lead)) & 127;
    std::int32_t y = (z & 1) ? 32768 : 46214;
    y >>= z >> 1;
    y += smulw(y, 213 * q);
    return y;
}

void silk_loss_glue(SilkDecoderState* st, const SilkFrameParams* /*p*/, std::int16_t* x, std::int32_t length) {
    SilkConcealment* c = &st->plc;
    // A replaced frame only leaves its energy here; the first good frame after it is compared with
    // that.
    if (st->loss_count != 0) {
        silk_energy_with_shift(&c->conc_energy, &c->conc_energy_shift, x, length);
        c->last_frame_lost = 1;
        return;
    }
    if (c->last_frame_lost == 1) {
        std::int32_t E = 0, s = 0;
        silk_energy_with_shift(&E, &s, x, length);
        if (s > c->conc_energy_shift) c->conc_energy >>= s - c->conc_energy_shift;
        if (s < c->conc_energy_shift) E >>= c->conc_energy_shift - s;
        if (E > c->conc_energy) {
            // Forms the energy ratio with 24 fractional bits, so its root has 12. For 2^20 against
            // 2^22, z is 10, f is 2^22 and the starting gain 2048, one half. A silent replacement
            // gives zero, a fade from nothing. A good frame that is no louder is left alone.
            const std::int32_t z = silk_clz32(static_cast<std::uint32_t>(c->conc_energy)) - 1;
            c->conc_energy = shl_w(c->conc_energy, z);
            const std::int32_t sh = 24 - z > 0 ? 24 - z : 0;
            E >>= sh;
            const std::int32_t f = c->conc_energy / (E > 1 ? E : 1);
            std::int32_t g = sqrt_approx_q12(f);
            const std::int32_t slope = (4096 - g) / length;
            for (std::int32_t i = 0; i < length; ++i) {
                x[i] = static_cast<std::int16_t>((g * x[i]) >> 12);
                g += slope;
                if (g > 4096) g = 4096;
            }
        }
    }
    c->last_frame_lost = 0;
}
