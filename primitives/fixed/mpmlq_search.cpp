// Multipulse (MP-MLQ) codebook search of the 6.3 kbit/s rate: 6 or 5 pulses
// of one magnitude on the even or odd grid, with an optional pulse train
// for short lags, returned in the coded form of the frame.
#include "primitives/fixed/fixed_prims.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::int32_t SUBFRAME = 60;
constexpr std::int32_t GRID = 30;
constexpr std::int32_t TRAIN_LAG_LIMIT = 58;
constexpr int MASK_OFFSET = 32;  // words before the free mask in the search table

// The free mask: 30 int32 words inside the int16 table, -1 free, 0 taken.
void set_mask(std::int16_t* table, std::int32_t l, std::int32_t m)
{
    std::memcpy(table + MASK_OFFSET + 2 * l, &m, sizeof m);
}

inline std::int16_t signed_magnitude(std::int32_t w, std::int16_t G)
{
    return w < 0 ? sat16(-std::int32_t{G}) : G;
}

// |v| ordering in which -2^31 ranks below every other value.
inline std::int64_t rank(std::int32_t v)
{
    return v == INT32_MIN ? -1 : (v < 0 ? -std::int64_t{v} : v);
}

// y[n] += sat16(c[n - t]) for the repetitions t = L, 2L, ... of a pulse train.
void add_train(std::int16_t* y, const std::int16_t* c, std::int32_t L)
{
    for (std::int32_t t = L; t < SUBFRAME; t += L)
        for (std::int32_t i = 0; i + t < SUBFRAME; ++i)
            y[t + i] = sat16(std::int32_t{y[t + i]} + c[i]);
}

}  // namespace

PrimStatus fcb_search_mpmlq_i16(std::int16_t L, const std::int16_t* h, const std::int16_t* target,
                                std::int16_t* code_out, std::int16_t* grid_out, std::int16_t* train_out,
                                std::int16_t* gain_index_out, std::int16_t* signs_out,
                                std::int32_t* positions_out, std::int16_t subframe)
{
    if (h == nullptr || target == nullptr || code_out == nullptr || grid_out == nullptr || train_out == nullptr ||
        gain_index_out == nullptr || signs_out == nullptr || positions_out == nullptr)
        return PRIM_ERR_NULL;
    if (L < 18 || L > 145 || subframe < 0 || subframe > 3)
        return PRIM_ERR_BAD_ARG;
    const std::int32_t Np = MPMLQ_PULSES[static_cast<std::size_t>(subframe)];
    // No pulses unless a trial scores above -2^31 (a saturated criterion can
    // fail to): a zero vector, whose position index is the one past the last.
    std::int16_t pos[6] = {0, 2, 4, 6, 8, 10}, amp[6] = {};
    std::int32_t best = INT32_MIN, improved = 0;
    std::int16_t grid = 0, gain = 0;
    mpmlq_best_pulses_i16(h, target, pos, amp, &best, &grid, &gain, Np, &improved);
    std::int16_t train = 0;
    if (L < TRAIN_LAG_LIMIT) {
        std::int16_t hT[SUBFRAME];
        for (std::int32_t i = 0; i < SUBFRAME; ++i)
            hT[i] = h[i];
        add_train(hT, h, L);
        mpmlq_best_pulses_i16(hT, target, pos, amp, &best, &grid, &gain, Np, &improved);
        train = static_cast<std::int16_t>(improved);
    }

    // code_out may be the target: the target is not read from here on.
    for (std::int32_t i = 0; i < SUBFRAME; ++i)
        code_out[i] = 0;
    for (std::int32_t k = 0; k < Np; ++k)
        code_out[pos[k]] = amp[k];

    // Combinatorial position index and one sign bit per pulse, the first
    // pulse in the highest bit.
    std::int32_t r = 6 - Np, positions = 0;
    std::uint16_t signs = 0;
    for (std::int32_t f = 0; f < GRID && r < 6; ++f) {
        const std::int16_t a = code_out[grid + 2 * f];
        if (a == 0) {
            positions += MPMLQ_COMBINATORIAL[static_cast<std::size_t>(r)][static_cast<std::size_t>(f)];
        } else {
            signs = static_cast<std::uint16_t>((signs << 1) + (a < 0 ? 1 : 0));
            ++r;
        }
    }
    if (L < TRAIN_LAG_LIMIT && train != 0) {
        std::int16_t c0[SUBFRAME];
        for (std::int32_t i = 0; i < SUBFRAME; ++i)
            c0[i] = code_out[i];
        add_train(code_out, c0, L);
    }
    *grid_out = grid;
    *gain_index_out = gain;
    *train_out = train;
    *signs_out = static_cast<std::int16_t>(signs);
    *positions_out = positions;
    return PRIM_OK;
}

PrimStatus mpmlq_best_pulses_i16(const std::int16_t* h, const std::int16_t* target, std::int16_t* pos,
                                 std::int16_t* amp, std::int32_t* best, std::int16_t* grid_out,
                                 std::int16_t* gain_index_out, std::int32_t Np, std::int32_t* improved)
{
    if (h == nullptr || target == nullptr || pos == nullptr || amp == nullptr || best == nullptr ||
        grid_out == nullptr || gain_index_out == nullptr || improved == nullptr)
        return PRIM_ERR_NULL;
    if (Np != 5 && Np != 6)
        return PRIM_ERR_NEGATIVE;
    *improved = 0;
    std::int16_t hs[SUBFRAME];
    shift_right_i16(h, 1, hs, SUBFRAME);
    // Even-lag autocorrelation of the halved response, normalised by s.
    std::int16_t R[GRID];
    std::int32_t s = 0;
    autocorr_norm_i16(hs, SUBFRAME, 2, R, GRID, &s);
    alignas(16) std::int16_t table[MASK_OFFSET + 2 * GRID];
    mpmlq_search_tables_i16(R, table);
    std::int32_t E[SUBFRAME];
    cross_correlation_shift_i16(h, target, SUBFRAME, E, 3 - s);

    for (std::int32_t g = 0; g < 2; ++g) {
        std::int32_t W[GRID];
        std::int16_t P = 0, A = 0;
        mpmlq_grid_max_i16(E, W, g, R[0], &P, &A);
        for (std::int32_t j = 1; j <= 4; ++j) {
            const std::int32_t q = A + j - 2;
            std::int32_t W2[GRID];
            for (std::int32_t k = 0; k < GRID; ++k)
                W2[k] = W[k];
            std::int16_t wpos[6], wamp[6];
            wpos[0] = static_cast<std::int16_t>((P - g) / 2);
            mpmlq_place_pulses_i16(R, table, W2, wamp, wpos, MPMLQ_GAINS[static_cast<std::size_t>(q)], Np);
            for (std::int32_t k = 0; k < Np; ++k) {
                set_mask(table, wpos[k], -1);
                wpos[k] = static_cast<std::int16_t>(g + 2 * wpos[k]);
            }
            std::int32_t err = 0;
            mpmlq_pulse_error_i16(h, target, wamp, wpos, Np, &err);
            // Strictly better only: grid 0 before 1, lower amplitudes first.
            if (err > *best) {
                *best = err;
                *grid_out = static_cast<std::int16_t>(g);
                *gain_index_out = static_cast<std::int16_t>(q);
                *improved = 1;
                for (std::int32_t k = 0; k < Np; ++k) {
                    pos[k] = wpos[k];
                    amp[k] = wamp[k];
                }
            }
        }
    }
    return PRIM_OK;
}

void mpmlq_grid_max_i16(const std::int32_t* E, std::int32_t* grid_vals, std::int32_t g, std::int16_t r0,
                        std::int16_t* pos_out, std::int16_t* amp_index_out)
{
    std::int64_t M = 0;
    std::int32_t pos = g;
    for (std::int32_t k = 0; k < GRID; ++k) {
        const std::int32_t v = E[g + 2 * k];
        grid_vals[k] = v;
        // Equal magnitudes: the later position; -2^31 never counts.
        if (v != INT32_MIN && rank(v) >= M) {
            M = rank(v);
            pos = g + 2 * k;
        }
    }
    // The magnitude whose expected correlation 2 G r0 lies nearest the peak;
    // equal distances go to the larger index.
    std::int32_t idx = 2;
    std::int64_t dmin = -1;
    for (std::int32_t i = 2; i <= 22; ++i) {
        std::int64_t d = 2 * std::int64_t{MPMLQ_GAINS[static_cast<std::size_t>(i)]} * r0 - M;
        d = d < 0 ? -d : d;
        if (dmin < 0 || d <= dmin) {
            dmin = d;
            idx = i;
        }
    }
    *pos_out = static_cast<std::int16_t>(pos);
    *amp_index_out = static_cast<std::int16_t>(idx - 1);
}

void mpmlq_search_tables_i16(const std::int16_t* R, std::int16_t* table)
{
    for (std::int32_t i = 0; i < GRID; ++i)
        table[i] = R[GRID - 1 - i];
    table[GRID] = table[GRID + 1] = 0;
    for (std::int32_t l = 0; l < GRID; ++l)
        set_mask(table, l, -1);
}

void mpmlq_place_pulses_i16(const std::int16_t* R, std::int16_t* table, std::int32_t* W, std::int16_t* amp,
                            std::int16_t* pos, std::int16_t magnitude, std::int32_t Np)
{
    std::int32_t p = pos[0];
    if (p < 0 || p >= GRID)
        return;  // no grid position to start from
    // Local copies padded to 32 positions, the two past the grid taken, so
    // that the loops below run over whole blocks.
    constexpr std::int32_t PADDED = 32;
    std::int32_t w[PADDED] = {}, mask[PADDED] = {};
    std::memcpy(w, W, GRID * sizeof(std::int32_t));
    std::memcpy(mask, table + MASK_OFFSET, GRID * sizeof(std::int32_t));
    // R[|l - p|] = S[l - p + GRID - 1]: R mirrored around its first word, so
    // that every position's term is one contiguous run.
    std::int16_t S[2 * PADDED] = {};
    for (std::int32_t i = 0; i < GRID; ++i)
        S[GRID - 1 + i] = S[GRID - 1 - i] = R[i];
    amp[0] = signed_magnitude(w[p], magnitude);
    mask[p] = 0;
    const std::int32_t count = Np < GRID ? Np : GRID;
    for (std::int32_t k = 1; k < count; ++k) {
        // Remove the last pulse's contribution; taken positions drop to 0.
        const auto twice = static_cast<std::int16_t>(2 * amp[k - 1]);
        const std::int16_t m = sat16(-std::int32_t{twice});
        const std::int16_t* r = S + GRID - 1 - p;
        // The first free position of the largest magnitude: a free one keys
        // its magnitude plus 2 (-2^31 below every other value, as rank()
        // orders them, with key 1), a taken one 0.
        std::uint32_t key[PADDED];
        for (std::int32_t l = 0; l < PADDED; ++l) {
            const auto sum = static_cast<std::uint32_t>(w[l]) + static_cast<std::uint32_t>(std::int32_t{m} * r[l]);
            const auto v = static_cast<std::int32_t>(sum & static_cast<std::uint32_t>(mask[l]));
            w[l] = v;
            // Without branches: the signs of the sums are a coin toss.
            const auto sign = static_cast<std::uint32_t>(v >> 31);
            const std::uint32_t size = (static_cast<std::uint32_t>(v) ^ sign) - sign;
            key[l] = (size == 0x80000000u ? 1u : size + 2u) & static_cast<std::uint32_t>(mask[l]);
        }
        std::uint32_t best = 0;
        for (std::int32_t l = 0; l < PADDED; ++l)
            best = key[l] > best ? key[l] : best;
        std::int32_t next = 0;
        while (key[next] != best)
            ++next;
        p = next;
        pos[k] = static_cast<std::int16_t>(p);
        mask[p] = 0;
        amp[k] = signed_magnitude(w[p], magnitude);
    }
    std::memcpy(W, w, GRID * sizeof(std::int32_t));
    std::memcpy(table + MASK_OFFSET, mask, GRID * sizeof(std::int32_t));
}

namespace {

// 2 target . y - y . y over n = first..59 for the filtered pulses y. The sum
// saturates at every step, where the original arithmetic let part of it
// wrap; the filtered samples saturate too.
template <class Acc>
std::int32_t pulse_error(const std::int16_t* h, const std::int16_t* target, const std::int16_t* a,
                         const std::int16_t* p, std::int32_t count)
{
    // The filtered pulses, summed pulse by pulse over whole blocks: the
    // response sits behind 64 zeros, so that no pulse needs a loop of its own
    // length.
    constexpr std::int32_t BLOCK = 64;
    std::int16_t padded[2 * BLOCK] = {};
    for (std::int32_t n = 0; n < SUBFRAME; ++n)
        padded[BLOCK + n] = h[n];
    Acc y[BLOCK] = {};
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int16_t amp = a[k];
        const std::int16_t* hk = padded + BLOCK - p[k];
        for (std::int32_t n = 0; n < BLOCK; ++n)
            y[n] += static_cast<Acc>(std::int32_t{amp} * hk[n]);
    }
    const std::int32_t first = count > 0 ? p[0] : SUBFRAME;
    std::int16_t y16[SUBFRAME];
    for (std::int32_t n = first; n < SUBFRAME; ++n)
        y16[n] = sat16(y[n] >> 13);
    // Every partial sum lies within +-sum(t^2 + 2 y^2), as 2 |t y| <= t^2 +
    // y^2: below 2^31 no step saturates and the exact sum is the result.
    std::int64_t exact = 0, bound = 0;
    for (std::int32_t n = first; n < SUBFRAME; ++n) {
        const std::int32_t t = target[n], v = y16[n];
        exact += 2 * std::int64_t{t * v} - v * v;
        bound += std::int64_t{t * t} + 2 * std::int64_t{v * v};
    }
    if (bound <= INT32_MAX)
        return static_cast<std::int32_t>(exact);
    std::int32_t err = 0;
    for (std::int32_t n = first; n < SUBFRAME; ++n) {
        const std::int64_t v = y16[n];
        err = sat32(std::int64_t{err} + 2 * target[n] * v);
        err = sat32(std::int64_t{err} - v * v);
    }
    return err;
}

}  // namespace

void mpmlq_pulse_error_i16(const std::int16_t* h, const std::int16_t* target, const std::int16_t* amp,
                           const std::int16_t* pos, std::int32_t Np, std::int32_t* err_out)
{
    std::int16_t p[GRID], a[GRID];
    std::int32_t count = 0;
    std::int64_t reach = 0;
    for (std::int32_t k = 0; k < Np && count < GRID; ++k) {
        if (pos[k] < 0 || pos[k] >= SUBFRAME)
            continue;  // a position outside the subframe adds no pulse
        p[count] = pos[k];
        a[count] = amp[k];
        reach += amp[k] < 0 ? -std::int64_t{amp[k]} : amp[k];
        ++count;
    }
    for (std::int32_t i = 0; i + 1 < count; ++i)
        for (std::int32_t k = 0; k + 1 < count - i; ++k)
            if (p[k] > p[k + 1]) {
                std::swap(p[k], p[k + 1]);
                std::swap(a[k], a[k + 1]);
            }
    // 32-bit sums where the amplitudes are too small for one to leave them
    // (always, for the search's own pulses).
    *err_out = reach <= 65535 ? pulse_error<std::int32_t>(h, target, a, p, count)
                              : pulse_error<std::int64_t>(h, target, a, p, count);
}
