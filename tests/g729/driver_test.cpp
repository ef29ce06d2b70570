// The "g729" conversion end to end: whole 10-byte frames per group, erased
// frames for lost packets, remainders and negative counts stepped over.
#include "codec/g729/g729.h"
#include "primitives/float/float_prims.h"
#include "tests/support/support.h"
#include "tests/g729/frame_packer.h"

#include <gtest/gtest.h>

#include <random>

using namespace testsupport;

namespace {

using Pcm = std::vector<std::int16_t>;

Bytes frame_8k(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto r = [&](int bits) { return static_cast<std::uint32_t>(rng() & ((1u << bits) - 1)); };
    g729test::Frame8k f{r(8), r(10), 60 + r(6), r(13), r(4), r(7), r(5), r(13), r(4), r(7)};
    return g729test::pack_8k(f);
}

// The same frames through the decoder directly: an empty entry is erased.
Pcm decode_directly(const std::vector<Bytes>& frames)
{
    set_flush_to_zero(1, nullptr);  // as the converter runs
    std::int32_t size = 0;
    g729_decoder_size(G729_VARIANT_PLAIN, &size);
    std::vector<std::uint32_t> state(static_cast<std::size_t>(size) / 4 + 1);
    g729_decoder_init(state.data(), G729_VARIANT_PLAIN);
    Pcm out;
    std::int16_t block[G729_FRAME_SAMPLES];
    const std::uint8_t dummy[G729_MAX_FRAME_BYTES] = {};
    for (const auto& f : frames) {
        g729_decode_frame(state.data(), f.empty() ? dummy : f.data(), f.empty() ? G729_FRAME_ERASED : G729_FRAME_8K,
                          block);
        out.insert(out.end(), block, block + G729_FRAME_SAMPLES);
    }
    return out;
}

TEST(G729Driver, DecodesWholeFramesAndConcealsLostPackets)
{
    std::vector<Bytes> f;
    for (std::uint32_t i = 0; i < 6; ++i)
        f.push_back(frame_8k(i + 1));
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes dump;
    append_lost(dump);                            // before any frame: silence
    append_group(dump, join({f[0], f[1]}));       // 20 bytes: two frames
    append_group(dump, join({f[2], {0x12, 0x34}}));  // 12 bytes: one frame, 2 skipped
    append_group(dump, Bytes(9, 0x55));           // 9 bytes: nothing
    dump.insert(dump.end(), {0xF0, 0xFF});        // a negative count: stepped over
    append_group(dump, f[3]);
    append_lost(dump);                            // concealed
    append_lost(dump);
    append_group(dump, join({f[4], f[5]}));
    append_lost(dump);                            // two frames, as the packet before

    ScratchDir dir;
    write_file(dir.path("in"), dump);
    RunResult r = run_voipconv({"g729", dir.path("in").string(), dir.path("out").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const Pcm got = read_pcm(dir.path("out"));
    const Pcm want = decode_directly({{}, f[0], f[1], f[2], f[3], {}, {}, f[4], f[5], {}, {}});
    EXPECT_EQ(got, want);
    ASSERT_EQ(got.size(), 11u * 80);
    EXPECT_EQ(Pcm(got.begin(), got.begin() + 80), Pcm(80, 0));

    // A second run appends the same samples again.
    ASSERT_EQ(run_voipconv({"g729", dir.path("in").string(), dir.path("out").string()}).status, 0);
    Pcm twice = got;
    twice.insert(twice.end(), got.begin(), got.end());
    EXPECT_EQ(read_pcm(dir.path("out")), twice);
}

}  // namespace
