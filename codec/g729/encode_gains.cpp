// Gains: the pitch gain of the adaptive vector, the correlation terms of the
// weighted error of a gain pair, and the two-codebook vector quantiser of
// (pitch gain, correction of the predicted code gain).
#include <cmath>

#include "codec/g729/internal.h"

float g729_pitch_gain(const float* x, const float* y1, float* terms, std::int32_t n)
{
    double yy = 0.0, xy = 0.0;
    dot_product_f32_f64(y1, y1, n, &yy);
    dot_product_f32_f64(x, y1, n, &xy);
    terms[0] = static_cast<float>(yy + 0.01);
    terms[1] = static_cast<float>(-2.0 * xy + 0.01);
    const float gp = static_cast<float>(xy / terms[0]);
    // Negative, not a number, or too large.
    if (!(gp >= 0.0f))
        return 0.0f;
    return gp > 1.2f ? 1.2f : gp;
}

void g729_gain_terms_code(const float* x, const float* y1, const float* y2, float* terms)
{
    double yy = 0.0, xy = 0.0, y12 = 0.0;
    dot_product_f32_f64(y2, y2, 40, &yy);
    dot_product_f32_f64(x, y2, 40, &xy);
    dot_product_f32_f64(y1, y2, 40, &y12);
    terms[2] = static_cast<float>(yy + 0.01);
    terms[3] = static_cast<float>(-2.0 * (xy + 0.01));
    terms[4] = static_cast<float>(2.0 * (y12 + 0.01));
}

namespace {

// How many of the thresholds (times g0) the value passes, stopping at the
// first it does not.
std::int32_t count_thresholds(double value, double g0, const double* thresholds, int count)
{
    std::int32_t n = 0;
    if (g0 > 0.0) {
        while (n < count && value > thresholds[n] * g0)
            ++n;
    } else {
        while (n < count && value < thresholds[n] * g0)
            ++n;
    }
    return n;
}

}  // namespace

std::int32_t g729_gain_quantize(const float* code, const float* terms, std::int32_t n, float* gp, float* gc,
                                std::int32_t taming, float* energy_history, std::int32_t mode, float*)
{
    // The decoder's own prediction, so that both build the same excitation.
    const double g0 = g729_predicted_code_gain(code, n, energy_history);

    // The unconstrained optimum steers which rows are searched. Parallel
    // filtered vectors leave no unique optimum: start from the first rows.
    const double t0 = terms[0], t1 = terms[1], t2 = terms[2], t3 = terms[3], t4 = terms[4];
    const double det = 4.0 * t0 * t2 - t4 * t4;
    double gp_opt = 0.0, gc_opt = 0.0;
    if (det > 0.0 && std::isfinite(det)) {
        gp_opt = -(2.0 * t2 * t1 - t4 * t3) / det;
        gc_opt = -(2.0 * t0 * t3 - t4 * t1) / det;
    }
    if (taming == 1 && gp_opt > 0.94)
        gp_opt = 0.94;

    std::int32_t start[2];
    std::int32_t rows[2];
    float gamma;
    std::int32_t word;
    if (mode == 2) {
        static constexpr double kFirst[2] = {1.210869, 2.401702};
        static constexpr double kSecond[2] = {0.525915, 0.76732};
        const double u = 36.632507 * gp_opt;
        const double y = -0.027599 * (36.632507 * gc_opt - 0.399259 * g0 * (u - 2.514171));
        const double x = -0.027599 * (gc_opt - g0 * (u + 0.073709));
        start[0] = count_thresholds(y, g0, kFirst, 2);
        start[1] = count_thresholds(x, g0, kSecond, 2);
        gain_vq_search_6x6_f32(terms, static_cast<float>(g0), start, rows, taming);
        *gp = GAIN_CB_A6[rows[0]][0] + GAIN_CB_B6[rows[1]][0];
        gamma = GAIN_CB_A6[rows[0]][1] + GAIN_CB_B6[rows[1]][1];
        word = GAIN_INDEX_A6[rows[0]] * 8 + GAIN_INDEX_B6[rows[1]];
    } else {
        static constexpr double kFirst[4] = {0.659681, 0.755274, 1.207205, 1.98774};
        static constexpr double kSecond[8] = {0.429912, 0.494045, 0.618737, 0.650676,
                                              0.717949, 0.77005,  0.850628, 0.932089};
        const double u = 31.134575 * gp_opt;
        const double y = -0.032623 * (31.134575 * gc_opt - 0.481389 * g0 * (u - 1.612322));
        const double x = -0.032623 * (gc_opt - g0 * (u + 0.053056));
        start[0] = count_thresholds(y, g0, kFirst, 4);
        start[1] = count_thresholds(x, g0, kSecond, 8);
        gain_vq_search_4x8_f32(terms, static_cast<float>(g0), start, rows, taming);
        *gp = GAIN_CB_A8[rows[0]][0] + GAIN_CB_B8[rows[1]][0];
        gamma = GAIN_CB_A8[rows[0]][1] + GAIN_CB_B8[rows[1]][1];
        word = GAIN_INDEX_A8[rows[0]] * 16 + GAIN_INDEX_B8[rows[1]];
    }
    *gc = static_cast<float>(g0 * gamma);

    // The same history update as the decoder's, value for value.
    float* q = energy_history;
    q[3] = q[2];
    q[2] = q[1];
    q[1] = q[0];
    if (mode == 2 && gamma < 0.2f)
        q[0] = -13.979401f;
    else
        q[0] = static_cast<float>(20.0 * std::log10(static_cast<double>(gamma)));
    return word;
}
