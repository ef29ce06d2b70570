/*
 * Checks how the decoder reads region powers from the bit stream and how those powers are turned
 * into categories within a bit budget. The first tests write an envelope with the codec's own bit
 * writer and code words, then decode it with a fresh decoder state, so writer and reader must
 * agree. The later ones call the scaling, category and rate control functions directly. There the
 * order matters: siren_assign_categories fills the categories and the balance list that
 * siren_apply_rate_control then works from.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

namespace {

// Sized for 28 regions; decode_envelope fills 14, and the entries above stay zero.
struct Envelope {
    std::array<int16_t, 28> power{};
    std::array<int16_t, 28> std_dev{};
    int16_t shift = 0;
    int bits_read = 0;
};

// Writes region 0's field and the difference indices of regions 1.. and
// decodes them again at 14 regions.
Envelope decode_envelope(int field, const std::vector<int>& diffs) {
    std::vector<uint8_t> bytes(80, 0);
    SirenBitWriter w{};
    siren_bit_writer_start(&w, bytes.data(), bytes.data() + bytes.size());
    siren_write_bits(&w, static_cast<uint32_t>(field), 5);
    for (size_t r = 1; r < 14; ++r) {
        // An index d stands for a change of d - 12 from the region before, so the default 12
        // repeats the last power. diffs[0] belongs to region 1, because region 0 has its own 5-bit
        // field.
        const int d = r - 1 < diffs.size() ? diffs[r - 1] : 12;
        const SirenCodeWord code = siren_difference_code_word(static_cast<int>(r), d);
        siren_write_bits(&w, code.bits, code.length);
    }
    siren_flush_bits(&w);

    SirenDecoderState state{};
    siren_decoder_init(&state, 32000, 16000);
    // The reader is given all 80 bytes, 640 bits, so the drop in bits_left is the length of the
    // envelope.
    siren_bit_reader_start(&state.reader, 80, 640);
    Envelope e;
    siren_decode_region_powers(&state, bytes.data(), 14, e.std_dev.data(), e.power.data(), &e.shift);
    e.bits_read = 640 - state.reader.bits_left;
    return e;
}

TEST(SirenEnvelope, RegionZeroFieldAndDifferencesGivePowerIndices) {
    EXPECT_EQ(decode_envelope(0, {}).power[0], -7);
    EXPECT_EQ(decode_envelope(31, {}).power[0], 24);
    const Envelope e = decode_envelope(20, {12, 0, 23, 11});
    // The field gives 20 - 7 = 13. The indices 12, 0, 23 and 11 then add 0, -12, +11 and -1, which
    // gives 13, 1, 12 and 11, and the default keeps 11.
    const int16_t want[] = {13, 13, 1, 12, 11, 11};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(e.power[r], want[r]) << r;
}

TEST(SirenEnvelope, MagnitudeShiftFollowsTheLoudestRegion) {
    // All regions at -15: the deviations sum to 0 and the peak index is 9.
    const Envelope quiet = decode_envelope(0, {4});
    for (int r = 1; r < 14; ++r) ASSERT_EQ(quiet.power[r], -15);
    EXPECT_EQ(quiet.shift, 9);
    // One region at the top of the range forces the shift down to -1.
    const Envelope loud = decode_envelope(31, {});
    EXPECT_EQ(loud.shift, -1);
    // The table is entered at power + 24. Two entries make a factor of two, so shift -1 moves the
    // index down by 2 and halves the deviation.
    EXPECT_EQ(loud.std_dev[0], SIREN_STD_DEV[24 + 24 - 2]);
}

TEST(SirenEnvelope, ExcessBitsCountFiveEighthsAboveOneBitPerCoefficient) {
    const struct {
        int16_t bits, regions, want;
    } cases[] = {{400, 14, 370}, {321, 14, 320}, {320, 14, 320}, {300, 14, 300},
                 {640, 28, 640}, {700, 28, 677}, {960, 14, 720}};
    for (const auto& c : cases) EXPECT_EQ(siren_scale_available_bits(c.bits, c.regions), c.want) << c.bits;
}

TEST(SirenEnvelope, RateControlCoarsensStepByStep) {
    for (int regions : {14, 28}) {
        const int16_t possibilities = regions == 14 ? 16 : 32;
        int16_t power[28];
        for (int r = 0; r < regions; ++r) power[r] = static_cast<int16_t>(12 - r / 2 + (r % 3));
        int16_t base[28], balance[32];
        siren_assign_categories(static_cast<int16_t>(regions == 14 ? 600 : 1200), static_cast<int16_t>(regions),
                                possibilities, power, base, balance);
        // Larger than any sum of expected bits here, so control 0 passes and sets the first real
        // bound.
        int previous_bits = 1 << 30;
        for (int control = 0; control < possibilities; ++control) {
            int16_t category[28];
            // Rate control changes the array in place, so each control value must start from the
            // assigned categories and not from the previous result.
            std::copy(base, base + regions, category);
            siren_apply_rate_control(static_cast<int16_t>(control), category, balance);
            int bits = 0;
            for (int r = 0; r < regions; ++r) {
                ASSERT_GE(category[r], 0);
                ASSERT_LE(category[r], 7);
                bits += SIREN_EXPECTED_BITS[category[r]];
            }
            EXPECT_LE(bits, previous_bits) << "control " << control;
            previous_bits = bits;
            if (control == 0) {
                for (int r = 0; r < regions; ++r) EXPECT_EQ(category[r], base[r]);
            }
        }
    }
}

TEST(SirenEnvelope, DamagedPowersKeepCategoriesInRange) {
    // Indices far outside -15..24 (a damaged frame) must still give
    // categories 0..7 and a balance list of valid regions.
    const int16_t power[14] = {-300, 400, 24, -15, 32767, -32768, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int16_t bits : {int16_t{-500}, int16_t{0}, int16_t{100}, int16_t{640}, int16_t{32000}}) {
        int16_t category[14], balance[16];
        siren_assign_categories(bits, 14, 16, power, category, balance);
        siren_apply_rate_control(15, category, balance);
        for (int r = 0; r < 14; ++r) {
            EXPECT_GE(category[r], 0);
            EXPECT_LE(category[r], 7);
        }
        // With 16 possibilities the controls run from 0 to 15 and control 0 changes nothing, so 15
        // balance entries are enough and the last array slot is not checked.
        for (int j = 0; j < 15; ++j) {
            EXPECT_GE(balance[j], 0);
            EXPECT_LT(balance[j], 14);
        }
    }
}

}  // namespace
