// The "ilbc" conversion end to end: raw 50-byte frames, truncating conversion,
// a short last frame skipped.
#include "frontend/drivers.h"
#include "tests/support/support.h"
#include "tools/encoders/ilbc/mini_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testsupport;

namespace {

// Checks the float to 16-bit conversion on its own, then uses it with a direct decode as the
// reference for the command-line conversion, so both paths must agree sample for sample.
TEST(IlbcDriver, ConvertsFloatSamplesByTruncationWithinRange)
{
    // Fractions are dropped towards zero, and values out of range saturate. Casting NaN or an
    // out-of-range float to an integer is undefined in C++, so those inputs must be settled before
    // the cast.
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {40000.0f, 32767}, {32767.9f, 32767}, {32768.0f, 32767}, {-1.9f, -1},      {1.9f, 1},
        {-32768.9f, -32768}, {-32769.0f, -32768}, {-1e9f, -32768}, {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), -32768},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ilbc_sample_to_int16(c.in), c.out) << c.in;
}

TEST(IlbcDriver, DecodesWholeFramesAndSkipsShortLastFrame)
{
    const auto pcm = speech_at(8000, 1.0);
    const std::vector<float> speech(pcm.begin(), pcm.end());
    std::vector<std::uint8_t> stream = mini_encode_signal(speech, 30);
    ASSERT_EQ(stream.size() % 50, 0u);
    const std::vector<float> decoded = decode_signal(stream, 30, 0);

    Bytes input(stream.begin(), stream.end());
    // 20 of a frame's 50 bytes; had they been decoded, the output would be longer than the
    // reference and the size check would fail.
    input.insert(input.end(), stream.begin(), stream.begin() + 20);  // a partial frame
    ScratchDir dir;
    write_file(dir.path("in"), input);
    RunResult r = run_voipconv({"ilbc", dir.path("in").string(), dir.path("out").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto got = read_pcm(dir.path("out"));
    ASSERT_EQ(got.size(), decoded.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], ilbc_sample_to_int16(decoded[i])) << i;
}

}  // namespace
