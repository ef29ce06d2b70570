/*
 * Exercises the decoder from its setup to whole streams. Init fixes the frame geometry in a state
 * record; siren_decode then turns whole frames of bytes into samples and siren_fill_in stands in
 * for lost ones, both moving the same state on. The frame error tests go one level lower: they
 * build frames with chosen contents and call the frame decoder directly, so that coefficients can
 * be compared exactly. The order of calls matters, because what a damaged or lost frame yields
 * depends on the frames before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/g7221/g7221.h"
#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"
#include "tests/support/support.h"
#include "tools/encoders/g7221/frame_writer.h"

namespace {

using sirentest::BuiltFrame;
using sirentest::FrameContent;
using sirentest::FrameLayout;

TEST(SirenDecoderInit, AcceptsOnlyListedRates) {
    // The refused bit rates lie just below the range (15999), between two steps (16400) and above
    // the top (48800). The refused sample rates come with a bit rate that is accepted elsewhere,
    // so only the sample rate can be the cause.
    const struct {
        int bit_rate, sample_rate;
        bool ok;
    } cases[] = {{15999, 16000, false}, {16000, 16000, true},  {16400, 16000, false}, {48000, 32000, true},
                 {48800, 16000, false}, {32000, 8000, false},  {32000, 48000, false}, {24000, 32000, true},
                 {0, 16000, false},     {-32000, 16000, false}};
    for (const auto& c : cases) {
        SirenDecoderState state;
        // A known pattern in each byte makes a write by a refused init visible: an untouched
        // four-byte field reads 0x5A5A5A5A.
        std::memset(&state, 0x5A, sizeof state);
        const SirenDecoderState* got = siren_decoder_init(&state, c.bit_rate, c.sample_rate);
        EXPECT_EQ(got != nullptr, c.ok) << c.bit_rate << " " << c.sample_rate;
        if (!c.ok) {
            // A refused init leaves the record alone.
            EXPECT_EQ(state.bit_rate, 0x5A5A5A5A);
        }
    }
}

TEST(SirenDecoderInit, SetsFrameGeometry) {
    // A frame lasts 20 ms, so 32000 bit/s gives 32000 / 50 = 640 bits, or 80 bytes, at either
    // sample rate. The sample rate alone decides the frame size and the number of regions.
    const struct {
        int bit_rate, sample_rate, frame_size, regions, bits, bytes;
    } cases[] = {{32000, 16000, 320, 14, 640, 80}, {32000, 32000, 640, 28, 640, 80},
                 {16000, 16000, 320, 14, 320, 40}, {48000, 32000, 640, 28, 960, 120}};
    for (const auto& c : cases) {
        SirenDecoderState state;
        // Starts from nonzero bytes, so the zeros checked below must have been written by init.
        std::memset(&state, 0x77, sizeof state);
        ASSERT_EQ(siren_decoder_init(&state, c.bit_rate, c.sample_rate), &state);
        EXPECT_EQ(state.frame_size, c.frame_size);
        EXPECT_EQ(state.number_of_regions, c.regions);
        EXPECT_EQ(state.bits_per_frame, c.bits);
        EXPECT_EQ(state.bytes_per_frame, c.bytes);
        EXPECT_EQ(state.old_mag_shift, 0);
        EXPECT_TRUE(std::all_of(state.old_coefs, state.old_coefs + 640, [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(state.old_samples, state.old_samples + 320, [](int16_t v) { return v == 0; }));
        // The noise generator adds up its own earlier words; started from zeros it would give
        // zeros for ever.
        for (int16_t w : state.noise) EXPECT_EQ(w, 1);
    }
}

TEST(SirenDecoderInit, ReleaseFreesOnlyRecordsInitAllocated) {
    // A null record asks init to allocate one, which the caller then has to release.
    SirenDecoderState* own = siren_decoder_init(nullptr, 32000, 32000);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->frame_size, 640);
    EXPECT_EQ(siren_decoder_release(own), 0);

    SirenDecoderState local;
    ASSERT_EQ(siren_decoder_init(&local, 32000, 16000), &local);
    // A record owned by the caller is refused with -1 and keeps its contents, while releasing null
    // counts as success.
    EXPECT_EQ(siren_decoder_release(&local), -1);
    EXPECT_EQ(local.frame_size, 320);
    EXPECT_EQ(siren_decoder_release(nullptr), 0);
}

TEST(SirenDecoderInit, SetBitRateChangesFrameLengthOnly) {
    SirenDecoderState state;
    siren_decoder_init(&state, 32000, 32000);
    // A refused rate must leave the old frame length in force.
    EXPECT_EQ(siren_set_bit_rate(&state, 16400), -1);
    EXPECT_EQ(state.bits_per_frame, 640);
    EXPECT_EQ(siren_set_bit_rate(&state, 24000), 0);
    // 24000 / 50 is 480 bits, or 60 bytes.
    EXPECT_EQ(state.bytes_per_frame, 60);
    EXPECT_EQ(state.frame_size, 640);
}

class SirenDecode : public ::testing::Test {
protected:
    // Random bytes: mostly damaged frames, which is all these tests need.
    std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
        return v;
    }
};

TEST_F(SirenDecode, DecodesWholeFramesOnlyAndNeverWritesPastThem) {
    // At 32000 bit/s a frame has 80 bytes. So 100 bytes hold one frame with 20 left over, 239 hold
    // two, and 79 or a negative length hold none.
    const struct {
        int sample_rate, len, samples;
    } cases[] = {{16000, 0, 0},   {16000, 160, 640}, {32000, 160, 1280}, {16000, 80, 320},
                 {16000, 100, 320}, {16000, 79, 0},  {32000, 239, 1280}, {16000, -5, 0}};
    const std::vector<uint8_t> data = random_bytes(240, 3);
    for (const auto& c : cases) {
        SirenDecoderState state;
        siren_decoder_init(&state, 32000, c.sample_rate);
        const SirenDecoderState before = state;
        // The 64 extra words keep their pattern unless the decoder writes past the samples it
        // reports.
        std::vector<int16_t> out(static_cast<size_t>(c.samples) + 64, 0x1234);
        const int got = siren_decode(&state, out.data(), data.data(), c.len);
        EXPECT_EQ(got, c.samples) << c.len;
        EXPECT_TRUE(std::all_of(out.begin() + c.samples, out.end(), [](int16_t v) { return v == 0x1234; }));
        // Without a whole frame the call must leave the state as it was, so that a later frame
        // decodes as if the call had not been made.
        if (c.samples == 0) {
            EXPECT_EQ(std::memcmp(&before, &state, sizeof state), 0);
        }
    }
}

TEST_F(SirenDecode, SpanFormStopsAtTheOutputsEnd) {
    SirenDecoderState state;
    siren_decoder_init(&state, 32000, 16000);
    const std::vector<uint8_t> data = random_bytes(400, 4);  // five frames
    std::vector<int16_t> out(2 * 320 + 100, 0x4321);
    // The input has five frames, but the output has room for two and 50 samples more. The third
    // would not fit whole, so it is not started.
    EXPECT_EQ(siren_decode(&state, std::span<int16_t>(out.data(), 2 * 320 + 50), std::span<const uint8_t>(data)),
              640);
    EXPECT_TRUE(std::all_of(out.begin() + 640, out.end(), [](int16_t v) { return v == 0x4321; }));
}

// Both sample rates, each with the lowest, a middle and the highest bit rate.
struct LossCase {
    int sample_rate, bit_rate;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it the failure text would show raw bytes.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.sample_rate << " Hz, " << c.bit_rate << " bit/s"; }

class SirenLoss : public ::testing::TestWithParam<LossCase> {
protected:
    SirenDecoderState state{};
    std::vector<uint8_t> none;
    std::vector<int16_t> out;

    void SetUp() override {
        ASSERT_NE(siren_decoder_init(&state, GetParam().bit_rate, GetParam().sample_rate), nullptr);
        // One frame's length of zero bytes: the fill-in takes a byte count, from which the number
        // of lost frames follows.
        none.assign(static_cast<size_t>(state.bytes_per_frame), 0);
        // 640 samples hold a frame at either rate. The nonzero pattern keeps silence from passing
        // unless it was really written.
        out.assign(640, 0x1111);
    }

    int fill_in() { return siren_fill_in(&state, out.data(), none.data(), static_cast<int>(none.size())); }

    // Looks at one frame only; at 16000 Hz the second half of the buffer is not part of the
    // output.
    bool silent() const {
        return std::all_of(out.begin(), out.begin() + state.frame_size, [](int16_t v) { return v == 0; });
    }
};

TEST_P(SirenLoss, FillInBeforeAnyFrameIsExactSilence) {
    // A length of zero covers no frame, so nothing is returned and nothing written.
    EXPECT_EQ(siren_fill_in(&state, out.data(), none.data(), 0), 0);
    EXPECT_EQ(out[0], 0x1111);
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(fill_in(), state.frame_size);
        EXPECT_TRUE(silent()) << "frame " << f;
    }
}

TEST_P(SirenLoss, FillInAfterTheRepeatAndItsTailIsExactSilence) {
    const int rate = GetParam().sample_rate;
    const int step = rate / 50;
    sirentest::ToyEncoder encoder(FrameLayout{GetParam().bit_rate, rate});
    const std::vector<int16_t> speech = testsupport::speech_at(rate, 1.0);
    for (int f = 0; f < 5; ++f) {
        // Starting half a second in, the five steps of 20 ms end at 0.6 s, inside the one second
        // of speech.
        const std::vector<uint8_t> frame = encoder.encode(&speech[static_cast<size_t>(rate / 2 + f * step)]);
        ASSERT_EQ(siren_decode(&state, out.data(), frame.data(), static_cast<int>(frame.size())), state.frame_size);
    }
    // The repeated frame, then the overlap of its second half.
    ASSERT_EQ(fill_in(), state.frame_size);
    EXPECT_FALSE(silent());
    // Nothing is asserted about this frame's sound: its own coefficients are zero, but the half
    // kept from the repeat is still added in. That leaves zeros for the next overlap, so exact
    // silence can be asked for only from the following call on.
    ASSERT_EQ(fill_in(), state.frame_size);
    for (int f = 0; f < 4; ++f) {
        ASSERT_EQ(fill_in(), state.frame_size);
        EXPECT_TRUE(silent()) << "frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SirenLoss,
                         ::testing::Values(LossCase{16000, 16000}, LossCase{16000, 32000}, LossCase{16000, 48000},
                                           LossCase{32000, 16000}, LossCase{32000, 32000}, LossCase{32000, 48000}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the text PrintTo gives, with its spaces and slash, could
                             // not serve here.
                             return std::to_string(info.param.sample_rate) + "Hz" +
                                    std::to_string(info.param.bit_rate) + "bps";
                         });

// Decodes one built frame through the frame decoder and returns its
// coefficients and magnitude shift.
struct Decoded {
    // Sized for the larger frame and zeroed, so the part a 320-sample frame leaves unwritten
    // compares equal between two results.
    std::array<int16_t, 640> coefs{};
    int16_t shift = 0;
};

// Passes the state's own stored coefficients and shift, so the memory used for repetition carries
// over from call to call. A nonzero flag declares the frame bad from outside, which lets a caller
// pass no bytes.
Decoded decode_frame(SirenDecoderState& state, const std::vector<uint8_t>& bytes, int16_t flag = 0) {
    Decoded d;
    // The reader has to be started again for each frame, since it keeps the position of the last
    // one.
    siren_bit_reader_start(&state.reader, static_cast<uint32_t>(bytes.size()),
                           static_cast<int16_t>(state.bits_per_frame));
    siren_decode_frame(&state, bytes.data(), static_cast<int16_t>(state.number_of_regions), d.coefs.data(),
                       &d.shift, &state.old_mag_shift, state.old_coefs, flag);
    return d;
}

FrameContent sound_content(int regions, unsigned seed) {
    std::mt19937 rng(seed);
    FrameContent c;
    c.power_index[0] = 10;
    for (int r = 1; r < regions; ++r) {
        // A walk from 10 in steps of -2 to 2, held within -15 to 24. No index can then pass 24,
        // the bound above which a frame counts as damaged.
        c.power_index[r] = static_cast<int16_t>(std::clamp<int>(c.power_index[r - 1] + int(rng() % 5) - 2, -15, 24));
    }
    for (size_t i = 0; i < 640; ++i) {
        // About one coefficient in four is 1 and the rest are 0, which keeps the frame's demand
        // for bits modest.
        c.magnitude[i] = static_cast<int16_t>(rng() % 4 == 0 ? 1 : 0);
        c.negative[i] = static_cast<int8_t>(rng() & 1);
    }
    return c;
}

TEST(SirenFrameErrors, FillBitsAndDamageDecideRepetition) {
    for (int rate : {16000, 32000}) {
        SCOPED_TRACE(rate);
        const FrameLayout layout{32000, rate};
        SirenDecoderState state;
        siren_decoder_init(&state, 32000, rate);

        // The finest categorisation that leaves fill bits.
        FrameContent content = sound_content(layout.regions(), 11);
        BuiltFrame good;
        // Goes up from control 0 and stops at the first value whose frame fits with at least one
        // bit over. If none does, the last frame built stays in place and the two assertions below
        // report it.
        for (content.control = 0; content.control < layout.possibilities() - 1; ++content.control) {
            good = sirentest::build_frame(layout, content);
            if (good.fits && good.bits_used < layout.bits()) break;
        }
        ASSERT_TRUE(good.fits);
        ASSERT_LT(good.bits_used, layout.bits());  // there are fill bits to test
        const Decoded first = decode_frame(state, good.bytes);
        EXPECT_TRUE(std::any_of(first.coefs.begin(), first.coefs.end(), [](int16_t v) { return v != 0; }));

        // Fill bits of 0: the previous good frame comes back once...
        FrameContent zero_fill = sound_content(layout.regions(), 12);
        // Same control value but different contents, so getting the first frame's coefficients
        // back proves a repeat and not a decode.
        zero_fill.control = content.control;
        zero_fill.fill_ones = false;
        const Decoded repeated = decode_frame(state, sirentest::build_frame(layout, zero_fill).bytes);
        EXPECT_EQ(repeated.coefs, first.coefs);
        EXPECT_EQ(repeated.shift, first.shift);
        // ...and a second bad frame in a row gives zeros with shift 0.
        const Decoded cleared = decode_frame(state, {}, 1);
        EXPECT_TRUE(std::all_of(cleared.coefs.begin(), cleared.coefs.end(), [](int16_t v) { return v == 0; }));
        EXPECT_EQ(cleared.shift, 0);

        // A power index above 24 marks the frame damaged. (Noise fill moves
        // on, so each good frame is compared with its own decoding.)
        Decoded last = decode_frame(state, good.bytes);
        FrameContent loud = content;
        loud.power_index[0] = 24;
        // The region before sits at 24, the highest level still accepted, so this one alone breaks
        // the bound.
        loud.power_index[1] = 30;
        for (int r = 2; r < layout.regions(); ++r) loud.power_index[r] = 20;
        EXPECT_EQ(decode_frame(state, sirentest::build_frame(layout, loud).bytes).coefs, last.coefs);

        // Running out of bits is a fault below the coarsest control value only.
        FrameContent heavy = content;
        // Large magnitudes at a high power in each region need more bits than the frame has, even
        // at the coarsest control value; both cases are asserted below.
        for (int16_t& m : heavy.magnitude) m = 13;
        for (int r = 0; r < layout.regions(); ++r) heavy.power_index[r] = 20;
        heavy.control = 0;
        last = decode_frame(state, good.bytes);
        const BuiltFrame short_frame = sirentest::build_frame(layout, heavy);
        ASSERT_FALSE(short_frame.fits);
        EXPECT_EQ(decode_frame(state, short_frame.bytes).coefs, last.coefs);
        // With the last control value there is nothing coarser to choose, so the same shortage
        // must be accepted.
        heavy.control = layout.possibilities() - 1;
        last = decode_frame(state, good.bytes);
        const BuiltFrame coarsest = sirentest::build_frame(layout, heavy);
        ASSERT_FALSE(coarsest.fits);
        const Decoded accepted = decode_frame(state, coarsest.bytes);
        EXPECT_NE(accepted.coefs, last.coefs);
        // An accepted frame becomes the stored one, which tells it apart from a repeat, after
        // which the memory holds zeros.
        EXPECT_EQ(std::memcmp(state.old_coefs, accepted.coefs.data(), sizeof state.old_coefs), 0);
    }
}

TEST(SirenFrameErrors, FrameEndingOnItsLastBitIsAcceptedWithoutFill) {
    for (int rate : {16000, 32000}) {
        SCOPED_TRACE(rate);
        const FrameLayout layout{32000, rate};
        // Search random contents for one whose vectors end on the frame's last bit.
        std::mt19937 rng(static_cast<unsigned>(rate));
        BuiltFrame exact;
        bool found = false;
        for (int attempt = 0; attempt < 3000 && !found; ++attempt) {
            FrameContent c = sound_content(layout.regions(), rng());
            for (size_t i = 0; i < 640; ++i) {
                // The share of nonzero coefficients grows from 0 to 59 percent and starts again
                // every 60 attempts. Varying the density varies the bits used, which makes an
                // exact hit likely within the limit.
                c.magnitude[i] = static_cast<int16_t>(static_cast<int>(rng() % 100) < attempt % 60 ? 1 + rng() % 3 : 0);
            }
            // Any bit left over would be 0 and mark the frame damaged, so a decoder that miscounts
            // the end by one bit would repeat the previous frame.
            c.fill_ones = false;
            // The last control value is left out because running out of bits is no fault there,
            // and the test would prove less.
            for (c.control = 0; c.control < layout.possibilities() - 1; ++c.control) {
                exact = sirentest::build_frame(layout, c);
                if (exact.fits) break;
            }
            // Both conditions are needed: a search that found no fitting frame leaves the last,
            // overlong one in exact.
            found = exact.fits && exact.bits_used == layout.bits();
        }
        ASSERT_TRUE(found);
        SirenDecoderState state;
        siren_decoder_init(&state, 32000, rate);
        // Gives the memory known nonzero contents, so that a wrong repeat of them can be
        // recognised.
        const Decoded previous = decode_frame(state, sirentest::build_frame(layout, sound_content(layout.regions(), 1)).bytes);
        const Decoded d = decode_frame(state, exact.bytes);
        EXPECT_NE(d.coefs, previous.coefs);
        EXPECT_EQ(std::memcmp(state.old_coefs, d.coefs.data(), sizeof state.old_coefs), 0);
    }
}

TEST(SirenFrameErrors, FirstFrameDamagedGivesZeros) {
    SirenDecoderState state;
    siren_decoder_init(&state, 32000, 16000);
    FrameContent bad = sound_content(14, 5);
    bad.fill_ones = false;
    const Decoded d = decode_frame(state, sirentest::build_frame(FrameLayout{32000, 16000}, bad).bytes);
    // Init left the stored coefficients at zero, so the repeat itself is silent.
    EXPECT_TRUE(std::all_of(d.coefs.begin(), d.coefs.end(), [](int16_t v) { return v == 0; }));
}

TEST(SirenVectors, NoiseFillFollowsCategoryAndDeviation) {
    // Splitting index 0 of category 6 gives no sign bits.
    int16_t digits[5];
    // The return value counts the nonzero digits, as each of them needs a sign bit. Category 6
    // splits in base 2, so 31 is 11111 and gives five.
    EXPECT_EQ(siren_split_vector_index(0, digits, 6), 0);
    EXPECT_EQ(siren_split_vector_index(31, digits, 6), 5);
    // Category 3 splits into four digits in base 5: 127 is 1 * 125 + 0 * 25 + 0 * 5 + 2, so two
    // digits are nonzero.
    EXPECT_EQ(siren_split_vector_index(125 + 2, digits, 3), 2);
    EXPECT_EQ(digits[0], 1);
    EXPECT_EQ(digits[3], 2);

    // The generator: sums of taps, negative sums moved up by one.
    int16_t noise[4] = {1, 1, 1, 1};
    EXPECT_EQ(siren_next_random(noise), 2);
    // The word just made takes part at once: 2 + 1 is 3.
    EXPECT_EQ(siren_next_random(noise), 3);
    int16_t wrap[4] = {32767, 0, 0, 32767};
    // 32767 + 32767 is 65534, which is -2 in 16 bits.
    EXPECT_EQ(siren_next_random(wrap), -1);  // -2 + 1

    // Category 7 regions are all noise at mult(deviation, 23170); a zero
    // deviation gives zeros.
    SirenDecoderState state;
    siren_decoder_init(&state, 32000, 16000);
    siren_bit_reader_start(&state.reader, 80, 640);
    int16_t std_dev[14];
    int16_t category[14];
    for (int r = 0; r < 14; ++r) {
        // A region spans 20 coefficients, so region 0 covers the zeros checked first and the other
        // thirteen cover 20 to 279.
        std_dev[r] = r == 0 ? 0 : 1000;
        category[r] = 7;
    }
    int16_t coefs[640] = {};
    const uint8_t frame[80] = {};
    siren_decode_mlt_vectors(&state, frame, 14, std_dev, category, coefs);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(coefs[i], 0);
    // 1000 * 23170 / 32768 is 707.09, cut to 707. The generator decides the signs, so only the
    // size is compared.
    for (int i = 20; i < 280; ++i) ASSERT_EQ(std::abs(coefs[i]), 707) << i;  // mult(1000, 23170)
    EXPECT_EQ(state.reader.bits_left, 640);                                  // nothing read
}

TEST(SirenDecodeStreams, RandomAndTruncatedFramesNeverEscapeTheBuffers) {
    std::mt19937 rng(2024);
    for (int sample_rate : {16000, 32000}) {
        // Steps of 4000 give nine rates from 16000 to 48000.
        for (int bit_rate = 16000; bit_rate <= 48000; bit_rate += 800 * 5) {
            SirenDecoderState state;
            ASSERT_NE(siren_decoder_init(&state, bit_rate, sample_rate), nullptr);
            // 50 frames a second of 8-bit bytes make the divisor 400.
            const int bytes = bit_rate / 400;
            for (int round = 0; round < 60; ++round) {
                // Exactly sized heap blocks so the sanitizer sees any stray access.
                const int frames = 1 + static_cast<int>(rng() % 3);
                // One draw per statement: operand order is unspecified.
                const int shorten = static_cast<int>(rng() % 2);
                // Half the rounds lose up to bytes - 1 bytes, so the last frame may be cut short
                // but at least one byte is left.
                const int len = frames * bytes - shorten * static_cast<int>(rng() % bytes);
                std::vector<uint8_t> data(static_cast<size_t>(std::max(len, 1)));
                const int style = round % 4;
                for (uint8_t& b : data) {
                    // The styles are random bytes, all ones, all zeros, and random bytes with
                    // their upper four bits set.
                    b = style == 0 ? static_cast<uint8_t>(rng()) : style == 1 ? 0xFF : style == 2 ? 0x00 : static_cast<uint8_t>(rng() | 0xF0);
                }
                const int whole = len / bytes;
                // A single shortened frame gives no output, but the buffer still holds one frame
                // so that its size is never zero.
                std::vector<int16_t> out(static_cast<size_t>(std::max(whole, 1) * state.frame_size));
                const int got = siren_decode(&state, out.data(), data.data(), len);
                ASSERT_EQ(got, whole * state.frame_size);
                // Now and then a loss falls between decodes, so later rounds also start from the
                // state a fill-in leaves.
                if (rng() % 5 == 0) siren_fill_in(&state, out.data(), data.data(), len);
            }
        }
    }
}

// Compares got[i] with ref[i - delay]. The range must start at delay or later, or the unsigned
// index would wrap.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t delay, size_t from,
              size_t to) {
    double sig = 0, err = 0;
    for (size_t i = from; i < to; ++i) {
        const double r = ref[i - delay];
        sig += r * r;
        err += (got[i] - r) * (got[i] - r);
    }
    // The floor of 1.0 keeps a perfect match from dividing by zero.
    return 10 * std::log10(sig / std::max(err, 1.0));
}

TEST(SirenDecodeStreams, EncodedSpeechDecodesCloseToTheInputDeterministically) {
    for (int rate : {16000, 32000}) {
        SCOPED_TRACE(rate);
        const int frame = rate == 16000 ? 320 : 640;
        std::vector<int16_t> speech = testsupport::speech_at(rate, 2.0);
        // Cut to whole frames, so the encoder's last call has a full frame to read and the decoded
        // length equals the input's.
        speech.resize(speech.size() / static_cast<size_t>(frame) * static_cast<size_t>(frame));
        sirentest::ToyEncoder encoder(FrameLayout{32000, rate});
        std::vector<uint8_t> stream;
        for (size_t i = 0; i < speech.size(); i += static_cast<size_t>(frame)) {
            const std::vector<uint8_t> f = encoder.encode(&speech[i]);
            ASSERT_EQ(f.size(), 80u);
            stream.insert(stream.end(), f.begin(), f.end());
        }
        std::vector<int16_t> a(speech.size()), b(speech.size());
        // Two separately set up states get the same stream, so output that depended on
        // uninitialised memory could show as a difference.
        SirenDecoderState s1, s2;
        siren_decoder_init(&s1, 32000, rate);
        siren_decoder_init(&s2, 32000, rate);
        ASSERT_EQ(siren_decode(&s1, a.data(), stream.data(), static_cast<int>(stream.size())),
                  static_cast<int>(speech.size()));
        siren_decode(&s2, b.data(), stream.data(), static_cast<int>(stream.size()));
        EXPECT_EQ(a, b);
        // The decoder's output lags the input by one frame.
        const double snr = snr_db(speech, a, static_cast<size_t>(frame), static_cast<size_t>(frame), speech.size());
        EXPECT_GT(snr, 12.0);
    }
}

}  // namespace
