// Pitch-synchronous enhancer: every 80-sample block of the residual history
// is pulled towards the weighted mean of pitch-aligned segments around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/ilbc/internal.h"

namespace {

// Smooths the decoded residual by blending each block with its neighbours one or more pitch
// periods away. ilbc_run_enhancer slides the new frame into a 640-sample history, estimates a
// period per 80-sample block on a half-rate copy, and repairs the join after a concealed frame.
// Each block then goes through ilbc_pitch_segments, which gathers aligned segments, and
// ilbc_smooth_block, which mixes them within a bound. Blocks are taken late, so that some history
// lies ahead of them; the history and periods persist in the decoder record.
constexpr int BLOCK = 80;
// Index 3 is the block itself; 0..2 lie at earlier periods and 4..6 at later ones.
constexpr int SEGMENTS = 7;
constexpr int VECTOR = BLOCK + 6;  // the segment plus the up-sampling filter's reach
constexpr float ALPHA = 0.05f;     // bound on the relative change of the block

}  // namespace

void ilbc_lowpass_decimate(const float in[], const float coef[7], int n, const float state[6], float out[])
{
    // n may be at most ILBC_ENH_HISTORY. The six samples in front let the first outputs reach back
    // before in[0].
    float x[6 + ILBC_ENH_HISTORY];
    std::memcpy(x, state, sizeof(float) * 6);
    std::memcpy(x + 6, in, sizeof(float) * n);
    const float* v = x + 6;
    int k = 0;
    for (int i = 3; i < n; i += 2) {
        float acc = 0.0f;
        for (int j = 0; j < 7; ++j)
            acc += coef[j] * v[i - j];
        out[k++] = acc;
    }
    // The last output would sit at i = n + 1, where the first two taps fall past the input, so
    // just the other five are summed. For an even n this makes n / 2 outputs: 360 inputs give 179
    // from the loop and one here.
    float acc = 0.0f;
    for (int j = 0; j < 5; ++j)
        acc += coef[2 + j] * v[n - 1 - j];
    out[k] = acc;
}

int ilbc_nearest_entry(const float table[], float value, int n)
{
    int best = 0;
    float best_d = (table[0] - value) * (table[0] - value);
    for (int i = 1; i < n; ++i) {
        float d = (table[i] - value) * (table[i] - value);
        // The strict comparison leaves a tie with the lower index.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

void ilbc_upsample(float out[], const float seq[], int n)
{
    // Short inputs use the middle 2h + 1 taps. h stays below n / 2 so that the
    // filter never reaches past the input (an even n of 2, 4 or 6 would otherwise).
    const int h = std::min(3, (n - 1) / 2);
    const int taps = 2 * h + 1;
    // The output holds 4 * n values, four phases per input sample. The three loops cover the
    // start, where older samples are missing, the full overlap, and the end, where newer samples
    // are missing. With n = 5, h is 2 and they write 12, 0 and 8 values.
    int idx = 0;
    for (int i = h; i <= 2 * h; ++i)
        for (int ph = 0; ph < 4; ++ph) {
            const float* f = ILBC_ENH_UPSAMPLE[ph] + 3 - h;
            float acc = 0.0f;
            for (int k = 0; k <= i; ++k)
                acc += f[k] * seq[i - k];
            out[idx++] = acc;
        }
    for (int i = 2 * h + 1; i < n; ++i)
        for (int ph = 0; ph < 4; ++ph) {
            const float* f = ILBC_ENH_UPSAMPLE[ph] + 3 - h;
            float acc = 0.0f;
            for (int k = 0; k < taps; ++k)
                acc += f[k] * seq[i - k];
            out[idx++] = acc;
        }
    for (int q = 1; q <= h; ++q)
        for (int ph = 0; ph < 4; ++ph) {
            const float* f = ILBC_ENH_UPSAMPLE[ph] + 3 - h;
            float acc = 0.0f;
            for (int k = q; k < taps; ++k)
                acc += f[k] * seq[n - 1 - (k - q)];
            out[idx++] = acc;
        }
}

void ilbc_sliding_correlation(float out[], const float vec[], const float filter[], int n, int taps)
{
    for (int i = 0; i < n; ++i) {
        float acc = 0.0f;
        for (int j = 0; j < taps; ++j)
            acc += vec[i + j] * filter[j];
        out[i] = acc;
    }
}

float ilbc_refine_segment(float segment[80], const float history[], float estimate, int centre)
{
    // For an ordinary positive estimate this is the rounded value minus one, since estimates count
    // one above the array index. An estimate of 300.0 gives r = 299 and candidate starts 297..301.
    const int r = static_cast<int>(estimate - 0.5f);
    const int start = std::clamp(r - 2, 0, ILBC_ENH_HISTORY - BLOCK - 1);
    int end = r + 2;
    if (end + BLOCK >= ILBC_ENH_HISTORY)
        end = ILBC_ENH_HISTORY - BLOCK - 1;
    // Near the ends of the history fewer than five candidates remain: an estimate of 2.0 gives r =
    // 1, start 0, end 3 and n = 4. The lower bound keeps at least one.
    const int n = std::clamp(end - start + 1, 1, 5);

    float corr[5];
    for (int i = 0; i < n; ++i) {
        float acc = 0.0f;
        for (int j = 0; j < BLOCK; ++j)
            acc += history[start + i + j] * history[centre + j];
        corr[i] = acc;
    }
    float up[20];
    ilbc_upsample(up, corr, n);
    int t = 0;
    for (int i = 1; i < 4 * n; ++i)
        if (up[i] > up[t])
            t = i;

    // Splits the quarter-sample peak t into a whole step rounded up and a filter phase 4 * u - t
    // of 0..3 that steps back. For t = 9, u is 3 and the phase is 3, which is 2.25 samples. The
    // start is moved back by 3 to centre the 7-tap filter.
    const int u = (t + 3) / 4;
    const int st = start + u - 3;
    float vec[VECTOR];
    for (int i = 0; i < VECTOR; ++i) {
        int pos = st + i;
        vec[i] = pos >= 0 && pos < ILBC_ENH_HISTORY ? history[pos] : 0.0f;
    }
    ilbc_sliding_correlation(segment, vec, ILBC_ENH_UPSAMPLE[4 * u - t], BLOCK, 7);
    return static_cast<float>(start) + static_cast<float>(t) / 4.0f + 1.0f;
}

void ilbc_pitch_segments(float segments[7][80], const float history[], int centre, const float periods[8])
{
    float s[SEGMENTS];
    int choice[SEGMENTS];
    // The middle of an 80-sample block lies 39.5 samples after its first one.
    choice[3] = ilbc_nearest_entry(ILBC_ENH_POSITIONS, static_cast<float>(centre) + 39.5f, 8);
    s[3] = static_cast<float>(centre);
    std::memcpy(segments[3], history + centre, sizeof(float) * BLOCK);

    for (int k = 2; k >= 0; --k) {
        float period = periods[choice[k + 1]];
        s[k] = s[k + 1] - period;
        // This choice serves the next step back, so the lookup uses the middle of where that step
        // would land, one more period earlier.
        choice[k] = ilbc_nearest_entry(ILBC_ENH_POSITIONS, s[k] + 40.0f - period, 8);
        // A segment too close to the edge is zeroed and adds nothing to the mean, while its
        // unrefined position still carries the walk onwards.
        if (s[k] - 2.0f >= 0.0f)
            s[k] = ilbc_refine_segment(segments[k], history, s[k], centre);
        else
            std::memset(segments[k], 0, sizeof(float) * BLOCK);
    }

    // Going forwards the period belongs to the landing place, so each position is moved back by
    // its own period before it is compared with the middle of the current segment.
    float ahead[8];
    for (int i = 0; i < 8; ++i)
        ahead[i] = ILBC_ENH_POSITIONS[i] - periods[i];
    for (int k = 4; k < SEGMENTS; ++k) {
        choice[k] = ilbc_nearest_entry(ahead, s[k - 1] + 40.0f, 8);
        s[k] = s[k - 1] + periods[choice[k]];
        if (s[k] + 82.0f < static_cast<float>(ILBC_ENH_HISTORY))
            s[k] = ilbc_refine_segment(segments[k], history, s[k], centre);
        else
            std::memset(segments[k], 0, sizeof(float) * BLOCK);
    }
}

void ilbc_smooth_block(float out[80], const float segments[7][80])
{
    float w[SEGMENTS];
    // A raised-cosine window, about 0.15, 0.5 and 0.85 on either side, so nearer segments count
    // more. The centre's weight is then cleared, because the block is mixed in separately.
    for (int i = 1; i <= SEGMENTS; ++i)
        w[i - 1] = 0.5f * (1.0f - static_cast<float>(std::cos(static_cast<double>(6.2831855f * i / 8.0f))));
    w[3] = 0.0f;

    float surround[BLOCK] = {};
    for (int k = 0; k < SEGMENTS; ++k) {
        if (k == 3)
            continue;
        for (int j = 0; j < BLOCK; ++j)
            surround[j] += segments[k][j] * w[k];
    }
    const float* centre = segments[3];
    float w00 = 0.0f, w11 = 0.0f, w10 = 0.0f;
    for (int j = 0; j < BLOCK; ++j) {
        w00 += centre[j] * centre[j];
        w11 += surround[j] * surround[j];
        w10 += surround[j] * centre[j];
    }
    // Keeps the division below defined when the surrounding segments are silent.
    if (std::fabs(w11) < 1.0f)
        w11 = 1.0f;

    // Scales the mean to the energy of the block. This version stands if its squared difference
    // from the block is within 5 % of the block's energy.
    float a = std::sqrt(w00 / w11);
    float err = 0.0f;
    for (int j = 0; j < BLOCK; ++j) {
        out[j] = a * surround[j];
        float diff = out[j] - centre[j];
        err += diff * diff;
    }
    if (err > ALPHA * w00) {
        if (w00 < 1.0f)
            w00 = 1.0f;
        // The part of the surround that is not parallel to the block, relative to the block's
        // energy. When it is nearly zero the mix below has no usable direction and the block is
        // kept as it is.
        float den = (w11 * w00 - w10 * w10) / (w00 * w00);
        float A, B;
        if (den > 0.0001f) {
            // With the energies unfloored, A and B put the squared change at exactly ALPHA * w00
            // and keep the output energy at w00: the perpendicular part gives ALPHA - ALPHA^2 / 4
            // and the shrinkage along the block ALPHA^2 / 4.
            A = std::sqrt((ALPHA - ALPHA * ALPHA / 4.0f) / den);
            B = 1.0f - ALPHA / 2.0f - A * w10 / w00;
        } else {
            A = 0.0f;
            B = 1.0f;
        }
        for (int j = 0; j < BLOCK; ++j)
            out[j] = A * surround[j] + B * centre[j];
    }
}

void ilbc_enhance_block(float out[80], const float history[], int centre, const float periods[8])
{
    float segments[SEGMENTS][BLOCK];
    ilbc_pitch_segments(segments, history, centre, periods);
    ilbc_smooth_block(out, segments);
}

int ilbc_run_enhancer(float out[], const float residual[], IlbcDecoderState* state)
{
    const int o = state->mode == 20 ? 1 : 0;
    const int p = o ? 40 : 80;
    const int bl = state->block_length;
    float* hist = state->enhancer_history;
    float* periods = state->enhancer_periods;

    std::memmove(hist, hist + bl, sizeof(float) * (ILBC_ENH_HISTORY - bl));
    std::memcpy(hist + ILBC_ENH_HISTORY - bl, residual, sizeof(float) * bl);
    // One period per 80 new samples: three leave in 30 ms mode and two in 20 ms mode. The freed
    // slots at the end are filled by the lag loop below.
    const int drop = 3 - o;
    std::memmove(periods, periods + drop, sizeof(float) * (8 - drop));

    // Starts 120 samples before the new frame, at 280 or 360, and runs to the end of the history.
    // After halving, the new frame begins at index 60, which leaves room for the longest half-rate
    // lag, 59.
    const int dec_start = (5 + o) * BLOCK - 120;
    const int dec_length = 360 - BLOCK * o;
    float decimated[ILBC_ENH_HISTORY / 2];
    ilbc_lowpass_decimate(hist + dec_start, ILBC_ENH_LOWPASS, dec_length, hist + dec_start - 6, decimated);

    int lag = 10;
    for (int b = 0; b <= 2 - o; ++b) {
        lag = ilbc_best_lag(decimated + 60 + 40 * b, 40, 10, 50);
        // Half-rate lags of 10..59 become full-rate periods of 20..118.
        periods[5 + o + b] = 2.0f * static_cast<float>(lag);
    }

    if (state->previous_enhancer_concealed) {
        // Re-shape the tail of the concealed frame towards a backward pitch
        // prediction from the new frame.
        const int g = std::clamp(static_cast<int>(periods[5 + o]), 2, bl - p - 1);
        // Tries g - 1, g and g + 1 at full rate. The clamp on g keeps the last comparison inside
        // the frame: with 240 samples and p = 80, g is at most 159 and lag 160 reads up to index
        // 239.
        lag = g - 1;
        float best = ilbc_normalized_correlation(residual, residual + lag, p);
        for (int l = g; l <= g + 1; ++l) {
            float c = ilbc_normalized_correlation(residual, residual + l, p);
            if (c > best) {
                best = c;
                lag = l;
            }
        }
        periods[4 + o] = static_cast<float>(lag);

        const int before = ILBC_ENH_HISTORY - 1 - bl;  // last sample of the concealed frame
        float pred[80];
        // Each predicted sample is the one a lag later. The newest come from the new frame; when
        // the lag is shorter than p, the rest come from the concealed tail itself, for example 50
        // and 30 samples for lag 50 and p = 80.
        const int direct = std::min(lag, p);
        for (int m = 0; m < direct; ++m)
            pred[p - 1 - m] = residual[lag - 1 - m];
        for (int m = direct; m < p; ++m)
            pred[p - 1 - m] = hist[before - (m - direct)];

        float pe = 0.0f, he = 0.0f;
        for (int i = 0; i < p; ++i) {
            pe += pred[i] * pred[i];
            he += hist[before - i] * hist[before - i];
        }
        float a = std::sqrt(pe / static_cast<float>(p));
        float r = std::sqrt(he / static_cast<float>(p));
        // A prediction more than twice as strong as the tail is scaled down to twice its RMS
        // level. Over its last ten samples the factor climbs back towards 1, to meet the new frame
        // near full level.
        if (a > 2.0f * r && a > 0.0f) {
            float q = 2.0f * r / a;
            for (int i = 0; i < p - 10; ++i)
                pred[i] *= q;
            for (int i = p - 10; i < p; ++i)
                pred[i] *= static_cast<float>(i - p + 10) * (1.0f - q) / 10.0f + q;
        }
        for (int i = 0; i < p; ++i) {
            // The sample next to the new frame takes nearly all of its value from the prediction,
            // 80/81 for p = 80, and the share falls to 1/81 at the far end.
            float f = static_cast<float>(i + 1) / static_cast<float>(p + 1);
            hist[before - i] = hist[before - i] * f + (1.0f - f) * pred[p - 1 - i];
        }
    }

    // Block centres start at 320, 400 and 480 in 30 ms mode and at 440 and 520 in 20 ms mode,
    // against new frames starting at 400 and 480. Results go to out, so the history stays
    // unsmoothed for later frames.
    if (o == 0) {
        for (int b = 0; b < 3; ++b)
            ilbc_enhance_block(out + BLOCK * b, hist, (4 + b) * BLOCK, periods);
    } else {
        for (int b = 0; b < 2; ++b)
            ilbc_enhance_block(out + BLOCK * b, hist, (5 + b) * BLOCK + 40, periods);
    }
    return 2 * lag;
}
