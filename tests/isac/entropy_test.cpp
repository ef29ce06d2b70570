// Arithmetic coder: histogram and logistic models, both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

IsacBitstream fresh() {
    IsacBitstream bs;
    std::memset(bs.stream, 0, sizeof bs.stream);
    isac_stream_reset(bs);
    return bs;
}

// A skewed 8-symbol model and its bisection form (size 8: 7 stored entries
// would drop the last boundary, so it is stored padded to 15 for size 16).
const std::uint16_t SKEWED[9] = {0, 100, 2000, 20000, 40000, 60000, 65000, 65400, 65535};
const std::uint16_t SKEWED_PADDED[15] = {0,     100,   2000,  20000, 40000, 60000, 65000, 65400,
                                         65535, 65535, 65535, 65535, 65535, 65535, 65535};

TEST(IsacRangeCoder, RandomSymbolsRoundTripThroughBothDecoders) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 300);
        std::vector<std::int32_t> sym(n);
        for (auto& s : sym) s = static_cast<std::int32_t>(rng() % 8);
        std::vector<const std::uint16_t*> cdfs(n, SKEWED);
        IsacBitstream enc = fresh();
        isac_range_encode(enc, sym.data(), cdfs.data(), n);
        const int bytes = isac_range_encode_finish(enc);
        ASSERT_LT(bytes, 600);

        IsacBitstream dec = fresh();
        std::memcpy(dec.stream, enc.stream, static_cast<std::size_t>(bytes));
        std::vector<std::int32_t> out(n, -1);
        std::vector<std::uint16_t> init(n, 3);
        int len = 0;
        for (int i = 0; i < n; ++i) {
            len = isac_range_decode_step(&out[i], dec, &cdfs[i], &init[i], 1);
            ASSERT_GE(len, 0);
        }
        EXPECT_EQ(out, sym);
        EXPECT_EQ(len, bytes);

        IsacBitstream dec2 = fresh();
        std::memcpy(dec2.stream, enc.stream, static_cast<std::size_t>(bytes));
        std::vector<const std::uint16_t*> padded(n, SKEWED_PADDED);
        std::vector<std::uint16_t> sizes(n, 16);
        std::vector<std::int32_t> out2(n, -1);
        len = isac_range_decode_bisect(out2.data(), dec2, padded.data(), sizes.data(), n);
        EXPECT_EQ(out2, sym);
        EXPECT_EQ(len, bytes);
    }
}

TEST(IsacRangeCoder, FinishWritesOneByteForWideIntervalElseTwo) {
    IsacBitstream a = fresh();
    EXPECT_EQ(isac_range_encode_finish(a), 1);  // width 0xFFFFFFFF

    IsacBitstream b = fresh();
    b.range_width = 0x01000000u;  // narrow interval: two bytes
    b.stream_index = 5;
    EXPECT_EQ(isac_range_encode_finish(b), 7);
}

TEST(IsacRangeCoder, CarryRunsThroughFfBytes) {
    IsacBitstream bs = fresh();
    bs.stream[0] = 0x12;
    bs.stream[1] = 0xFF;
    bs.stream[2] = 0xFF;
    bs.stream_index = 3;
    bs.range_width = 0x80000000u;
    bs.stream_value = 0xFFFFFFF0u;
    // The symbol's lower bound pushes the value past 2^32.
    const std::uint16_t cdf[3] = {0, 32768, 65535};
    const std::int32_t sym = 1;
    const std::uint16_t* cdfs[1] = {cdf};
    isac_range_encode(bs, &sym, cdfs, 1);
    EXPECT_EQ(bs.stream[0], 0x13);
    EXPECT_EQ(bs.stream[1], 0x00);
    EXPECT_EQ(bs.stream[2], 0x00);
}

TEST(IsacRangeCoder, FinishCarryPropagates) {
    IsacBitstream bs = fresh();
    bs.stream[0] = 0x41;
    bs.stream[1] = 0xFF;
    bs.stream_index = 2;
    bs.range_width = 0x02000000u;
    bs.stream_value = 0xFF800000u;
    EXPECT_EQ(isac_range_encode_finish(bs), 3);
    EXPECT_EQ(bs.stream[0], 0x42);
    EXPECT_EQ(bs.stream[1], 0x00);
}

TEST(IsacRangeCoder, SteppingPastEitherEndFails) {
    // Value above the scaled last entry, search started at the last entry.
    IsacBitstream bs = fresh();
    std::memset(bs.stream, 0xFF, 8);
    const std::uint16_t cdf[3] = {0, 32768, 65535};
    const std::uint16_t* cdfs[1] = {cdf};
    const std::uint16_t init = 2;
    std::int32_t s = 0;
    EXPECT_EQ(isac_range_decode_step(&s, bs, cdfs, &init, 1), -3);
    // Value 0 walks below entry 0.
    IsacBitstream z = fresh();
    const std::uint16_t init0 = 1;
    EXPECT_EQ(isac_range_decode_step(&s, z, cdfs, &init0, 1), -3);
    // The failed call leaves the record alone.
    EXPECT_EQ(z.stream_index, 0);
    EXPECT_EQ(z.range_width, 0xFFFFFFFFu);
}

TEST(IsacRangeCoder, ZeroWidthIsRefused) {
    IsacBitstream bs = fresh();
    bs.range_width = 0;
    bs.stream_index = 3;
    const std::uint16_t* cdfs[1] = {SKEWED};
    const std::uint16_t init = 3, size = 16;
    std::int32_t s = 0;
    EXPECT_EQ(isac_range_decode_step(&s, bs, cdfs, &init, 1), -2);
    const std::uint16_t* padded[1] = {SKEWED_PADDED};
    EXPECT_EQ(isac_range_decode_bisect(&s, bs, padded, &size, 1), -2);
}

TEST(IsacRangeCoder, ReadsPastTheBufferAsZeros) {
    // A stream index near the end of the buffer: renormalisation must not
    // read beyond the 600 bytes.
    IsacBitstream bs = fresh();
    std::memset(bs.stream, 0x5A, sizeof bs.stream);
    bs.stream_index = 598;
    bs.range_width = 0x00010000u;
    bs.stream_value = 0x8000u;
    std::int32_t s = 0;
    const std::uint16_t* cdfs[1] = {SKEWED};
    const std::uint16_t init = 3;
    const int r = isac_range_decode_step(&s, bs, cdfs, &init, 1);
    EXPECT_GE(r, 0);
    EXPECT_GT(bs.stream_index, 599);
}

struct CdfCase {
    std::int32_t x;
    std::uint32_t expected;
};

class LogisticCdf : public ::testing::TestWithParam<CdfCase> {};

TEST_P(LogisticCdf, MatchesModel) { EXPECT_EQ(isac_logistic_cdf(GetParam().x), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Values, LogisticCdf,
                         ::testing::Values(CdfCase{0, 33336}, CdfCase{327680, 65535},
                                           CdfCase{400000, 65535}, CdfCase{-327680, 0},
                                           CdfCase{-2000000, 0}, CdfCase{13107, 48105},
                                           CdfCase{-13108, 18682}));

TEST(IsacLogisticCoder, RoundTripsDitheredSamples) {
    std::mt19937 rng(3);
    std::vector<std::uint16_t> env(120);
    for (auto& e : env) e = static_cast<std::uint16_t>(20 + rng() % 200);
    std::vector<std::int16_t> dither(480), samples(480);
    for (int i = 0; i < 480; ++i) {
        dither[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 129) - 64);
        const int k = static_cast<int>(rng() % 9) - 4;
        samples[i] = static_cast<std::int16_t>(128 * k - dither[i]);
    }
    for (std::int16_t flag : {0, 1}) {
        const int n = flag ? 240 : 480;
        std::vector<std::int16_t> coded(samples.begin(), samples.begin() + n);
        IsacBitstream enc = fresh();
        ASSERT_EQ(isac_encode_logistic(enc, coded.data(), env.data(), n, flag), 0);
        const int bytes = isac_range_encode_finish(enc);
        IsacBitstream dec = fresh();
        std::memcpy(dec.stream, enc.stream, static_cast<std::size_t>(bytes));
        std::vector<std::int16_t> out(n);
        const int len = isac_decode_logistic(out.data(), dec, env.data(), dither.data(), n, flag);
        EXPECT_EQ(len, bytes);
        EXPECT_EQ(out, coded);
    }
}

TEST(IsacLogisticCoder, ImprobableSampleMovesTowardZero) {
    // A wide envelope makes a huge sample fall where the model is flat.
    const std::uint16_t env[1] = {60000};
    std::int16_t x[1] = {30000};
    IsacBitstream bs = fresh();
    ASSERT_EQ(isac_encode_logistic(bs, x, env, 1, 0), 0);
    EXPECT_LT(x[0], 30000);
    EXPECT_EQ((30000 - x[0]) % 128, 0);
}

TEST(IsacLogisticCoder, StopsAtFourHundredBytes) {
    std::vector<std::uint16_t> env(120, 1);
    std::vector<std::int16_t> x(480);
    for (int i = 0; i < 480; ++i) x[i] = static_cast<std::int16_t>((i % 2 ? 1 : -1) * 128 * 40);
    IsacBitstream bs = fresh();
    const std::uint32_t width = bs.range_width;
    EXPECT_EQ(isac_encode_logistic(bs, x.data(), env.data(), 480, 0), -6440);
    EXPECT_EQ(bs.stream_index, 0);
    EXPECT_EQ(bs.range_width, width);
}

TEST(IsacLogisticCoder, FlatEnvelopeDoesNotHang) {
    const std::uint16_t env[1] = {0};
    std::int16_t x[4] = {300, -300, 0, 5};
    IsacBitstream bs = fresh();
    EXPECT_EQ(isac_encode_logistic(bs, x, env, 4, 0), -6440);
    std::int16_t out[4];
    const std::int16_t dither[4] = {};
    IsacBitstream dec = fresh();
    dec.stream[0] = 0x80;
    EXPECT_EQ(isac_decode_logistic(out, dec, env, dither, 4, 0), -1);
}

}  // namespace
