// Printed constants of the G.729 decoder and encoder.
#include <array>
#include <cmath>
#include <numbers>

#include "codec/g729/internal.h"

// Transmitted gain index -> codebook row (the codebooks themselves are the
// float library's GAIN_CB_*, shared with the encoder's gain search).
const std::int32_t G729_GAIN_MAP1_8K[8] = {5, 1, 7, 4, 2, 0, 6, 3};
const std::int32_t G729_GAIN_MAP2_8K[16] = {2, 14, 3, 13, 0, 15, 1, 12, 6, 10, 7, 9, 4, 11, 5, 8};
const std::int32_t G729_GAIN_MAP1_6K4[8] = {0, 5, 4, 7, 1, 3, 2, 6};
const std::int32_t G729_GAIN_MAP2_6K4[8] = {0, 5, 7, 2, 1, 4, 6, 3};

const std::int16_t G729_POSITIONS_6K4_A[16] = {1, 3, 8, 6, 18, 16, 11, 13, 38, 36, 31, 33, 21, 23, 28, 26};
const std::int16_t G729_POSITIONS_6K4_B[32] = {0,  2,  5,  4,  12, 10, 7,  9,  25, 24, 20,
                                               22, 14, 15, 19, 17, 36, 31, 21, 26, 1,  6,
                                               16, 11, 27, 29, 32, 30, 39, 37, 34, 35};

// Comfort-noise gains by the 5-bit SID energy index.
const float G729_SID_GAINS[32] = {
    0.502f,   1.262f,   2.0f,     3.17f,     5.024f,    7.962f,    12.619f,   15.887f,
    20.0f,    25.179f,  31.698f,  39.905f,   50.238f,   63.246f,   79.621f,   100.237f,
    126.191f, 158.866f, 200.0f,   251.785f,  316.979f,  399.052f,  502.377f,  632.456f,
    796.214f, 1002.374f, 1261.915f, 1588.656f, 2000.0f, 2517.851f, 3169.786f, 3990.525f,
};

// Applied to r[1..30] of the backward analysis.
const float G729_BACKWARD_LAG_WINDOW[30] = {
    0.999892f, 0.999869f, 0.999831f, 0.999777f, 0.999707f, 0.999622f, 0.999522f, 0.999407f,
    0.999276f, 0.999129f, 0.998968f, 0.99879f,  0.998598f, 0.99839f,  0.998167f, 0.997928f,
    0.997674f, 0.997405f, 0.997121f, 0.996821f, 0.996506f, 0.996175f, 0.99583f,  0.995469f,
    0.995093f, 0.994702f, 0.994295f, 0.993874f, 0.993437f, 0.992985f,
};

const float G729_INIT_LSP[10] = {0.9595f,  0.8413f,  0.6549f,  0.4154f,  0.1423f,
                                 -0.1423f, -0.4154f, -0.6549f, -0.8413f, -0.9595f};
const float G729_INIT_LSF[10] = {0.285599f, 0.571199f, 0.856798f, 1.142397f, 1.427997f,
                                 1.713596f, 1.999195f, 2.284795f, 2.570394f, 2.855993f};

// ---------------------------------------------------------------------------
// Encoder

// Applied to r[1..12] of the order-10 analysis.
const float G729_LAG_WINDOW_10[12] = {
    0.998790383f, 0.995468915f, 0.989957809f, 0.982293367f, 0.972526193f, 0.96072036f,
    0.946952641f, 0.931311786f, 0.913897514f, 0.894819617f, 0.874196589f, 0.852154374f,
};

// One-third-sample interpolation of the closed-loop pitch correlation.
const float G729_CORR_INTERP[13] = {
    0.900839f, 0.760084f, 0.424082f, 0.084078f, -0.10557f, -0.12112f, -0.047624f,
    0.016285f, 0.031217f, 0.015738f, 0.0f,      -0.005925f, 0.0f,
};

// Low-band energy of the VAD as a weighting of the autocorrelation.
const float G729_VAD_LOWBAND_TAPS[13] = {
    0.120089695f,   0.21398823f,    0.14767693f,    0.07018812f,     0.00980856456f,
    -0.020159347f,  -0.0238827001f, -0.0148007618f, -0.00503292168f, 0.000121413665f,
    0.0011935425f,  0.000659087207f, 0.000150157823f,
};

const float* g729_analysis_window()
{
    static const std::array<float, G729_SPEECH_SIZE> window = [] {
        std::array<float, G729_SPEECH_SIZE> w{};
        for (int n = 0; n < 200; ++n)
            w[n] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / 399.0));
        for (int n = 200; n < G729_SPEECH_SIZE; ++n)
            w[n] = static_cast<float>(std::cos(2.0 * std::numbers::pi * (n - 200) / 159.0));
        return w;
    }();
    return window.data();
}
