// Single-precision two-band filter bank between a 480-sample band frame and
// its two 240-sample half-bands (polyphase all-pass pairs).
#include <cstring>

#include "codec/isac/internal.h"

namespace {

// The two chains interleaved: entries 0 and 2 are CHAIN_P, entries 1 and 3 are CHAIN_Q. The
// time-reversed pass of the analysis runs all four on both phases.
constexpr float ALLPASS[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};
constexpr float CHAIN_P[2] = {0.0347f, 0.3826f};
constexpr float CHAIN_Q[2] = {0.1544f, 0.744f};

// a1 and a2 are the denominator; g1 and g2 are the numerator minus the denominator, because the
// input itself goes straight to the output. For OUT1 the numerator's first term is -1.99701 +
// 0.01701 = -1.98.
struct SecondOrder {
    float a1, a2, g1, g2;
};
constexpr SecondOrder INPUT_HP = {-1.94895959f, 0.949845135f, -0.0510182604f, 0.0501548387f};
constexpr SecondOrder OUT1 = {-1.99701047f, 0.997142017f, 0.0170104932f, -0.0170420446f};
constexpr SecondOrder OUT2 = {-1.98645294f, 0.986724377f, 0.00645294506f, -0.00662435545f};

constexpr float WEIGHTS_P[8] = {-0.00158678507f, 0.00127157813f, -0.00104805676f, 0.000848372467f,
                                0.00134467985f,  -0.00107756548f, 0.000888147915f,
                                -0.000718930736f};
constexpr float WEIGHTS_Q[8] = {-0.00170686038f, 0.0013678011f, -0.00112736528f, 0.000912570569f,
                                0.00103094277f,  -0.000826150761f, 0.000680927536f,
                                -0.000551191682f};

void second_order(float* x, int n, const SecondOrder& f, float* mem) {
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = in + f.g1 * mem[0] + f.g2 * mem[1];
        // Output and new memory both use the old mem values, so the shift must come after them.
        const float w = in - f.a1 * mem[0] - f.a2 * mem[1];
        mem[1] = mem[0];
        mem[0] = w;
        x[i] = y;
    }
}

}  // namespace

// Each section is the all-pass (b + z^-1) / (1 + b z^-1) with a single memory. The block is
// filtered in place, one section after another, and state must hold one value per section. With b
// = 0.5 and zero state, the input 1, 0 gives 0.5, 0.75.
void isac_allpass_cascade(float* data, const float* coefs, int n, int sections, float* state) {
    for (int s = 0; s < sections; ++s) {
        const float b = coefs[s];
        float m = state[s];
        for (int i = 0; i < n; ++i) {
            const float x = data[i];
            const float y = m + b * x;
            m = x - b * y;
            data[i] = y;
        }
        state[s] = m;
    }
}

void isac_two_band_synthesis(const float* low, const float* high, float* out,
                             IsacSynthesisFilterbankState& st) {
    // Both chains and both output filters run sample by sample in one loop;
    // every section sees the same sequence as in separate passes, so the
    // results are identical and the independent chains overlap.
    float p0 = st.chain_p[0], p1 = st.chain_p[1];
    float q0 = st.chain_q[0], q1 = st.chain_q[1];
    float a1 = st.out1[0], a2 = st.out1[1];
    float b1 = st.out2[0], b2 = st.out2[1];
    auto section = [](float x, float b, float& m) {
        const float y = m + b * x;
        m = x - b * y;
        return y;
    };
    auto second = [](float x, const SecondOrder& f, float& w1, float& w2) {
        const float y = x + f.g1 * w1 + f.g2 * w2;
        const float w = x - f.a1 * w1 - f.a2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    };
    for (int k = 0; k < 240; ++k) {
        const float a = low[k] + high[k];
        const float b = low[k] - high[k];
        // The sum a restores the phase that the analysis sent through CHAIN_P, so it goes through
        // CHAIN_Q here, and b the other way round. Both phases thus pass the same sections in
        // total.
        const float ya = section(section(a, CHAIN_Q[0], q0), CHAIN_Q[1], q1);
        const float yb = section(section(b, CHAIN_P[0], p0), CHAIN_P[1], p1);
        // The output filters run at the full rate with shared memories, so the even sample must be
        // filtered before the odd one. Here a1, a2, b1 and b2 are those memories, not
        // coefficients.
        out[2 * k] = second(second(yb, OUT1, a1, a2), OUT2, b1, b2);
        out[2 * k + 1] = second(second(ya, OUT1, a1, a2), OUT2, b1, b2);
    }
    st.chain_p[0] = p0, st.chain_p[1] = p1;
    st.chain_q[0] = q0, st.chain_q[1] = q1;
    st.out1[0] = a1, st.out1[1] = a2;
    st.out2[0] = b1, st.out2[1] = b2;
}

void isac_two_band_analysis(const float* in, float* low_la, float* high_la, double* low,
                            double* high, IsacAnalysisFilterbankState& st) {
    float x[480];
    std::memcpy(x, in, sizeof x);
    second_order(x, 480, INPUT_HP, st.hp);

    float c1[264], c2[264];
    float z1[4], z2[4];
    float* la_buf[2] = {st.la_odd, st.la_even};
    float* c_out[2] = {c1, c2};
    float* z_copy[2] = {z1, z2};
    for (int phase = 0; phase < 2; ++phase) {
        // Phase 0 takes the odd samples and phase 1 the even ones, newest first, so the all-pass
        // cascade runs backwards in time.
        const int first = phase == 0 ? 479 : 478;
        float r[240];
        // The backward run starts at the newest sample with nothing beyond it, so its memory
        // starts from zero in every frame.
        float z[4] = {0, 0, 0, 0};
        for (int k = 0; k < 240; ++k) r[k] = x[first - 2 * k];
        isac_allpass_cascade(r, ALLPASS, 240, 4, z);
        // Puts the result back in forward order behind 24 places kept for the previous frame: k =
        // 239 lands at 24 and k = 0 at 263.
        for (int k = 0; k < 240; ++k) c_out[phase][24 + (239 - k)] = r[k];
        // The memories must be copied here, before the run over the tail changes them.
        std::memcpy(z_copy[phase], z, sizeof z);
        float tail[24];
        std::memcpy(tail, la_buf[phase], sizeof tail);
        // The backward run continues into the previous frame's last 24 samples of this phase,
        // which were stored newest first; its results fill places 23 down to 0.
        isac_allpass_cascade(tail, ALLPASS, 24, 4, z);
        for (int k = 0; k < 24; ++k) c_out[phase][23 - k] = tail[k];
        // Saves this frame's newest 24 samples for the next call, after the old ones were copied
        // to tail.
        for (int k = 0; k < 24; ++k) la_buf[phase][k] = x[first - 2 * k];
    }
    // The look-ahead memories continue from where the reversed pass would have
    // left them; each memory takes one weighted group of four.
    for (int m = 0; m < 2; ++m) {
        float dp = 0.0f, dq = 0.0f;
        for (int i = 0; i < 4; ++i) {
            dp += WEIGHTS_P[4 * m + i] * z1[i];
            dq += WEIGHTS_Q[4 * m + i] * z2[i];
        }
        st.la_chain_p[m] += dp;
        st.la_chain_q[m] += dq;
    }
    // Only the first 240 of the 264 values go on: 24 from the previous frame and 216 from this
    // one. The look-ahead bands therefore lag the frame by 24 half-band samples.
    isac_allpass_cascade(c1, CHAIN_P, 240, 2, st.la_chain_p);
    isac_allpass_cascade(c2, CHAIN_Q, 240, 2, st.la_chain_q);
    for (int k = 0; k < 240; ++k) {
        low_la[k] = 0.5f * (c1[k] + c2[k]);
        high_la[k] = 0.5f * (c1[k] - c2[k]);
    }
    float p1[240], p2[240];
    for (int k = 0; k < 240; ++k) {
        // The second pair of bands uses only the forward chains, with memories carried from frame
        // to frame and no look-ahead.
        p1[k] = x[2 * k + 1];
        p2[k] = x[2 * k];
    }
    isac_allpass_cascade(p1, CHAIN_P, 240, 2, st.chain_p);
    isac_allpass_cascade(p2, CHAIN_Q, 240, 2, st.chain_q);
    for (int k = 0; k < 240; ++k) {
        low[k] = 0.5f * (p1[k] + p2[k]);
        high[k] = 0.5f * (p1[k] - p2[k]);
    }
}
