// Full-scale random inputs through every decoder-side routine: under the
// sanitizers these catch any overflow or out-of-range read the worked
// examples miss; here they also check the invariants that must hold anyway.
#include "primitives/fixed/fixed_prims.h"
#include "tests/fixed/signals.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

using fixedtest::noise;

// Decodes random indices against an arbitrary previous vector, then converts a separate unsorted
// vector. Neither input needs to be a plausible spectrum: decoding may warn, but no other status
// is accepted, and the conversion must still return PRIM_OK.
TEST(Robustness, LspRoutinesOnArbitraryVectors)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> any(-32768, 32767), pos(0, 32767), idx(0, 255);
    for (int trial = 0; trial < 2000; ++trial) {
        std::int16_t prev[10], out[10], lsp[10];
        for (int k = 0; k < 10; ++k) {
            prev[k] = static_cast<std::int16_t>(any(rng));
            lsp[k] = static_cast<std::int16_t>(pos(rng));  // unsorted on purpose
        }
        // Braced initialisers are evaluated left to right, so these three draws come in a fixed
        // order and a failing trial can be repeated from the seed.
        const std::int16_t i3[3] = {static_cast<std::int16_t>(idx(rng)), static_cast<std::int16_t>(idx(rng)),
                                    static_cast<std::int16_t>(idx(rng))};
        const PrimStatus st = lsp_decode_i16(i3, prev, trial & 1, out);
        EXPECT_TRUE(st == PRIM_OK || st == PRIM_WARN_UNSTABLE);
        // An unstable result only has to be reported, so the spacing is checked on success alone.
        // Odd trials pass 1 as the third argument and must keep the wider gap, 508 instead of 252.
        if (st == PRIM_OK) {
            // The gap test, in the 16-bit arithmetic it runs in.
            for (int k = 1; k < 10; ++k)
                EXPECT_GE(out[k], static_cast<std::int16_t>(out[k - 1] + ((trial & 1) ? 508 : 252)));
        }
        EXPECT_EQ(lsp_to_lpc_core_i16(lsp), PRIM_OK);
    }
}

// Most calls here have no expected value; running them on full-scale data is the test. The calls
// in a trial share x and y, so their order decides what the later ones read.
TEST(Robustness, FiltersAndExcitationOnFullScaleNoise)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767), lag(18, 146), small(0, 3), gain(0, 169);
    for (int trial = 0; trial < 300; ++trial) {
        const V c = noise(rng, 22, 32768);
        // Filter calls start at x + 20, which leaves 20 earlier samples as history for the highest
        // order, 1 + trial % 20 = 20.
        V x = noise(rng, 400, 32768);
        V y(400);
        const V mem = noise(rng, 20, 32768);
        synthesis_filter_i16(c.data(), x.data() + 20, 60, 12 + (trial & 1), mem.data());
        synthesis_filter_nosat_i16(c.data(), x.data() + 20, 60, 13, nullptr);
        synthesis_filter_q12_xy_i16(c.data(), static_cast<std::int16_t>(1 + trial % 20), x.data() + 20, y.data(),
                                    60, mem.data());
        synthesis_impulse_response_i16(c.data(), y.data(), 60, 12);
        residual_filter_i16(c.data(), static_cast<std::int16_t>(1 + trial % 20), x.data() + 20, y.data(), 60);
        // A writable copy of the first ten values, because mem is const and is also passed to
        // other filters.
        V m10(mem.begin(), mem.begin() + 10);
        pole_zero_filter_40_sat_i16(c.data(), x.data(), y.data(), m10.data());
        Iir2State st{};
        iir2_init_i16(c.data(), &st);
        iir2_filter_i16(x.data(), 100, 12 + (trial & 1), &st);

        const std::int16_t L = static_cast<std::int16_t>(lag(rng));
        const std::int16_t l = static_cast<std::int16_t>(small(rng));
        const PrimStatus s = adaptive_codebook_vector_i16(L, l, static_cast<std::int16_t>(gain(rng)), x.data() + 2,
                                                          y.data(), trial & 1 ? 2 : 4);
        // The lag, offset and gain index are drawn independently, so a combination may be refused;
        // a range error is as acceptable as success.
        EXPECT_TRUE(s == PRIM_OK || s == PRIM_ERR_RANGE);
        pitch_sharpen_i16(static_cast<std::int16_t>(any(rng)), 1 + trial % 60, x.data() + 100, 60);
        // One draw per statement: argument order is unspecified.
        const auto wb = static_cast<std::int16_t>(any(rng));
        const auto wa = static_cast<std::int16_t>(any(rng));
        weighted_sum_i16(x.data(), wa, y.data(), wb, y.data(), 60, trial % 40);
        std::int32_t h = trial % 18;
        autoscale_inplace_i16(x.data(), 385, &h);
        std::int32_t mx = 0, lg = 0, E = 0;
        // The start at 150 leaves room for the longest lag: 145 back reaches x[5], and 120 samples
        // forward end at x[269].
        max_autocorr_lag_i16(x.data() + 150, 40 * (1 + trial % 3), 18, 145, &mx, &lg);
        max_forward_corr_lag_i16(x.data(), 60, 0, 142, &mx, &lg);
        energy_i16(x.data(), 385, trial % 20, &E);
        std::int32_t dot = 0;
        // The scale factor runs from -40 to 39, so it takes both signs and goes past the width of
        // a 32-bit word.
        dot_product_sf_i16(x.data(), y.data(), 60, &dot, trial % 80 - 40);
        mul_const_sf_i16(x.data(), static_cast<std::int16_t>(any(rng)), y.data(), 60, trial % 80 - 40);
    }
}

// Chains the stages as far as their data allows: the formant output feeds tilt compensation, whose
// output feeds gain control. Every drawn argument is in range, so each checked status must be
// PRIM_OK even on extreme samples.
TEST(Robustness, PostFilterOnFullScaleNoise)
{
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> any(-32768, 32767), lag(18, 145), big(0, INT32_MAX);
    for (int trial = 0; trial < 300; ++trial) {
        const V frame = noise(rng, 385, trial % 3 == 0 ? 32768 : 1000);
        std::int16_t d = 0, w1 = 0, w2 = 0;
        ASSERT_EQ(pitch_postfilter_params_i16(static_cast<std::int16_t>(lag(rng)), frame.data() + 145, &d, &w1, &w2,
                                              static_cast<std::int16_t>(trial % 4), trial & 1 ? 2 : 4),
                  PRIM_OK);
        EXPECT_LE(std::abs(d), 145);
        EXPECT_GE(w2, 0);
        const V coefs = noise(rng, 20, 32768);
        V mem = noise(rng, 20, 32768);
        std::vector<std::int32_t> ext(61);
        ASSERT_EQ(formant_postfilter_i16(coefs.data(), frame.data(), ext.data() + 1, mem.data()), PRIM_OK);
        // ext has 61 entries because tilt compensation reads one sample before the subframe. The
        // unsigned casts avoid shifting a negative value: -1 becomes 0xFFFF, then 0xFFFF0000,
        // which is -65536.
        ext[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(mem[19])) << 16);
        V out(60);
        ASSERT_EQ(tilt_compensate_i16(static_cast<std::int16_t>(any(rng)), ext.data(), out.data()), PRIM_OK);
        std::int16_t g = static_cast<std::int16_t>(any(rng));
        // big draws no negative values, so the negative-energy error cannot occur. The shift of 0
        // to 30 spreads the energies from full scale down to 0 or 1.
        ASSERT_EQ(gain_control_i16(big(rng) >> (trial % 31), out.data(), &g), PRIM_OK);
        V w(60);
        mul_shift_i16(frame.data(), out.data(), w.data(), 60, trial % 40);
    }
}

}  // namespace
