/*
 * Exercises the range coder from both ends. Random symbols under random tables are written, closed
 * and read back, and the reader must return the same symbols, count the same number of bytes and
 * accept the padding. The other tests drive the error paths: oversized payloads, impossible
 * windows, wrong padding, a full buffer and symbols without width. Some of them fill in the
 * coder's fields by hand to reach a state directly. Throughout, the error field is the result, and
 * the tests check that a later call leaves an earlier reader error in place.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/silk/internal.h"

namespace {

// A random CDF of n symbols, every symbol given room.
std::vector<std::uint16_t> random_cdf(std::mt19937& rng, int n) {
    // Weights run from 1 to 1000 and are scaled to a table of n + 1 entries that starts at 0 and
    // ends at 65535.
    std::vector<std::uint32_t> w(n);
    std::uint32_t total = 0;
    for (auto& x : w) total += (x = 1 + rng() % 1000);
    std::vector<std::uint16_t> cdf{0};
    std::uint32_t acc = 0;
    for (int i = 0; i < n; ++i) {
        acc += w[i];
        // Shares are scaled to 65535 - n and i + 1 is added back, so neighbouring entries differ
        // by at least 1 even when a share rounds to nothing. With weights 1 and 999 the middle
        // entry is 65533 / 1000 + 1 = 66.
        std::uint32_t v = static_cast<std::uint32_t>((static_cast<std::uint64_t>(acc) * (65535 - n)) / total) + i + 1;
        cdf.push_back(static_cast<std::uint16_t>(i + 1 == n ? 65535 : v));
    }
    return cdf;
}

// Symbol i was coded with tables[i], so a reader must go through both in the same order.
struct Coded {
    std::vector<std::vector<std::uint16_t>> tables;
    std::vector<std::int32_t> symbols;
    std::vector<std::uint8_t> bytes;
};

Coded encode_random(std::mt19937& rng, int count) {
    Coded c;
    SilkRangeCoder enc;
    silk_range_writer_init(&enc);
    for (int i = 0; i < count; ++i) {
        // Alphabets of 2 to 41 symbols.
        c.tables.push_back(random_cdf(rng, 2 + rng() % 40));
        const int n = static_cast<int>(c.tables.back().size()) - 1;
        c.symbols.push_back(static_cast<std::int32_t>(rng() % n));
        silk_range_write_symbol(&enc, c.symbols.back(), c.tables.back().data());
    }
    silk_range_writer_finish(&enc);
    // Not a fatal assertion, since those cannot be used in a function that returns a value.
    EXPECT_EQ(enc.error, 0);
    // Taken after finishing, when position also counts the closing bytes.
    c.bytes.assign(enc.buffer, enc.buffer + enc.position);
    return c;
}

TEST(SilkRangeCoder, RoundTripsWithAnyStartIndex) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        // At most 120 symbols of about 16 bits each, some 240 bytes, so the encoder's capacity is
        // not reached.
        const Coded c = encode_random(rng, 1 + trial % 120);
        SilkRangeCoder dec;
        silk_range_reader_init(&dec, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
        for (std::size_t i = 0; i < c.symbols.size(); ++i) {
            const std::int32_t n = static_cast<std::int32_t>(c.tables[i].size()) - 1;
            std::int32_t v = -1;
            // The last argument is only where the search through the table begins. Any entry from
            // 0 to n must lead to the same symbol, whether the search has to go up or down.
            silk_range_read_symbol(&v, &dec, c.tables[i].data(), static_cast<std::int32_t>(rng() % (n + 1)));
            ASSERT_EQ(v, c.symbols[i]) << "trial " << trial << " symbol " << i;
        }
        ASSERT_EQ(dec.error, 0);
        std::int32_t used = 0;
        silk_range_bytes_used(&dec, &used);
        // The reader works out the length from its own state, and it must agree with what the
        // writer produced.
        EXPECT_EQ(used, static_cast<std::int32_t>(c.bytes.size()));
        silk_range_check_padding(&dec);
        EXPECT_EQ(dec.error, 0);
    }
}

TEST(SilkRangeCoder, ReadSymbolsMatchesSingleReads) {
    std::mt19937 rng(3);
    const Coded c = encode_random(rng, 30);
    std::vector<const std::uint16_t*> cdfs;
    std::vector<std::int32_t> starts;
    for (const auto& t : c.tables) {
        // These pointers lead into the tables held by c, which must outlive the read.
        cdfs.push_back(t.data());
        starts.push_back(static_cast<std::int32_t>(t.size() / 2));
    }
    SilkRangeCoder dec;
    silk_range_reader_init(&dec, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    std::vector<std::int32_t> got(c.symbols.size());
    silk_range_read_symbols(got.data(), &dec, cdfs.data(), starts.data(), static_cast<std::int32_t>(got.size()));
    EXPECT_EQ(got, c.symbols);
}

TEST(SilkRangeCoder, OversizedPayloadIsRejectedAndReadsGiveZero) {
    // One byte more than the 1024 the coder can hold.
    std::vector<std::uint8_t> big(1025, 0x55);
    SilkRangeCoder dec{};
    silk_range_reader_init(&dec, big.data(), 1025);
    EXPECT_EQ(dec.error, SILK_RANGE_ERR_TOO_LONG);
    const std::uint16_t cdf[] = {0, 30000, 65535};
    // A value other than 0, so the check below proves that the failed read wrote its result.
    std::int32_t v = 7;
    silk_range_read_symbol(&v, &dec, cdf, 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(dec.error, SILK_RANGE_ERR_TOO_LONG);
}

TEST(SilkRangeCoder, PaddingCheckKeepsAnEarlierError) {
    // The first packet's record would fail the padding check (0x80 under mask
    // 0x3F); after a rejected packet the check must leave the first error.
    const std::uint8_t small[] = {0x80};
    SilkRangeCoder dec{};
    silk_range_reader_init(&dec, small, 1);
    ASSERT_EQ(dec.error, 0);
    std::vector<std::uint8_t> big(1025, 0x55);
    // The same record is reused on purpose: a rejected payload may leave the first packet's bytes
    // and position behind.
    silk_range_reader_init(&dec, big.data(), 1025);
    silk_range_check_padding(&dec);
    EXPECT_EQ(dec.error, SILK_RANGE_ERR_TOO_LONG);
}

TEST(SilkRangeCoder, SearchPastTheLastEntryIsAnError) {
    // A window above R x 65535 cannot belong to any symbol.
    const std::uint8_t payload[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The window is 4294967295, while a range of 65535 times the last entry 65535 reaches only
    // 4294836225, so no table entry lies above it.
    SilkRangeCoder dec;
    silk_range_reader_init(&dec, payload, 4);
    const std::uint16_t cdf[] = {0, 20000, 65535};
    std::int32_t v = 9;
    silk_range_read_symbol(&v, &dec, cdf, 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(dec.error, SILK_RANGE_ERR_SEARCH);
}

struct PaddingCase {
    std::uint8_t last;
    std::int32_t expected;
};
class SilkPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(SilkPadding, LowBitsAfterTheStreamMustBeOnes) {
    // 8 x 1 + clz(0x7FFE) - 14 = 11 coded bits: the last byte holds three of
    // them and five padding bits (mask 0x1F).
    SilkRangeCoder dec{};
    dec.buffer_length = 2;
    dec.position = 1;
    // The record is set up by hand so that the coded length is known without running the coder.
    dec.range = 0x7FFF;
    dec.buffer[0] = 0;
    dec.buffer[1] = GetParam().last;
    silk_range_check_padding(&dec);
    EXPECT_EQ(dec.error, GetParam().expected);
}

// Only the low five bits count: 0x9F and 0x1F both have them all set, 0x80 has none, and 0x1E
// lacks the last one.
INSTANTIATE_TEST_SUITE_P(Cases, SilkPadding,
                         ::testing::Values(PaddingCase{0x80, SILK_RANGE_ERR_PADDING}, PaddingCase{0x9F, 0},
                                           PaddingCase{0x1F, 0}, PaddingCase{0x1E, SILK_RANGE_ERR_PADDING}));

// The same 11 coded bits as above need two bytes, but the payload has one, so the check fails
// before the padding bits matter.
TEST(SilkRangeCoder, CodedLengthBeyondThePayloadFailsPadding) {
    SilkRangeCoder dec{};
    dec.buffer_length = 1;
    dec.position = 1;
    dec.range = 0x7FFF;
    silk_range_check_padding(&dec);
    EXPECT_EQ(dec.error, SILK_RANGE_ERR_PADDING);
}

TEST(SilkRangeCoder, EncoderStopsAtItsCapacity) {
    SilkRangeCoder enc;
    silk_range_writer_init(&enc);
    // Each symbol of width 1 costs 16 bits: two bytes per symbol.
    const std::uint16_t cdf[] = {0, 1, 65535};
    int written = 0;
    // At two bytes a symbol, 1024 bytes fill after about 512 symbols; the limit of 2000 only ends
    // the loop if the error never comes.
    while (enc.error == 0 && written < 2000) {
        silk_range_write_symbol(&enc, 0, cdf);
        ++written;
    }
    EXPECT_EQ(enc.error, SILK_RANGE_ERR_ENC_FULL);
    EXPECT_LE(enc.position, 1024);
    EXPECT_GE(written, 500);
}

TEST(SilkRangeCoder, EncoderRefusesASymbolOfZeroWidth) {
    // Coding a value its table gives no room would empty the interval and
    // every symbol after it would be lost; the coder stops with an error instead.
    SilkRangeCoder enc;
    silk_range_writer_init(&enc);
    const std::uint16_t cdf[] = {0, 30000, 30000, 65535};
    // A legal symbol first, so the state compared below is no longer the initial one.
    silk_range_write_symbol(&enc, 0, cdf);
    // Refusal must leave the coder as it was, hence the copy of the whole record.
    const SilkRangeCoder before = enc;
    silk_range_write_symbol(&enc, 1, cdf);
    EXPECT_EQ(enc.error, SILK_RANGE_ERR_ZERO_WIDTH);
    EXPECT_EQ(enc.range, before.range);
    EXPECT_EQ(enc.position, before.position);
}

TEST(SilkRangeCoder, FinishingAFullBufferIsAnErrorNotACutStream) {
    // A wide interval closes with one byte, a narrow one (9 bits to store)
    // with two; a stream whose closing bytes do not fit would not decode.
    struct Case {
        std::int32_t position;
        std::uint32_t range;
        std::int32_t error;
    };
    // The one-byte close fits at 1023 and not at 1024; the two-byte close fits at 1022 and not at
    // 1023.
    for (const Case c : {Case{1023, 0xFFFF, 0}, Case{1024, 0xFFFF, SILK_RANGE_ERR_ENC_FULL},
                         Case{1022, 300, 0}, Case{1023, 300, SILK_RANGE_ERR_ENC_FULL}}) {
        SilkRangeCoder enc;
        silk_range_writer_init(&enc);
        enc.position = c.position;
        enc.range = c.range;
        silk_range_writer_finish(&enc);
        EXPECT_EQ(enc.error, c.error) << c.position << " " << c.range;
        // A refused close leaves position where it was; each successful case ends exactly at 1024.
        EXPECT_EQ(enc.position, c.error ? c.position : 1024) << c.position << " " << c.range;
    }
}

TEST(SilkRangeCoder, CarryPropagatesThroughWrittenBytes) {
    // Symbols at the very top of the interval push carries back into the bytes
    // already written; the decoder must still read them back.
    std::mt19937 rng(11);
    // Symbol 1 has the single step at the top of this table; in the other table symbol 0 has the
    // single step at the bottom.
    const std::uint16_t top[] = {0, 65534, 65535};
    const std::uint16_t low[] = {0, 1, 65535};
    std::vector<std::int32_t> syms;
    SilkRangeCoder enc;
    silk_range_writer_init(&enc);
    for (int i = 0; i < 400; ++i) {
        const bool t = rng() % 3 != 0;
        syms.push_back(t ? 1 : static_cast<std::int32_t>(rng() % 2));
        silk_range_write_symbol(&enc, syms.back(), t ? top : low);
    }
    silk_range_writer_finish(&enc);
    ASSERT_EQ(enc.error, 0);
    SilkRangeCoder dec;
    silk_range_reader_init(&dec, enc.buffer, static_cast<std::uint32_t>(enc.position));
    // Replays the writer's draws to learn which table each symbol used.
    rng.seed(11);
    for (int i = 0; i < 400; ++i) {
        const bool t = rng() % 3 != 0;
        // The writer drew a second number for the low table, so one is discarded here to keep the
        // two sequences in step.
        if (!t) rng();
        std::int32_t v = -1;
        silk_range_read_symbol(&v, &dec, t ? top : low, 1);
        ASSERT_EQ(v, syms[i]) << i;
    }
    silk_range_check_padding(&dec);
    EXPECT_EQ(dec.error, 0);
}

}  // namespace
