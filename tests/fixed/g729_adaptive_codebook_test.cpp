#include "primitives/fixed/fixed_prims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using V = std::vector<std::int16_t>;

constexpr int PAST = 154, RECORD = 194;

// A sinusoid whose period is the (fractional) lag: repeating it at that lag
// continues it without a seam, so every output should lie on it.
V periodic_past(int count, int total, double a, double lag)
{
    V x(static_cast<std::size_t>(total), 0);
    for (int n = -count; n < 0; ++n)
        x[static_cast<std::size_t>(count + n)] = static_cast<std::int16_t>(std::lround(a * std::sin(2.0 * M_PI * n / lag)));
    return x;
}

TEST(AdaptiveCodebookVectorG729, ConstantPastExcitation)
{
    // The 20 taps of a phase add up to 32723 for a whole lag and 32782 for
    // either third, so a constant is kept to within its rounding; beyond
    // the 16-bit range the output saturates.
    struct Row {
        std::int16_t v, frac, out;
    };
    for (const Row r : {Row{1000, 0, 999}, Row{1000, -1, 1000}, Row{1000, 1, 1000}, Row{-1000, 0, -999},
                        Row{-1000, -1, -1000}, Row{-1000, 1, -1000}, Row{32767, 1, 32767}, Row{-32768, -1, -32768},
                        Row{-32768, 0, -32723}}) {
        V rec(RECORD, r.v);
        const std::int16_t lag[2] = {100, r.frac};
        ASSERT_EQ(adaptive_codebook_vector_g729_i16(lag, rec.data()), PRIM_OK);
        EXPECT_EQ(V(rec.begin(), rec.begin() + PAST), V(PAST, r.v));
        EXPECT_EQ(V(rec.begin() + PAST, rec.end()), V(40, r.out)) << r.v << " " << r.frac;
    }
}

TEST(AdaptiveCodebookVectorG729, RepeatsThePastAtTheFractionalLag)
{
    // A lag of T0 + frac/3: long lags read only the past, short ones read
    // back the outputs already written. A fraction of the wrong sign would
    // shift the output by 2/3 of a sample. Each repeat loses a little of the
    // filter gain, hence the 1.5%.
    const double a = 8000.0;
    for (const int T0 : {18, 20, 39, 50, 144})
        for (const std::int16_t frac : {-1, 0, 1}) {
            const double lag = T0 + frac / 3.0;
            V rec = periodic_past(PAST, RECORD, a, lag);
            const std::int16_t lag_arg[2] = {static_cast<std::int16_t>(T0), frac};
            ASSERT_EQ(adaptive_codebook_vector_g729_i16(lag_arg, rec.data()), PRIM_OK);
            for (int j = 0; j < 40; ++j)
                EXPECT_NEAR(rec[static_cast<std::size_t>(PAST + j)], a * std::sin(2.0 * M_PI * j / lag), 0.015 * a)
                    << "T0 " << T0 << " frac " << frac << " sample " << j;
        }
}

TEST(AdaptiveCodebookVectorG729, RejectsLagsOutsideItsRecord)
{
    V rec(RECORD, 5);
    for (const auto& lag : {std::vector<std::int16_t>{17, 0}, {145, 0}, {100, 2}, {100, -2}, {-1, 0}}) {
        EXPECT_EQ(adaptive_codebook_vector_g729_i16(lag.data(), rec.data()), PRIM_ERR_RANGE) << lag[0] << " " << lag[1];
    }
    const std::int16_t lag[2] = {40, 0};
    EXPECT_EQ(adaptive_codebook_vector_g729_i16(nullptr, rec.data()), PRIM_ERR_NULL);
    EXPECT_EQ(adaptive_codebook_vector_g729_i16(lag, nullptr), PRIM_ERR_NULL);
    EXPECT_EQ(rec, V(RECORD, 5));
}

TEST(TargetUpdate, SubtractsTheGainScaledVectorWithWrapAround)
{
    struct Row {
        std::int16_t g, y, x, out;
    };
    for (const Row r : {Row{16384, 1, -32768, 32767}, Row{16384, 300, 1000, 700}, Row{8192, 101, 0, -50},
                        Row{-16384, 5, 32767, -32764}, Row{-32768, 16384, 0, -32768}, Row{0, 9999, 7, 7}}) {
        const V y(40, r.y), x(40, r.x);
        V out(40, 1);
        ASSERT_EQ(target_update_i16(r.g, y.data(), x.data(), out.data()), PRIM_OK);
        EXPECT_EQ(out, V(40, r.out)) << r.g << " " << r.y << " " << r.x;
    }
    V out(40, 1);
    EXPECT_EQ(target_update_i16(1, nullptr, out.data(), out.data()), PRIM_ERR_NULL);
    EXPECT_EQ(out, V(40, 1));
}

TEST(FractionalPitchVector, RepeatsThePastAtSixthsAndThirds)
{
    const double a = 8000.0;
    constexpr int HISTORY = 160, N = 60;
    for (const int T0 : {11, 20, 50, 143})
        for (int frac = -5; frac <= 5; ++frac) {
            const double lag = T0 + frac / 6.0;
            V buf = periodic_past(HISTORY, HISTORY + N, a, lag);
            V thirds = buf;
            std::int16_t* exc = buf.data() + HISTORY;
            ASSERT_EQ(fractional_pitch_vector_i16(exc, static_cast<std::int16_t>(T0), static_cast<std::int16_t>(frac), N, 0),
                      PRIM_OK);
            for (int j = 0; j < N; ++j)
                EXPECT_NEAR(exc[j], a * std::sin(2.0 * M_PI * j / lag), 0.015 * a) << T0 << " " << frac << " " << j;
            // In thirds, fraction f is the sixths fraction 2f.
            if (frac % 2 == 0 && frac >= -2 && frac <= 2) {
                ASSERT_EQ(fractional_pitch_vector_i16(thirds.data() + HISTORY, static_cast<std::int16_t>(T0),
                                                      static_cast<std::int16_t>(frac / 2), N, 1),
                          PRIM_OK);
                EXPECT_EQ(thirds, buf);
            }
        }
}

TEST(FractionalPitchVector, ChecksLengthFractionAndLag)
{
    V buf(200, 3);
    std::int16_t* exc = buf.data() + 160;
    EXPECT_EQ(fractional_pitch_vector_i16(exc, 40, 0, 0, 0), PRIM_ERR_SIZE);
    EXPECT_EQ(fractional_pitch_vector_i16(exc, 40, 6, 40, 0), PRIM_ERR_RANGE);
    EXPECT_EQ(fractional_pitch_vector_i16(exc, 40, -6, 40, 0), PRIM_ERR_RANGE);
    EXPECT_EQ(fractional_pitch_vector_i16(exc, 40, 2, 40, 1), PRIM_ERR_RANGE);
    // Shorter lags would read outputs not yet written.
    EXPECT_EQ(fractional_pitch_vector_i16(exc, 10, 0, 40, 0), PRIM_ERR_RANGE);
    EXPECT_EQ(fractional_pitch_vector_i16(exc, -3, 0, 40, 0), PRIM_ERR_RANGE);
    EXPECT_EQ(fractional_pitch_vector_i16(nullptr, 40, 0, 40, 0), PRIM_ERR_NULL);
    EXPECT_EQ(buf, V(200, 3));
}

}  // namespace
