// Pitch lags, fixed-codebook vectors, gains and the 6.4 kbit/s phase dispersion.
#include <cmath>
#include <cstdlib>

#include "codec/g729/internal.h"

// Turns received parameters into the parts of a subframe's excitation. The lag decoders give the
// pitch lag as a whole number plus a fraction in thirds of a sample, and the code builders clear
// and fill a 40-sample pulse vector. Gain decoding needs that vector's energy and the four past
// values in q, so the vector is built first. Dispersion then may spread the pulses, steered by the
// gain history in G729DispersionState. Both q and that state carry over between calls, so calls
// must follow signal order.
void g729_lsf_to_lsp(const float* lsf, float* lsp, int n)
{
    lsf_to_lsp_f32(lsf, lsp, n);
}

void g729_decode_lag_first(std::int32_t p1, std::int32_t* lag, std::int32_t* fraction)
{
    // Codes below 197 step by a third of a sample, later ones by a whole sample. For example, p1 =
    // 3 gives lag 20 and fraction 1, p1 = 4 gives lag 21 and fraction -1, and p1 = 197 gives lag
    // 85.
    if (p1 < 197) {
        *lag = (p1 + 2) / 3 + 19;
        *fraction = p1 - 3 * *lag + 58;
    } else {
        *lag = p1 - 112;
        *fraction = 0;
    }
}

void g729_decode_lag_second(std::int32_t p2, std::int32_t t1, int rate6k4, std::int32_t* lag,
                            std::int32_t* fraction)
{
    std::int32_t tmin;
    // The window tmin..tmin + 9 around t1 is shifted to stay within 20..143: t1 = 141 would start
    // at 136 and is pulled back to 134.
    if (t1 - 5 < 20) {
        tmin = 20;
    } else {
        tmin = t1 - 5;
        if (t1 + 4 > 143)
            tmin = 134;
    }
    // Uniform thirds: p2 = 0 gives tmin - 1 with fraction 1, p2 = 31 gives tmin + 10 with fraction
    // -1.
    if (!rate6k4) {
        *lag = tmin - 1 + (p2 + 2) / 3;
        *fraction = p2 - 2 - 3 * ((p2 + 2) / 3 - 1);
        return;
    }
    // Whole lags at both ends of the window, thirds only in the middle.
    if (p2 < 4) {
        *lag = tmin + p2;
        *fraction = 0;
    } else if (p2 < 12) {
        static constexpr std::int32_t kPhase[8] = {1, 2, 0, 1, 2, 0, 1, 2};
        // Subtracting c makes the division by 3 exact. Two thirds is rewritten as minus one third
        // of the next lag: p2 = 5 has c = 2, so tmin + 3 becomes tmin + 4 with fraction -1.
        const std::int32_t c = kPhase[p2 - 4];
        *lag = tmin + 2 + (p2 - c) / 3;
        *fraction = c;
        if (c == 2) {
            *lag += 1;
            *fraction = -1;
        }
    } else {
        *lag = tmin - 6 + p2;
        *fraction = 0;
    }
}

void g729_code_8k(std::int32_t c, std::int32_t s, float* code)
{
    for (int i = 0; i < 40; ++i)
        code[i] = 0.0f;
    // Each pulse has its own residues modulo 5 (the last one has 3 and 4), so pulses never collide
    // and plain assignment is enough.
    const int pos[4] = {5 * (c & 7), 5 * ((c >> 3) & 7) + 1, 5 * ((c >> 6) & 7) + 2,
                        5 * ((c >> 10) & 7) + 3 + ((c >> 9) & 1)};
    for (int k = 0; k < 4; ++k)
        code[pos[k]] = ((s >> k) & 1) ? 1.0f : -1.0f;
}

void g729_code_6k4(std::int32_t c, std::int32_t s, float* code)
{
    for (int i = 0; i < 40; ++i)
        code[i] = 0.0f;
    // Adding, not assigning, lets two pulses at one position sum or cancel.
    code[G729_POSITIONS_6K4_A[c & 15]] += (s & 1) ? 1.0f : -1.0f;
    code[G729_POSITIONS_6K4_B[(c >> 4) & 31]] += (s & 2) ? 1.0f : -1.0f;
}

namespace {

// Pulses of one track: the first with the sign of bit 3 (1 negative), each
// later one with the previous sign when its position is not above the
// previous position, else the opposite sign.
void track_pulses(std::int32_t field, int track, int pulses, float* code)
{
    float sign = ((field >> 3) & 1) ? -1.0f : 1.0f;
    int prev = 5 * (field & 7) + track;
    code[prev] += sign;
    static constexpr int kShift[3] = {0, 4, 7};
    for (int k = 1; k < pulses; ++k) {
        const int pos = 5 * ((field >> kShift[k]) & 7) + track;
        // Pulse order carries the later signs. On track 0, field 0x29 puts -1 at 5 and then, since
        // 10 is above 5, +1 at 10; equal positions keep the sign and give amplitude 2.
        if (pos > prev)
            sign = -sign;
        code[pos] += sign;
        prev = pos;
    }
}

}  // namespace

void g729_code_11k8_forward(const std::int32_t* fields, float* code)
{
    for (int i = 0; i < 40; ++i)
        code[i] = 0.0f;
    for (int k = 0; k < 5; ++k)
        track_pulses(fields[k], k, 2, code);
}

void g729_code_11k8_backward(const std::int32_t* fields, float* code)
{
    for (int i = 0; i < 40; ++i)
        code[i] = 0.0f;
    // The top three bits pick the starting track. Values 5 to 7 are held at 4, which keeps
    // positions at or below 39.
    int t = (fields[0] >> 10) & 7;
    if (t > 4)
        t = 4;
    track_pulses(fields[0], t, 3, code);
    track_pulses(fields[1], (t + 1) % 5, 3, code);
    for (int k = 2; k < 5; ++k)
        track_pulses(fields[k], (t + k) % 5, 2, code);
}

double g729_predicted_code_gain(const float* code, int n, const float* q)
{
    double e = 0.0;
    dot_product_f32_f64(code, code, n, &e);
    // A weighted history plus 36 dB, less the vector's mean energy in dB; the 0.01 keeps the
    // logarithm finite for an all-zero vector. With q zero and four unit pulses in 40 samples this
    // is about 46 dB, a gain near 199.
    const long double predicted = 0.68L * q[0] + 0.58L * q[1] + 36.0L + 0.34L * q[2] -
                                  10.0L * std::log10((static_cast<long double>(e) + 0.01f) / n) +
                                  0.19L * q[3];
    return std::pow(10.0, 0.05 * static_cast<double>(predicted));
}

void g729_decode_gains(std::int32_t index, const float* code, int n, float* adaptive_gain,
                       float* fixed_gain, int t, float* q)
{
    // Must come before q is shifted below, because the prediction uses the earlier subframes'
    // values.
    const double g0 = g729_predicted_code_gain(code, n, q);
    float gp, c, energy;
    if (t != 0) {
        const int i1 = G729_GAIN_MAP1_8K[(index >> 4) & 7];
        const int i2 = G729_GAIN_MAP2_8K[index & 15];
        gp = GAIN_CB_A8[i1][0] + GAIN_CB_B8[i2][0];
        c = GAIN_CB_A8[i1][1] + GAIN_CB_B8[i2][1];
        energy = static_cast<float>(20.0 * std::log10(static_cast<double>(c)));
    } else {
        const int i1 = G729_GAIN_MAP1_6K4[(index >> 3) & 7];
        const int i2 = G729_GAIN_MAP2_6K4[index & 7];
        gp = GAIN_CB_A6[i1][0] + GAIN_CB_B6[i2][0];
        c = GAIN_CB_A6[i1][1] + GAIN_CB_B6[i2][1];
        // The floor is 20 * log10(0.2), so a very small correction factor cannot drag down later
        // predictions.
        energy = c >= 0.2f ? static_cast<float>(20.0 * std::log10(static_cast<double>(c))) : -13.979401f;
    }
    *adaptive_gain = gp;
    *fixed_gain = static_cast<float>(g0 * c);
    q[3] = q[2];
    q[2] = q[1];
    q[1] = q[0];
    q[0] = energy;
}

CodecResult g729_dispersion_state_size(std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    *size = static_cast<std::int32_t>(sizeof(G729DispersionState));
    return CODEC_OK;
}

void g729_dispersion_state_init(G729DispersionState* d)
{
    *d = G729DispersionState{};
}

// Keeps the history current without dispersing: strength 2 means no spreading, and any onset hold
// is cleared.
void g729_dispersion_push_gains(float adaptive_gain, float fixed_gain, G729DispersionState* d)
{
    d->prev_strength = 2;
    for (int i = 5; i > 0; --i)
        d->gains[i] = d->gains[i - 1];
    d->gains[0] = adaptive_gain;
    d->prev_fixed_gain = fixed_gain;
    d->onset = 0;
}

void g729_disperse_excitation(const float* exc, float* out, float gc, float gp, float* code,
                              G729DispersionState* d, float* scratch)
{
    // Runs while code still holds the original pulses, as their contribution is replaced by the
    // dispersed one in the last loop.
    sub_scaled_40_f32(gc, code, exc, scratch);
    float kept[40];
    int positions[40];
    int count = 0;
    for (int i = 0; i < 40; ++i) {
        kept[i] = code[i];
        code[i] = 0.0f;
        if (kept[i] != 0.0f)
            positions[count++] = i;
    }
    // Here 0 selects the strongest spreading and 2 none.
    std::int32_t s = gp <= 0.6f ? 0 : (gp < 0.9f ? 1 : 2);
    for (int i = 5; i > 0; --i)
        d->gains[i] = d->gains[i - 1];
    d->gains[0] = gp;
    // A fixed gain more than double the last one marks an onset, which stays active for this call
    // and the next.
    if (gc > 2.0f * d->prev_fixed_gain)
        d->onset = 2;
    else if (d->onset > 0)
        d->onset -= 1;
    int low = 0;
    for (int i = 0; i < 6; ++i)
        low += d->gains[i] < 0.6f ? 1 : 0;
    if (low > 2 && d->onset == 0)
        s = 0;
    // Without an onset, strength may not jump from 0 to 2 at once: it passes through 1. During an
    // onset it is raised by one step, or left at 2.
    if (s - d->prev_strength > 1) {
        if (d->onset == 0)
            s -= 1;
        else
            s = 2;
    } else if (d->onset != 0 && s < 2) {
        s += 1;
    }
    d->prev_strength = s;
    d->prev_fixed_gain = gc;

    if (s == 2) {
        for (int i = 0; i < 40; ++i)
            code[i] = kept[i];
    } else {
        const float* h = s == 0 ? G729_DISPERSION_STRONG : G729_DISPERSION_MEDIUM;
        for (int k = 0; k < count; ++k) {
            const int p = positions[k];
            const float v = kept[p];
            // Circular convolution: the part of h running past sample 39 wraps to the start. A
            // pulse at 38 puts h[0] and h[1] at 38 and 39, and h[2] onwards from sample 0.
            for (int j = 0; j <= 39 - p; ++j)
                code[p + j] += v * h[j];
            for (int j = 0; j < p; ++j)
                code[j] += v * h[40 - p + j];
        }
    }
    for (int i = 0; i < 40; ++i)
        out[i] = scratch[i] + gc * code[i];
}
