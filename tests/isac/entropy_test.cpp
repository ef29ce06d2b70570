// Arithmetic coder: histogram and logistic models, both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// The buffer is cleared as well as reset, so that a decoder reading past the bytes a test copies
// in finds zeros.
IsacBitstream fresh() {
    IsacBitstream bs;
    std::memset(bs.stream, 0, sizeof bs.stream);
    isac_stream_reset(bs);
    return bs;
}

// A skewed 8-symbol model and its bisection form (size 8: 7 stored entries
// would drop the last boundary, so it is stored padded to 15 for size 16).
const std::uint16_t SKEWED[9] = {0, 100, 2000, 20000, 40000, 60000, 65000, 65400, 65535};
// The repeated 65535 entries give the added symbols no width, so the bisection cannot settle on
// one of them.
const std::uint16_t SKEWED_PADDED[15] = {0,     100,   2000,  20000, 40000, 60000, 65000, 65400,
                                         65535, 65535, 65535, 65535, 65535, 65535, 65535};

TEST(IsacRangeCoder, RandomSymbolsRoundTripThroughBothDecoders) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 300);
        std::vector<std::int32_t> sym(n);
        // Symbols are drawn evenly, not by the model's odds, so the rare ones turn up often.
        // Symbol 0 has 100 of 65536 and costs more than 9 bits.
        for (auto& s : sym) s = static_cast<std::int32_t>(rng() % 8);
        std::vector<const std::uint16_t*> cdfs(n, SKEWED);
        IsacBitstream enc = fresh();
        isac_range_encode(enc, sym.data(), cdfs.data(), n);
        const int bytes = isac_range_encode_finish(enc);
        // Also guards the copies below, which must fit a 600-byte stream.
        ASSERT_LT(bytes, 600);

        IsacBitstream dec = fresh();
        std::memcpy(dec.stream, enc.stream, static_cast<std::size_t>(bytes));
        std::vector<std::int32_t> out(n, -1);
        // Each search starts at entry 3 and has to step down for small symbols and up for large
        // ones, so both directions are used.
        std::vector<std::uint16_t> init(n, 3);
        int len = 0;
        for (int i = 0; i < n; ++i) {
            // One symbol per call, so the coder state must carry over between calls. Each call
            // returns the length used so far, and the last one must equal the encoder's byte
            // count.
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
        // Here all symbols are decoded in a single call, with the same result expected.
        len = isac_range_decode_bisect(out2.data(), dec2, padded.data(), sizes.data(), n);
        EXPECT_EQ(out2, sym);
        EXPECT_EQ(len, bytes);
    }
}

TEST(IsacRangeCoder, FinishWritesOneByteForWideIntervalElseTwo) {
    IsacBitstream a = fresh();
    // No symbol has been coded, yet one byte is still written to mark a point inside the interval.
    EXPECT_EQ(isac_range_encode_finish(a), 1);  // width 0xFFFFFFFF

    IsacBitstream b = fresh();
    b.range_width = 0x01000000u;  // narrow interval: two bytes
    b.stream_index = 5;
    // The two final bytes are added to the 5 already in the stream.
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
    // Symbol 1 begins at 32768, so half of the width, 0x40000000, is added to 0xFFFFFFF0. The sum
    // passes 2^32, and the carry turns 12 FF FF into 13 00 00.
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
    // A width of 0x02000000 is enough for a single final byte. From 0xFF800000 the next multiple
    // of 2^24 is 2^32 itself, so that byte can be written only with a carry into the bytes before
    // it.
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
    // Entry 2 is the last one. The first four bytes give the value 0xFFFFFFFF, while 65535 scaled
    // by the full width is 0xFFFEFFFF, so the search would have to go up beyond the table.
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
    // A non-zero index stands for a coder that is part-way through a stream. With a width of 0
    // every scaled bound would be 0 and no symbol could be told from another.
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
    // With this width the bounds equal the table entries. The value 32768 lies between 20000 and
    // 40000, which leaves a width of 19999. Two shifts by 8 bits bring that back above 2^24, so
    // the bytes at 599 and 600 are asked for and the second lies past the end.
    bs.range_width = 0x00010000u;
    bs.stream_value = 0x8000u;
    std::int32_t s = 0;
    const std::uint16_t* cdfs[1] = {SKEWED};
    const std::uint16_t init = 3;
    const int r = isac_range_decode_step(&s, bs, cdfs, &init, 1);
    EXPECT_GE(r, 0);
    EXPECT_GT(bs.stream_index, 599);
}

// The argument has 16 fractional bits, so 327680 stands for 5.0, where the model reaches its end
// value.
struct CdfCase {
    std::int32_t x;
    std::uint32_t expected;
};

class LogisticCdf : public ::testing::TestWithParam<CdfCase> {};

TEST_P(LogisticCdf, MatchesModel) { EXPECT_EQ(isac_logistic_cdf(GetParam().x), GetParam().expected); }

// Covers both end points, arguments beyond them and points between. The results are exact integers
// because encoder and decoder must narrow the interval identically. An argument of 0 gives 33336,
// not 32768, so a symmetric formula would not match.
INSTANTIATE_TEST_SUITE_P(Values, LogisticCdf,
                         ::testing::Values(CdfCase{0, 33336}, CdfCase{327680, 65535},
                                           CdfCase{400000, 65535}, CdfCase{-327680, 0},
                                           CdfCase{-2000000, 0}, CdfCase{13107, 48105},
                                           CdfCase{-13108, 18682}));

TEST(IsacLogisticCoder, RoundTripsDitheredSamples) {
    std::mt19937 rng(3);
    // 120 values serve both layouts: one for 4 samples when 480 are coded, one for 2 samples when
    // 240 are.
    std::vector<std::uint16_t> env(120);
    for (auto& e : env) e = static_cast<std::uint16_t>(20 + rng() % 200);
    std::vector<std::int16_t> dither(480), samples(480);
    for (int i = 0; i < 480; ++i) {
        dither[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 129) - 64);
        const int k = static_cast<int>(rng() % 9) - 4;
        // Sample plus dither must be a multiple of 128, the lattice the coder can represent. With
        // k = 2 and a dither of 10 the sample is 246.
        samples[i] = static_cast<std::int16_t>(128 * k - dither[i]);
    }
    for (std::int16_t flag : {0, 1}) {
        const int n = flag ? 240 : 480;
        // A copy, because the encoder may change samples in place. The decoded output is compared
        // with what was really coded.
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
    // At an envelope of 60000 the model reaches its clamp about 5.5 from zero (327680 / 60000), so
    // both bounds of a cell near 30000 give 65535 and the symbol has no width. Whole steps of 128
    // keep the sample on its dithered lattice.
    std::int16_t x[1] = {30000};
    IsacBitstream bs = fresh();
    ASSERT_EQ(isac_encode_logistic(bs, x, env, 1, 0), 0);
    EXPECT_LT(x[0], 30000);
    EXPECT_EQ((30000 - x[0]) % 128, 0);
}

TEST(IsacLogisticCoder, StopsAtFourHundredBytes) {
    std::vector<std::uint16_t> env(120, 1);
    // With an envelope of 1 neighbouring bounds differ by roughly 144 of 65536, about 9 bits per
    // sample. For 480 samples that is more than 500 bytes, so the cap is certain to be met.
    std::vector<std::int16_t> x(480);
    for (int i = 0; i < 480; ++i) x[i] = static_cast<std::int16_t>((i % 2 ? 1 : -1) * 128 * 40);
    IsacBitstream bs = fresh();
    const std::uint32_t width = bs.range_width;
    EXPECT_EQ(isac_encode_logistic(bs, x.data(), env.data(), 480, 0), -6440);
    // After the failure the coder is back where it started, so a caller can try again with a
    // smaller spectrum.
    EXPECT_EQ(bs.stream_index, 0);
    EXPECT_EQ(bs.range_width, width);
}

TEST(IsacLogisticCoder, FlatEnvelopeDoesNotHang) {
    // Every product with 0 is 0, so each bound has the same model value and no cell has any width.
    // Stepping towards zero cannot help, and the encoder has to give up with an error.
    const std::uint16_t env[1] = {0};
    std::int16_t x[4] = {300, -300, 0, 5};
    IsacBitstream bs = fresh();
    EXPECT_EQ(isac_encode_logistic(bs, x, env, 4, 0), -6440);
    std::int16_t out[4];
    const std::int16_t dither[4] = {};
    IsacBitstream dec = fresh();
    // The value becomes 0x80000000, just below the common bound at 33336 of 65536, so the search
    // goes down. The next bound is equal to the last, which must end the search.
    dec.stream[0] = 0x80;
    EXPECT_EQ(isac_decode_logistic(out, dec, env, dither, 4, 0), -1);
}

// The logistic decoder as the format defines it: from the dithered point
// nearest zero, one lattice point (128) at a time towards the value, with the
// coder's split 32-bit product and byte-by-byte renormalisation. The codec's
// own decoder takes shortcuts; on any stream it must give the same samples,
// the same result and the same coder state.
int plain_decode_logistic(std::int16_t* samples, IsacBitstream& bs, const std::uint16_t* env,
                          const std::int16_t* dither, int n, int is_12khz) {
    // Gives exactly w * c / 65536 rounded down without needing 64 bits: each partial product fits
    // in 32 bits as c is at most 65535.
    auto scale = [](std::uint32_t w, std::uint32_t c) {
        return (w >> 16) * c + (((w & 0xFFFFu) * c) >> 16);
    };
    // The product is formed in 64 bits because extreme dither and envelope overflow 32: 32832 *
    // 65535 is already above 2^31. The clamp then brings it into the model's range.
    auto model = [](std::int32_t x, std::int32_t e) {
        const std::int64_t p = std::clamp<std::int64_t>(std::int64_t{x} * e, -327680, 327680);
        return isac_logistic_cdf(static_cast<std::int32_t>(p));
    };
    auto byte = [&](std::int32_t i) {
        return i >= 0 && i < ISAC_STREAM_BYTES ? std::uint32_t{bs.stream[i]} : 0u;
    };
    if (bs.range_width == 0) return -1;
    std::uint32_t w = bs.range_width, v = bs.stream_value;
    std::int32_t pos = bs.stream_index;
    // A new stream is primed with four bytes. From then on pos is the index of the last byte read,
    // three ahead of the encoder's own index.
    if (pos == 0) {
        v = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        pos = 3;
    }
    for (int k = 0; k < n; ++k) {
        const std::int32_t e = env[is_12khz ? k / 2 : k / 4];
        // The upper edge of the cell around -dither, the lattice point nearest zero; cells are 128
        // wide and their edges lie 64 from the centre.
        std::int32_t b = 64 - dither[k];
        std::uint32_t lo, hi;
        // The search keeps lo < v <= hi at its end. A value equal to a bound therefore belongs to
        // the cell below it, and the two loops use > and <= to match.
        if (v > scale(w, model(b, e))) {
            lo = scale(w, model(b, e));
            b += 128;
            hi = scale(w, model(b, e));
            while (v > hi) {
                b += 128;
                const std::uint32_t w2 = scale(w, model(b, e));
                // Two equal bounds mean the model is flat from here on, so the loop could go on
                // without end.
                if (w2 == hi) return -1;
                lo = hi;
                hi = w2;
            }
            // Going up, b ends as the upper edge, so the centre is 64 below it; going down it ends
            // as the lower edge and 64 is added. The clamp matters for extreme dither.
            samples[k] = static_cast<std::int16_t>(std::clamp(b - 64, -32768, 32767));
        } else {
            hi = scale(w, model(b, e));
            b -= 128;
            lo = scale(w, model(b, e));
            while (v <= lo) {
                b -= 128;
                const std::uint32_t w2 = scale(w, model(b, e));
                if (w2 == lo) return -1;
                hi = lo;
                lo = w2;
            }
            samples[k] = static_cast<std::int16_t>(std::clamp(b + 64, -32768, 32767));
        }
        // The cell starts at lo + 1, which becomes the new zero for both the width and the value.
        w = hi - (lo + 1);
        v -= lo + 1;
        // This must come before the renormalisation, since shifting a width of 0 would never reach
        // 2^24.
        if (w == 0) return -1;
        while (w < (1u << 24)) {
            w <<= 8;
            v = v << 8 | byte(++pos);
        }
    }
    bs.range_width = w;
    bs.stream_value = v;
    bs.stream_index = pos;
    // Mirrors the encoder's finish, which writes one byte for a wide interval and two for a narrow
    // one. An untouched stream has pos 3 and gives 1; an encoder index of 5 corresponds to pos 8
    // and gives 7 when narrow.
    return w > 0x01FFFFFFu ? pos - 2 : pos - 1;
}

TEST(IsacLogisticCoder, DecoderMatchesThePlainSearchOnAnyStream) {
    std::mt19937 rng(11);
    // Envelopes from flat (the search runs into the model's clamp and fails)
    // through speech-like to huge; dither as the codec makes it, and any.
    const std::uint32_t env_ranges[] = {2, 300, 4000, 65536};
    int failures = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // The different remainders of the trial number mix envelope range, dither, layout and
        // starting point. A range of 2 yields envelopes of 0 or 1, the nearly flat case.
        const std::uint32_t env_range = env_ranges[trial % 4];
        const bool wild_dither = trial % 3 == 0;
        const int flag = trial % 2;
        const int n = flag ? 240 : 480;
        std::vector<std::uint16_t> env(120);
        for (auto& e : env) e = static_cast<std::uint16_t>(rng() % env_range);
        std::vector<std::int16_t> dither(480);
        for (auto& d : dither)
            d = static_cast<std::int16_t>(wild_dither ? static_cast<int>(rng() % 65536) - 32768
                                                      : static_cast<int>(rng() % 128) - 64);
        IsacBitstream a = fresh();
        for (auto& byte : a.stream) byte = static_cast<std::uint8_t>(rng());
        // Some streams start part-way, as the spectrum does after the
        // envelope, a few near the end of the buffer, past which the coder
        // reads zeros.
        if (trial % 5 < 2) {
            // The sum runs from 2^24 to 0xFFFFFFFF without wrapping, so the width is one that a
            // renormalised coder can have.
            a.range_width = 0x01000000u + rng() % 0xFF000000u;
            // Keeps the value below the width, as it is in a running decoder.
            a.stream_value = static_cast<std::uint32_t>(rng()) % a.range_width;
            // The second choice gives 585 to 599, so the buffer ends within a few symbols.
            a.stream_index =
                static_cast<std::int32_t>(trial % 5 == 0 ? rng() % 600 : 585 + rng() % 15);
        }
        // Copied before either decoder runs, because decoding changes the record.
        IsacBitstream b = a;
        // The filler value 7 shows up stray writes: samples beyond n, or after a failure, must be
        // left alone by both decoders alike.
        std::vector<std::int16_t> got(480, 7), want(480, 7);
        const int r = isac_decode_logistic(got.data(), a, env.data(), dither.data(), n,
                                           static_cast<std::int16_t>(flag));
        const int r_plain =
            plain_decode_logistic(want.data(), b, env.data(), dither.data(), n, flag);
        ASSERT_EQ(r, r_plain) << "trial " << trial;
        ASSERT_EQ(got, want) << "trial " << trial;
        // The coder state is compared just after success; the plain decoder writes its state back
        // at the very end, so a failed call leaves it as it was.
        if (r >= 0) {
            EXPECT_EQ(a.range_width, b.range_width);
            EXPECT_EQ(a.stream_value, b.stream_value);
            EXPECT_EQ(a.stream_index, b.stream_index);
        }
        failures += r < 0;
    }
    // Both outcomes were reached.
    EXPECT_GT(failures, 10);
    EXPECT_LT(failures, 390);
}

}  // namespace
