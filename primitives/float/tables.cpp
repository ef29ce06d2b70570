// Constants of the float library typed in from their published values.
#include "primitives/float/tables.h"

namespace {

// cos by its Taylor series in long double, evaluated by the compiler; for
// |x| <= pi the 30 terms leave an error far below a float step, so the
// rounded grid points are the floats nearest the true cosines.
constexpr long double cos_series(long double x)
{
    long double term = 1.0L, sum = 1.0L;
    for (int k = 1; k <= 30; ++k) {
        term = -term * x * x / ((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

template <int N>
constexpr std::array<float, N + 1> cos_grid()
{
    constexpr long double PI = 3.14159265358979323846264338327950288L;
    std::array<float, N + 1> g{};
    g[0] = 0.999755919f;
    for (int j = 1; j < N; ++j)
        g[j] = static_cast<float>(cos_series(PI * j / N));
    g[N] = -0.999755919f;
    return g;
}

}  // namespace

constinit const std::array<float, 51> LSP_GRID51 = cos_grid<50>();
constinit const std::array<float, 61> LSP_GRID61 = cos_grid<60>();

// 1/3-resolution interpolation filter of the adaptive codebook; taps 3i + phase
// weigh the older side, 3i + 3 - phase the newer side of the lag.
const float ACB_INTERP_FILTER[31] = {
    0.898517f, 0.769271f, 0.448635f, 0.095915f, -0.134333f, -0.178528f, -0.084919f, 0.036952f,
    0.095533f, 0.068936f, -0.0f, -0.050404f, -0.050835f, -0.014169f, 0.023083f, 0.033543f,
    0.016774f, -0.007466f, -0.01934f, -0.013755f, 0.0f, 0.0094f, 0.009029f, 0.002381f,
    -0.003658f, -0.005027f, -0.002405f, 0.00105f, 0.00278f, 0.002145f, 0.0f,};

// Backward-analysis window: samples 0..109 rise by about 1.00722 per sample
// (the recursive part), 110..144 are the sine-shaped tail.
const float HYBRID_WINDOW[145] = {
    0.451521f, 0.45478f, 0.458062f, 0.461369f, 0.464699f, 0.468053f, 0.471431f, 0.474834f,
    0.478261f, 0.481713f, 0.48519f, 0.488693f, 0.49222f, 0.495773f, 0.499351f, 0.502956f,
    0.506586f, 0.510242f, 0.513925f, 0.517635f, 0.521371f, 0.525134f, 0.528925f, 0.532742f,
    0.536588f, 0.540461f, 0.544362f, 0.548291f, 0.552249f, 0.556235f, 0.56025f, 0.564294f,
    0.568367f, 0.572469f, 0.576601f, 0.580763f, 0.584955f, 0.589177f, 0.59343f, 0.597713f,
    0.602027f, 0.606373f, 0.61075f, 0.615158f, 0.619598f, 0.62407f, 0.628575f, 0.633112f,
    0.637682f, 0.642285f, 0.646921f, 0.65159f, 0.656293f, 0.66103f, 0.665802f, 0.670607f,
    0.675448f, 0.680323f, 0.685234f, 0.69018f, 0.695161f, 0.700179f, 0.705233f, 0.710323f,
    0.71545f, 0.720614f, 0.725816f, 0.731055f, 0.736332f, 0.741646f, 0.747f, 0.752391f,
    0.757822f, 0.763292f, 0.768801f, 0.774351f, 0.77994f, 0.785569f, 0.79124f, 0.796951f,
    0.802703f, 0.808497f, 0.814333f, 0.820211f, 0.826131f, 0.832094f, 0.8381f, 0.844149f,
    0.850242f, 0.856379f, 0.862561f, 0.868787f, 0.875058f, 0.881374f, 0.887735f, 0.894143f,
    0.900597f, 0.907098f, 0.913645f, 0.92024f, 0.926882f, 0.933572f, 0.940311f, 0.947098f,
    0.953934f, 0.960819f, 0.967754f, 0.97474f, 0.981775f, 0.988862f, 0.994842f, 0.998552f,
    0.999982f, 0.999129f, 0.995995f, 0.990588f, 0.98292f, 0.973008f, 0.960874f, 0.946547f,
    0.93006f, 0.911449f, 0.890757f, 0.868033f, 0.843326f, 0.816695f, 0.788199f, 0.757904f,
    0.725879f, 0.692196f, 0.656934f, 0.620172f, 0.581994f, 0.542488f, 0.501743f, 0.459853f,
    0.416914f, 0.373022f, 0.328279f, 0.282787f, 0.236649f, 0.18997f, 0.142859f, 0.095421f,
    0.047765f,};

// Rows of the two codebooks that the 5-bit and 4-bit SID indices select.
const std::int32_t SID_FIRST_ROWS[32] = {
    96, 52, 20, 54, 86, 114, 82, 68, 36, 121, 48, 92, 18, 120, 94, 124,
    50, 125, 4, 100, 28, 76, 12, 117, 81, 22, 90, 116, 127, 21, 108, 66,
};
const std::int32_t SID_SECOND_LO_ROWS[16] = {
    31, 21, 9, 3, 10, 2, 19, 26, 4, 3, 11, 29, 15, 27, 21, 12,
};
const std::int32_t SID_SECOND_HI_ROWS[16] = {
    16, 1, 0, 0, 8, 25, 22, 20, 19, 23, 20, 31, 4, 31, 20, 31,
};

// Reciprocals of the comfort-noise predictor sums.
const float LSP_NOISE_SUM_INV[2][10] = {
    {4.20178795f, 3.87902498f, 3.99353004f, 3.9510479f, 4.03235006f, 3.86559606f, 3.87902498f,
     3.76500702f, 3.62315702f, 3.80797791f},
    {3.11639285f, 2.64198899f, 2.55329919f, 2.75020099f, 2.86239648f, 2.80774951f, 2.9434433f,
     2.89686346f, 2.7665484f, 2.86234641f},
};
