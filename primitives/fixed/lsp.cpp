// LSP decoding (predictive split VQ with stabilisation) and LSP-to-LPC
// conversion.
#include "primitives/fixed/fixed_prims.h"

namespace {

inline std::int32_t wrap_add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t wrap_sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// floor(F * u / 32768) from the two 16-bit halves of F, wrapping like the
// 32-bit lanes it was designed for.
inline std::int32_t mul_q15(std::int32_t F, std::int32_t u)
{
    const std::int32_t hi = F >> 16;
    const std::int32_t lo = F & 0xFFFF;
    const std::uint32_t a = static_cast<std::uint32_t>(2) * static_cast<std::uint32_t>(hi) *
                            static_cast<std::uint32_t>(u);
    const auto b = static_cast<std::int32_t>((static_cast<std::int64_t>(lo) * u) >> 15);
    return static_cast<std::int32_t>(a + static_cast<std::uint32_t>(b));
}

// First half (six coefficients, Q25) of the product of five factors
// 1 + u z^-1 + z^-2, u = -2 cos in Q14; the coefficients are halved at each
// of the last three factors to keep the 32-bit range.
void half_polynomial(const std::int32_t* u, std::int32_t* F)
{
    F[0] = 1 << 28;
    F[1] = (u[0] + u[1]) * (1 << 14);
    F[2] = wrap_add(u[0] * u[1], 1 << 29);
    int m = 2;
    for (int s = 0; s < 3; ++s) {
        const std::int32_t v = u[2 + s];
        std::int32_t G[6];
        G[m + 1] = wrap_add(F[m - 1], mul_q15(F[m], v));
        for (int k = m; k >= 2; --k)
            G[k] = wrap_add(wrap_add(mul_q15(F[k - 1], v), F[k] >> 1), F[k - 2] >> 1);
        G[1] = wrap_add(F[1], v * (1 << (14 - s))) >> 1;
        G[0] = F[0] >> 1;
        ++m;
        for (int k = 0; k <= m; ++k)
            F[k] = G[k];
    }
}

}  // namespace

PrimStatus lsp_decode_i16(const std::int16_t* idx, const std::int16_t* prev, std::int32_t erased,
                          std::int16_t* out)
{
    if (idx == nullptr || prev == nullptr || out == nullptr)
        return PRIM_ERR_NULL;
    // An erased frame leans harder on the previous vector and asks for wider gaps.
    const std::int32_t p = erased ? 23552 : 12288;
    const std::int32_t gap = erased ? 512 : 256;
    const int i0 = erased ? 0 : (idx[0] & 0xFF);
    const int i1 = erased ? 0 : (idx[1] & 0xFF);
    const int i2 = erased ? 0 : (idx[2] & 0xFF);

    std::int16_t v[10];
    for (int k = 0; k < 3; ++k) {
        v[k] = LSP_BAND0[i0][k];
        v[3 + k] = LSP_BAND1[i1][k];
    }
    for (int k = 0; k < 4; ++k)
        v[6 + k] = LSP_BAND2[i2][k];

    for (int k = 0; k < 10; ++k) {
        const std::int32_t pred = (p * (std::int32_t{prev[k]} - LSP_DC[k]) + 16384) >> 15;
        v[k] = static_cast<std::int16_t>(v[k] + pred + LSP_DC[k]);
    }

    PrimStatus status = PRIM_WARN_UNSTABLE;
    for (int round = 0; round < 10; ++round) {
        if (v[0] < 384)
            v[0] = 384;
        if (v[9] > 32256)
            v[9] = 32256;
        for (int j = 1; j < 10; ++j) {
            const auto d = static_cast<std::int16_t>(gap + v[j - 1] - v[j]);
            if (d > 0) {
                v[j - 1] = static_cast<std::int16_t>(v[j - 1] - (d >> 1));
                v[j] = static_cast<std::int16_t>(v[j] + (d >> 1));
            }
        }
        bool stable = true;
        for (int j = 1; j < 10; ++j)
            if (v[j] < static_cast<std::int16_t>(v[j - 1] + gap - 4))
                stable = false;
        if (stable) {
            status = PRIM_OK;
            break;
        }
    }
    for (int k = 0; k < 10; ++k)
        out[k] = v[k];
    return status;
}

PrimStatus lsp_to_lpc_core_i16(std::int16_t* x)
{
    if (x == nullptr)
        return PRIM_ERR_NULL;
    std::int32_t c[10];
    for (int k = 0; k < 10; ++k) {
        // Linear interpolation in the middle of each 1/128 step of the table.
        const int i = (x[k] >> 7) & 0xFF;  // contract: 0..32767; the mask keeps reads in the table
        const std::int32_t f = 256 * (x[k] & 127) + 128;
        const std::int32_t Ti = COSINE_TABLE_512[static_cast<std::size_t>(i)];
        const std::int32_t Tn = COSINE_TABLE_512[static_cast<std::size_t>(i + 1)];
        const std::int32_t t = wrap_add(wrap_add(Ti * 32768, f * (Tn - Ti)), 8192);
        c[k] = sat16(-std::int32_t{sat16(t >> 14)});
    }
    std::int32_t up[5], uq[5];
    for (int k = 0; k < 5; ++k) {
        up[k] = c[2 * k];
        uq[k] = c[2 * k + 1];
    }
    std::int32_t P[6], Q[6];
    half_polynomial(up, P);
    half_polynomial(uq, Q);
    for (int k = 1; k <= 5; ++k) {
        const std::int32_t dP = wrap_add(P[k], P[k - 1]);
        const std::int32_t dQ = wrap_sub(Q[k], Q[k - 1]);
        const std::int32_t s1 = wrap_add(wrap_add(dP, dQ), 4096) >> 13;
        const std::int32_t s2 = wrap_add(wrap_sub(dP, dQ), 4096) >> 13;
        x[k - 1] = static_cast<std::int16_t>(-static_cast<std::uint32_t>(s1));
        x[10 - k] = static_cast<std::int16_t>(-static_cast<std::uint32_t>(s2));
    }
    return PRIM_OK;
}

PrimStatus lsp_to_lpc_i16(const std::int16_t* lsp, std::int16_t* lpc)
{
    if (lsp == nullptr || lpc == nullptr)
        return PRIM_ERR_NULL;
    if (lsp != lpc)
        copy_i16(lsp, lpc, 10);
    return lsp_to_lpc_core_i16(lpc);
}
