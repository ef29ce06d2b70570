// Field coders: every encoder's output decodes back to the quantised values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// The buffer is zeroed before the coder state is reset, so a reader that looks past the copied
// bytes finds zeros and every run sees the same input. The same starting state serves an encoder
// and a decoder.
IsacBitstream fresh() {
    IsacBitstream bs;
    std::memset(bs.stream, 0, sizeof bs.stream);
    isac_stream_reset(bs);
    return bs;
}

// Finishes `enc` and returns a decoder positioned at its start.
IsacBitstream reader_for(IsacBitstream& enc, int* bytes = nullptr) {
    // Finishing has to come before the copy, as it settles the last bytes and gives their count.
    // Only those n bytes move into a newly reset state, so the decoder shares none of the
    // encoder's range registers or positions.
    const int n = isac_range_encode_finish(enc);
    if (bytes) *bytes = n;
    IsacBitstream dec = fresh();
    std::memcpy(dec.stream, enc.stream, static_cast<std::size_t>(n));
    return dec;
}

// The stream has no markers between fields, so the four decoders must run in the order of the four
// encoders. One field read with the wrong table would also spoil every field after it.
TEST(IsacHeaderFields, RoundTripInStreamOrder) {
    IsacBitstream enc = fresh();
    ASSERT_EQ(isac_encode_frame_length(960, enc), 0);
    const std::int32_t index = 17;
    isac_encode_bw_index(&index, enc);
    ASSERT_EQ(isac_encode_jitter_bit(1, enc), 0);
    ASSERT_EQ(isac_encode_bandwidth_bit(12, enc), 0);
    int bytes = 0;
    IsacBitstream dec = reader_for(enc, &bytes);
    std::int16_t samples = 0, bw = 0;
    // The jitter bit starts at -1, a value that the coder cannot produce, so a decoder that
    // returns success without writing its result is noticed.
    std::int32_t jitter = -1, khz = 0;
    EXPECT_GE(isac_decode_frame_length(dec, &samples), 0);
    EXPECT_GE(isac_decode_bw_index(dec, &bw), 0);
    EXPECT_EQ(isac_decode_jitter_bit(dec, &jitter), 0);
    EXPECT_EQ(isac_decode_bandwidth_bit(dec, &khz), 0);
    EXPECT_EQ(samples, 960);
    EXPECT_EQ(bw, 17);
    EXPECT_EQ(jitter, 1);
    EXPECT_EQ(khz, 12);
}

// A refused value must leave no trace in the stream: the write position is still 0 and the range
// still has its full width. The caller can then code a valid value into the same stream.
TEST(IsacHeaderFields, EncodersRefuseOutOfRangeValues) {
    IsacBitstream enc = fresh();
    EXPECT_EQ(isac_encode_frame_length(500, enc), -6430);
    EXPECT_EQ(isac_encode_jitter_bit(2, enc), -1);
    EXPECT_EQ(isac_encode_bandwidth_bit(8, enc), -6460);
    EXPECT_EQ(enc.stream_index, 0);
    EXPECT_EQ(enc.range_width, 0xFFFFFFFFu);
}

TEST(IsacHeaderFields, FrameLengthSymbolZeroIsRejected) {
    IsacBitstream enc = fresh();
    const std::int32_t sym = 0;
    // The range coder takes one table pointer per symbol, so even a single symbol needs an array
    // of one. Coding it directly goes round the checks in isac_encode_frame_length.
    const std::uint16_t* cdfs[1] = {ISAC_FRAME_LENGTH_CDF};
    isac_range_encode(enc, &sym, cdfs, 1);
    IsacBitstream dec = reader_for(enc);
    // 1234 is a guard value: on error -6630 the decoder must leave the caller's sample count as it
    // was.
    std::int16_t samples = 1234;
    EXPECT_EQ(isac_decode_frame_length(dec, &samples), -6630);
    EXPECT_EQ(samples, 1234);
}

// Both encoders replace their input with the quantised values. The comparison at the end is
// therefore between decoded and quantised numbers, which must agree, and not with the random
// values drawn here.
TEST(IsacPitchFields, GainsAndLagsRoundTrip) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        std::int16_t gains[4];
        // Draws gains from 0 to 1843.
        for (auto& g : gains) g = static_cast<std::int16_t>(rng() % 1844);
        double lags[4];
        // Draws lags from 20.00 to 139.99 in steps of 0.01. The four are independent, so large
        // jumps between neighbouring sub-frames are covered too.
        for (auto& l : lags) l = 20.0 + (rng() % 12000) / 100.0;
        IsacBitstream enc = fresh();
        std::int32_t gain_index = -1;
        isac_encode_pitch_gains(gains, enc, &gain_index);
        // Lags come after gains because their coding takes the quantised gains as an input. The
        // decoder has to follow the same order: it passes g2, which must equal the encoder's gains
        // for the lags to be read properly.
        isac_encode_pitch_lags(lags, gains, enc, nullptr, nullptr);
        IsacBitstream dec = reader_for(enc);
        std::int16_t g2[4];
        double l2[4];
        ASSERT_EQ(isac_decode_pitch_gains(dec, g2), 0);
        ASSERT_EQ(isac_decode_pitch_lags(dec, g2, l2), 0);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(g2[j], gains[j]);
            EXPECT_DOUBLE_EQ(l2[j], lags[j]);
        }
    }
}

TEST(IsacPitchFields, OutOfTableGainIndexIsAnError) {
    // Symbol 200 lies in the padded tail of the 256-entry bisection table;
    // encode it with a private model whose interval covers the same region.
    IsacBitstream dec = fresh();
    // Sixteen bytes of 0xFF set the bits the decoder reads first to their highest value, so the
    // first symbol lands at the top end of the table, beyond the valid gain indices. The result
    // must be an error and not a lookup with that index.
    std::memset(dec.stream, 0xFF, 16);
    std::int16_t gains[4];
    EXPECT_EQ(isac_decode_pitch_gains(dec, gains), -6660);
}

TEST(IsacPitchFields, ExtremeLagsAreClampedToTheTables) {
    // Zero gains are handed to both sides directly. No gain field is written, so the lags are the
    // first thing in this stream.
    std::int16_t gains[4] = {0, 0, 0, 0};
    double lags[4] = {500.0, 2.0, 500.0, 2.0};
    IsacBitstream enc = fresh();
    isac_encode_pitch_lags(lags, gains, enc, nullptr, nullptr);
    IsacBitstream dec = reader_for(enc);
    double out[4];
    ASSERT_EQ(isac_decode_pitch_lags(dec, gains, out), 0);
    // The encoder has overwritten 500.0 and 2.0 with the values it really coded, and the decoder
    // must return those. The limits themselves are not spelled out here.
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(out[j], lags[j]);
}

// Blocks with a stable polynomial per sub-frame (from reflection coefficients).
void make_lower_blocks(std::mt19937& rng, double* lo, double* hi) {
    // Reflection coefficients with a magnitude below 1 give a stable filter, and 0.6 keeps them
    // well inside that bound. The same generator also varies the gains below.
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    for (int s = 0; s < 6; ++s) {
        double rc[12], poly[13];
        for (double& k : rc) k = u(rng);
        isac_rc_to_poly(rc, 12, poly);
        // Each lower block is 13 values, the gain first and then 12 coefficients, so six
        // sub-frames fill 78. The gain takes the place of the polynomial's leading 1, which is why
        // copying starts at index 1. Gains run from exp(-7.4), about 0.0006, to exp(-6.2), about
        // 0.002.
        lo[13 * s] = std::exp(-6.8 + u(rng));
        for (int i = 1; i <= 12; ++i) lo[13 * s + i] = poly[i];
        // The first six of the same reflection coefficients give the order-6 polynomial for the
        // upper block. This overwrites poly, so the order-12 values must already be in lo. Upper
        // blocks are 7 values each, 42 in all.
        isac_rc_to_poly(rc, 6, poly);
        hi[7 * s] = std::exp(-5.3 + u(rng));
        for (int i = 1; i <= 6; ++i) hi[7 * s + i] = poly[i];
    }
}

TEST(IsacLowerLpc, EncodedBlocksDecodeExactly) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 10; ++trial) {
        double lo[78], hi[42];
        make_lower_blocks(rng, lo, hi);
        IsacBitstream enc = fresh();
        std::int32_t model = -1;
        double bits = 0.0;
        // Shape goes first, since it yields the model number that the gain encoder needs and the
        // decoder reads the fields in this order. lo and hi are inputs and outputs: after both
        // calls they hold the quantised blocks.
        isac_encode_lpc_lower(lo, hi, &model, &bits, enc);
        isac_encode_lpc_lower_gains(lo, hi, model, enc);
        EXPECT_EQ(model, 0);
        EXPECT_GT(bits, 0.0);
        IsacBitstream dec = reader_for(enc);
        double lo2[78], hi2[42];
        std::int32_t m2 = -1;
        ASSERT_EQ(isac_decode_lpc_lower(dec, lo2, hi2, &m2), 0);
        EXPECT_EQ(m2, 0);
        // The tolerance has an absolute and a relative part, so it suits gains near 0.001 as well
        // as coefficients above 1.
        for (int i = 0; i < 78; ++i) EXPECT_NEAR(lo2[i], lo[i], 1e-12 * (1 + std::fabs(lo[i])));
        for (int i = 0; i < 42; ++i) EXPECT_NEAR(hi2[i], hi[i], 1e-12 * (1 + std::fabs(hi[i])));
    }
}

// The index-only quantiser and the real encoder must choose the same 12 indices, one gain for each
// of six sub-frames in each of two bands. The coded ones are read back as raw symbols, before any
// conversion to gains.
TEST(IsacLowerLpc, GainIndicesWithoutCodingMatchTheCodedOnes) {
    std::mt19937 rng(8);
    double lo[78], hi[42];
    make_lower_blocks(rng, lo, hi);
    std::int32_t idx[12];
    // Runs on the blocks as they were drawn, before the encoder gets to work on the same arrays.
    isac_quantize_lpc_lower_gains(lo, hi, 0, idx);
    IsacBitstream enc = fresh();
    isac_encode_lpc_lower_gains(lo, hi, 0, enc);
    IsacBitstream dec = reader_for(enc);
    std::int32_t coded[12];
    const std::uint16_t* cdfs[12];
    // The tables lie end to end in one data array, and the start entry for model 0 gives the
    // offset of the table for index q.
    for (int q = 0; q < 12; ++q) cdfs[q] = ISAC_LPC_GAIN_CDF_DATA + ISAC_LPC_GAIN_CDF_START[0][q];
    // The step decoder begins its search at the given initial index of each table, so the initial
    // values must belong to the same model as the tables.
    ASSERT_GE(isac_range_decode_step(coded, dec, cdfs, ISAC_LPC_GAIN_INIT[0], 12), 0);
    for (int q = 0; q < 12; ++q) EXPECT_EQ(coded[q], idx[q]);
}

TEST(IsacUpperLpcCoding, PlainGainEncoderCodesTheSameIndices) {
    double a[6] = {0.1, 0.2, 0.05, 0.3, 0.02, 0.5};
    double b[6];
    // Each encoder gets its own copy because the plain one rewrites its argument.
    std::copy(a, a + 6, b);
    IsacBitstream e1 = fresh(), e2 = fresh();
    std::int32_t idx[6];
    isac_encode_upper_lpc_gains(a, e1, idx);
    isac_encode_upper_lpc_gains_plain(b, e2);
    // The plain encoder leaves the offset logarithm of the gain in its argument: log(0.1) + 3.3822
    // is about 1.0796.
    EXPECT_NEAR(b[0], std::log(0.1) + 3.3822, 1e-12);
    const int n1 = isac_range_encode_finish(e1), n2 = isac_range_encode_finish(e2);
    // Lengths are compared first because the byte comparison covers only the n1 bytes of the first
    // stream.
    ASSERT_EQ(n1, n2);
    EXPECT_EQ(std::memcmp(e1.stream, e2.stream, static_cast<std::size_t>(n1)), 0);
}

TEST(IsacLowerLpc, AllThreeModelsDecode) {
    // Model symbols 1 and 2 followed by the most probable index of every
    // coefficient decode through their own tables.
    for (std::int32_t m = 0; m < 3; ++m) {
        IsacBitstream enc = fresh();
        // The stream is built by hand in the order isac_decode_lpc_lower reads it: one model
        // symbol, 108 shape indices, then 12 gain indices. This reaches models 1 and 2, while the
        // round trip above gets model 0 in every trial.
        const std::uint16_t* mc[1] = {ISAC_LPC_MODEL_CDF};
        isac_range_encode(enc, &m, mc, 1);
        std::int32_t idx[108];
        const std::uint16_t* cdfs[108];
        // 108 is six sub-frames times 12 lower and 6 upper coefficients.
        for (int q = 0; q < 108; ++q) {
            idx[q] = ISAC_LPC_SHAPE_INIT[m][q];
            cdfs[q] = ISAC_LPC_SHAPE_CDF_DATA + ISAC_LPC_SHAPE_CDF_START[m][q];
        }
        isac_range_encode(enc, idx, cdfs, 108);
        // Both arrays are reused. Only their first 12 entries are replaced, and the count of 12 in
        // the next call keeps the old shape entries out of the stream.
        for (int q = 0; q < 12; ++q) {
            idx[q] = ISAC_LPC_GAIN_INIT[m][q];
            cdfs[q] = ISAC_LPC_GAIN_CDF_DATA + ISAC_LPC_GAIN_CDF_START[m][q];
        }
        isac_range_encode(enc, idx, cdfs, 12);
        IsacBitstream dec = reader_for(enc);
        double lo[78], hi[42];
        std::int32_t model = -1;
        ASSERT_EQ(isac_decode_lpc_lower(dec, lo, hi, &model), 0);
        EXPECT_EQ(model, m);
        // Zero coefficients give the model's mean gains.
        EXPECT_NEAR(lo[0], std::exp(ISAC_LPC_GAIN_MEANS[m][0]), 1e-9);
    }
}

TEST(IsacLpcConversions, PolyToRcInvertsRcToPoly) {
    // All values lie inside (-1, 1). The recursion from polynomial back to reflection coefficients
    // divides by 1 - k*k, which would vanish at 1; the largest one here, -0.9, still leaves 0.19.
    const double rc[6] = {-0.9, 0.5, -0.3, 0.2, 0.7, -0.1};
    double poly[7], back[6];
    isac_rc_to_poly(rc, 6, poly);
    isac_poly_to_rc(poly, 6, back);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], rc[i], 1e-12);
    double lar[6], rc2[6];
    isac_rc_to_lar(rc, lar, 6);
    isac_lar_to_rc(lar, rc2, 6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(rc2[i], rc[i], 1e-12);
}

// The parameter is the upper bandwidth in kHz, 12 or 16, which sets the number of coefficient
// vectors, blocks and gain groups in the test.
class UpperLpc : public ::testing::TestWithParam<int> {};

TEST_P(UpperLpc, EncodedShapeAndGainsDecodeExactly) {
    const int bw = GetParam();
    // At 12 kHz two vectors of four coefficients become six blocks, at 16 kHz four vectors become
    // 13. A block is five values, a gain slot and four coefficients, so the larger case needs the
    // 65 doubles reserved below.
    const int vectors = bw == 12 ? 2 : 4;
    const int nblocks = bw == 12 ? 6 : 13;
    std::mt19937 rng(static_cast<unsigned>(bw));
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    double polys[16];
    for (int p = 0; p < vectors; ++p) {
        double rc[4], poly[5];
        for (double& k : rc) k = u(rng);
        isac_rc_to_poly(rc, 4, poly);
        // The leading 1 of each polynomial is dropped: polys holds just four coefficients per
        // vector, packed without gaps.
        for (int i = 0; i < 4; ++i) polys[4 * p + i] = poly[i + 1];
    }
    IsacBitstream enc = fresh();
    double blocks[65] = {};
    // Fills blocks with the quantised coefficients, which serve as the reference for the decoder's
    // output.
    ASSERT_EQ(isac_encode_lpc_upper(polys, enc, blocks, bw, nullptr), 0);
    double gains[12];
    // Twelve gains are drawn for either bandwidth, but 12 kHz codes and checks only the first six.
    for (double& g : gains) g = std::exp(-2.0 + u(rng));
    isac_encode_upper_lpc_gains(gains, enc, nullptr);
    // Gains are coded six at a time, so 16 kHz needs a second group, straight after the first. The
    // calls also put the quantised gains back into the array, which the 1e-12 comparison below
    // relies on.
    if (bw == 16) isac_encode_upper_lpc_gains(gains + 6, enc, nullptr);
    IsacBitstream dec = reader_for(enc);
    double out[65] = {};
    ASSERT_EQ(isac_decode_lpc_upper(dec, out, bw), 0);
    for (int b = 0; b < nblocks; ++b) {
        for (int i = 1; i < 5; ++i) EXPECT_NEAR(out[5 * b + i], blocks[5 * b + i], 1e-12);
    }
    if (bw == 12) {
        for (int s = 0; s < 6; ++s) EXPECT_NEAR(out[5 * s], gains[s], 1e-12);
    } else {
        // At 16 kHz there are 13 blocks for 12 gains. Block 0 carries a gain of 1, and gain s
        // belongs to block s + 1: gain 0 is at out[5], gain 11 at out[60].
        EXPECT_EQ(out[0], 1.0);
        for (int s = 0; s < 12; ++s) EXPECT_NEAR(out[5 * (s + 1)], gains[s], 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Bandwidths, UpperLpc, ::testing::Values(12, 16));

// Each function that takes a bandwidth must return -1 for one that is neither 12 nor 16. The
// values tried are 8, 14 and 0, so a neighbour of the valid pair is covered as well.
TEST(IsacUpperLpcCoding, OtherBandwidthsAreRefused) {
    IsacBitstream bs = fresh();
    double blocks[65];
    EXPECT_EQ(isac_decode_lpc_upper(bs, blocks, 8), -1);
    double polys[16] = {}, v[16] = {}, w[16];
    std::int32_t idx[16] = {};
    EXPECT_EQ(isac_encode_lpc_upper(polys, bs, blocks, 8, nullptr), -1);
    EXPECT_EQ(isac_dequantize_upper_lar(idx, v, 14), -1);
    EXPECT_EQ(isac_upper_lar_inter_inverse(v, w, 14), -1);
    EXPECT_EQ(isac_upper_lar_intra_forward(v, w, 8), -1);
    EXPECT_EQ(isac_quantize_upper_lar(v, idx, 0), -1);
}

TEST(IsacUpperLpcCoding, ForwardStepsInvertTheInverseSteps) {
    for (std::int16_t bw : {12, 16}) {
        double x[16], y[16], z[16], back[16];
        for (int i = 0; i < 16; ++i) x[i] = std::sin(1.0 + i);
        // The forward steps run intra then inter, and the inverses undo them in the opposite
        // order. y is reused on the way back, so the last step sees only what the inter inverse
        // restored.
        ASSERT_EQ(isac_upper_lar_intra_forward(x, y, bw), 0);
        ASSERT_EQ(isac_upper_lar_inter_forward(y, z, bw), 0);
        ASSERT_EQ(isac_upper_lar_inter_inverse(z, y, bw), 0);
        ASSERT_EQ(isac_upper_lar_intra_inverse(y, back, bw), 0);
        // 12 kHz uses two vectors of four, 16 kHz four of them, so only 8 or 16 values are
        // compared.
        const int n = bw == 12 ? 8 : 16;
        // Wider than the 1e-12 of the round trips, as here a forward step and its inverse are
        // separate calculations and cancel only approximately.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-4);
    }
    double g[6] = {0.5, 1.0, 2.0, 0.1, 0.01, 3.0}, lg[6], c[6], back[6];
    // The conversion to logarithms works in place, so g stays untouched as the reference.
    std::copy(g, g + 6, lg);
    isac_upper_gains_to_log(lg);
    isac_upper_gains_forward(lg, c);
    isac_upper_gains_inverse(c, back);
    isac_upper_gains_to_linear(back);
    // The tolerance scales with the gain, since an error in the logarithm becomes a relative error
    // after conversion back. For the gain 0.01 it is 1e-6.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], g[i], 1e-4 * g[i]);
}

// One run of the spectrum test. The band picks the encoder and decoder pair, and the mean gain is
// passed on only for the lower band.
struct SpectrumCase {
    const char* name;
    int band;  // 0 lower, 16, 12
    int mean_gain;
};

class SpectrumRoundTrip : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P(SpectrumRoundTrip, DecodesTheDitheredQuantisation) {
    const SpectrumCase c = GetParam();
    std::mt19937 rng(99);
    std::normal_distribution<double> nd(0.0, 200.0);
    std::int16_t re[240], im[240];
    for (int i = 0; i < 240; ++i) {
        // Gives the spectrum a falling envelope: the factor is 5 at i = 0 and close to 1 at i =
        // 239. The standard deviation thus goes from 1000 to 200, far from the 16-bit limits.
        const double shape = 1.0 + 4.0 * std::exp(-i / 30.0);
        re[i] = static_cast<std::int16_t>(nd(rng) * shape);
        im[i] = static_cast<std::int16_t>(nd(rng) * shape);
    }
    IsacBitstream enc = fresh();
    int r;
    if (c.band == 0)
        r = isac_encode_spectrum_lower(re, im, enc, c.mean_gain);
    else if (c.band == 16)
        r = isac_encode_spectrum_upper16(re, im, enc);
    else
        r = isac_encode_spectrum_upper12(re, im, enc);
    ASSERT_EQ(r, 0);
    int bytes = 0;
    IsacBitstream dec = reader_for(enc, &bytes);
    double dre[240], dim[240];
    int used;
    if (c.band == 0)
        used = isac_decode_spectrum_lower(dec, dre, dim, static_cast<std::int16_t>(c.mean_gain));
    else if (c.band == 16)
        used = isac_decode_spectrum_upper16(dec, dre, dim);
    else
        used = isac_decode_spectrum_upper12(dec, dre, dim);
    // The decoder reports how many bytes it used, which must equal the encoder's finished length.
    // For the lower band this is the check of the decoded result; its coefficients are not
    // compared.
    EXPECT_EQ(used, bytes);
    // The upper bands return the quantised coefficients / 128: within half a
    // step (plus any move of the logistic coder) of the input.
    if (c.band != 0) {
        const int n = c.band == 12 ? 120 : 240;
        double err = 0.0, energy = 0.0;
        for (int i = 0; i < n; ++i) {
            err += std::pow(dre[i] - re[i] / 128.0, 2) + std::pow(dim[i] - im[i] / 128.0, 2);
            energy += std::pow(re[i] / 128.0, 2) + std::pow(im[i] / 128.0, 2);
        }
        // Allows an error of a tenth of the signal energy, a signal-to-noise ratio of 10 dB.
        // Summing over all coefficients lets single ones move further.
        EXPECT_LT(err, 0.1 * energy);
        // The 12 kHz band codes 120 of the 240 positions, and the decoder must clear the rest
        // instead of leaving them unset.
        if (c.band == 12) {
            for (int i = 120; i < 240; ++i) EXPECT_EQ(dre[i], 0.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, SpectrumRoundTrip,
                         ::testing::Values(SpectrumCase{"LowerVoiced", 0, 1200},
                                           SpectrumCase{"LowerUnvoiced", 0, 100},
                                           SpectrumCase{"LowerAtThreshold", 0, 614},
                                           SpectrumCase{"Upper16", 16, 0},
                                           SpectrumCase{"Upper12", 12, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsacSpectrumHelpers, IntegerOperations) {
    EXPECT_EQ(isac_bit_size(0), 0);
    EXPECT_EQ(isac_bit_size(1), 1);
    EXPECT_EQ(isac_bit_size(0x80000000u), 32);
    EXPECT_EQ(isac_norm_w32(0), 0);
    // The norm counts the left shifts that keep the sign: 1 can move up 30 places to 0x40000000
    // and -1 can move 31, while 0x40000000 cannot move at all. Zero gives 0.
    EXPECT_EQ(isac_norm_w32(-1), 31);
    EXPECT_EQ(isac_norm_w32(1), 30);
    EXPECT_EQ(isac_norm_w32(0x40000000), 0);
    EXPECT_EQ(isac_div_to_w16(100, 0), 32767);
    // Division cuts towards zero, so -3.5 becomes -3 and not -4.
    EXPECT_EQ(isac_div_to_w16(-7, 2), -3);
    EXPECT_EQ(isac_sat_w16(32768), 32767);
    EXPECT_EQ(isac_sat_w16(-32769), -32768);
    // A Q31 result is the quotient times 2^31, so 1/2 is 2^30 and -1/4 is -2^29.
    EXPECT_EQ(isac_div_q31(1, 2), 1 << 30);
    EXPECT_EQ(isac_div_q31(-1, 4), -(1 << 29));
    EXPECT_EQ(isac_div_q31(0, 5), 0);
}

TEST(IsacSpectrumHelpers, Q31DivisionSaturatesAndStaysExact) {
    // The reference calculation shifts in 64 bits, where a numerator below 2^31 stays below 2^62.
    // It is called with positive numbers only; the negative case negates the result, matching
    // division that cuts towards zero.
    auto q31 = [](std::int64_t n, std::int64_t d) {
        return static_cast<std::int32_t>((n << 31) / d);
    };
    struct Case {
        std::int32_t num, den, expected;
    };
    // Saturation is symmetrical: too large a negative quotient gives -0x7FFFFFFF, not the lowest
    // 32-bit value. In the row 1/0x7FFFFFFF the exact result is 2^31/(2^31 - 1), just above 1, and
    // is cut to 1.
    const Case cases[] = {
        {120, 100, 0x7FFFFFFF},    // a quotient of 1 or more has no Q31 value
        {120, 120, 0x7FFFFFFF},
        {-120, 7, -0x7FFFFFFF},
        {5, 0, 0x7FFFFFFF},
        {120, 121, q31(120, 121)},
        // Denominators above 2^30 divide exactly as well.
        {1, 0x7FFFFFFF, 1},
        {0x40000001, 0x7FFFFFFF, q31(0x40000001, 0x7FFFFFFF)},
        {0x7FFFFFFE, -0x7FFFFFFF, -q31(0x7FFFFFFE, 0x7FFFFFFF)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isac_div_q31(c.num, c.den), c.expected) << c.num << "/" << c.den;
}

TEST(IsacFixedPoint, DivisionsNormAndLog) {
    EXPECT_EQ(isac_div_to_w32(100, 7), 14);
    EXPECT_EQ(isac_div_to_w32(-100, 7), -14);
    EXPECT_EQ(isac_div_to_w32(5, 0), 0x7FFFFFFF);
    // The one quotient outside the 32-bit range (the processor traps on it).
    EXPECT_EQ(isac_div_to_w32(INT32_MIN, -1), 0x7FFFFFFF);
    EXPECT_EQ(isac_div_u32_u16(0xFFFFFFFEu, 2), 0x7FFFFFFFu);
    EXPECT_EQ(isac_div_u32_u16(5, 0), 0xFFFFFFFFu);
    EXPECT_EQ(isac_norm_u32(0), 0);
    EXPECT_EQ(isac_norm_u32(1), 31);
    // For unsigned values the norm counts leading zeros: 0xFFFF has 16 of them in 32 bits.
    EXPECT_EQ(isac_norm_u32(0xFFFF), 16);
    EXPECT_EQ(isac_norm_u32(0x80000000u), 0);
    EXPECT_EQ(isac_log2_q10(1), 0);
    EXPECT_EQ(isac_log2_q10(2), 1024);
    // The fraction is linear between powers of two: 3 is binary 11, so the bit below the leading
    // one gives 0.5 and the result is 1024 + 512. The true logarithm would be about 1623.
    EXPECT_EQ(isac_log2_q10(3), 1536);  // ten fraction bits from the bits below the leading one
    EXPECT_EQ(isac_log2_q10(1u << 20), 20 << 10);
    // A Q31 quotient by a denominator given as its high half and 15 bits
    // below, for normalised denominators.
    for (const std::int32_t den : {0x40000000, 0x55555555, 0x7FFFFFFF, 0x4ABCDEF0}) {
        const auto hi = static_cast<std::int16_t>(den >> 16);
        // The low part is a positive 15-bit number, so the lowest bit of the denominator is
        // dropped. 0x55555555 splits into 0x5555 and 0x2AAA.
        const auto low = static_cast<std::int16_t>((den & 0xFFFF) >> 1);
        for (const double ratio : {0.5, 1.0 / 3.0, 0.9, -0.25}) {
            // Each ratio is below 1 in magnitude, as a quotient in Q31 requires.
            const auto num = static_cast<std::int32_t>(den * ratio);
            EXPECT_NEAR(isac_div_w32_hi_low(num, hi, low) / 2147483648.0, ratio, 2e-4) << den << " " << ratio;
        }
    }
}

TEST(IsacFixedPoint, LookupTableByQ10ArgumentInStepsOfAFifth) {
    struct Case {
        std::int32_t x;
        std::int32_t expected;
    };
    // -10240 is -10.0 in Q10, and a step of 0.2 is about 205, hence -10035, -9830 and -9625.
    // Arguments beyond the table take its end value: -20000 gives the same as -10240, and 50000
    // the same as 10239.
    const Case cases[] = {{-20000, 14495}, {-10240, 14495}, {-10035, 14295}, {-9830, 14112}, {-9625, 13944},
                          {-100, 366},     {10239, 13609},  {50000, 13609}};
    for (const Case& c : cases) EXPECT_EQ(isac_table_lookup_100(c.x), c.expected) << c.x;
}

TEST(IsacSpectrumHelpers, FullScaleCoefficientsKeepTheirSign) {
    // The dithered quantisation of a coefficient near +-32767 leaves the
    // 16-bit range; it stays on the lattice point next to it inside the range
    // instead of wrapping to the other sign. (So loud a spectrum is beyond
    // the envelope model, so the logistic coder still moves it towards zero.)
    std::mt19937 rng(7);
    std::normal_distribution<double> nd(0.0, 300.0);
    std::int16_t re[240], im[240];
    for (int i = 0; i < 240; ++i) {
        re[i] = static_cast<std::int16_t>(nd(rng));
        im[i] = static_cast<std::int16_t>(nd(rng));
    }
    // Covers both ends of the spectrum and two places within it.
    const int big[] = {0, 17, 120, 239};
    for (int i : big) re[i] = 32767, im[i] = -32768;
    IsacBitstream enc = fresh();
    ASSERT_EQ(isac_encode_spectrum_upper16(re, im, enc), 0);
    int bytes = 0;
    IsacBitstream dec = reader_for(enc, &bytes);
    double dre[240], dim[240];
    EXPECT_EQ(isac_decode_spectrum_upper16(dec, dre, dim), bytes);
    for (int i : big) {
        // In the decoder's units the input is about 256 (32767/128). Only the sign and a small
        // margin are required, which a wrapped value would miss.
        EXPECT_GT(dre[i], 5.0) << i;
        EXPECT_LT(dim[i], -5.0) << i;
    }
}

TEST(IsacSpectrumHelpers, SchurOfZeroCorrelationIsZero) {
    const std::int32_t r[7] = {};
    // Starting from ones shows that all six outputs are really written. With r[0] = 0 there is no
    // energy to divide by, so the function has to handle that case by itself.
    std::int16_t k[6] = {1, 1, 1, 1, 1, 1};
    isac_schur(r, 6, k);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(k[i], 0);
}

TEST(IsacSpectrumHelpers, SchurFindsFirstOrderReflection) {
    // r = 0.5^|k|: a first-order process, k1 = -0.5 in this sign convention.
    std::int32_t r[7];
    // Halving at each lag gives 1048576, 524288, 262144 and so on, exact powers of two without
    // rounding.
    for (int i = 0; i <= 6; ++i) r[i] = (1 << 20) >> i;
    std::int16_t k[6];
    isac_schur(r, 6, k);
    // -16384 is -0.5 in Q15. One coefficient explains a first-order process fully, so the others
    // stay within 64, about 0.002.
    EXPECT_NEAR(k[0], -16384, 2);
    for (int i = 1; i < 6; ++i) EXPECT_NEAR(k[i], 0, 64);
}

TEST(IsacSpectrumHelpers, DitherValuesAndDensity) {
    std::int16_t d[480];
    isac_dither_upper(d, 12345u, 480);
    for (std::int16_t v : d) EXPECT_LE(std::abs(v), 16);
    isac_dither_lower(d, 777u, 480, 100);
    int zeros = 0;
    for (std::int16_t v : d) {
        EXPECT_LE(std::abs(v), 64);
        zeros += v == 0;
    }
    EXPECT_GE(zeros, 160);  // one in three is zero
    // The seed and length are the same as before, so the higher count of zeros comes from the last
    // argument alone.
    isac_dither_lower(d, 777u, 480, 614);
    zeros = 0;
    for (std::int16_t v : d) zeros += v == 0;
    EXPECT_GE(zeros, 240);  // half-density at the threshold
}

TEST(IsacSpectrumHelpers, SquareRootOfZeroIsZero) {
    std::int32_t sq[120];
    // Every third input is zero, so zeros sit between ordinary values. The largest is 65536 * 119,
    // whose root of about 2793 fits in 16 bits.
    for (int i = 0; i < 120; ++i) sq[i] = i % 3 == 0 ? 0 : 65536 * i;
    std::int16_t env[120];
    isac_envelope_sqrt(sq, env);
    for (int i = 0; i < 120; ++i) {
        if (i % 3 == 0) {
            EXPECT_EQ(env[i], 0);
        } else {
            EXPECT_NEAR(env[i], std::sqrt(65536.0 * i), 1.0);
        }
    }
}

}  // namespace
