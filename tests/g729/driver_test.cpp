// The "g729" conversion end to end: whole 10-byte frames per group, a 2-byte
// silence descriptor after them, erased frames for packets lost in speech and
// untransmitted ones for packets left out in a pause, other remainders and
// negative counts stepped over.
#include "codec/g729/g729.h"
#include "primitives/float/float_prims.h"
#include "tests/g729/codec_harness.h"
#include "tests/g729/frame_packer.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace testsupport;
using g729harness::Frame;

namespace {

using Pcm = std::vector<std::int16_t>;

Bytes frame_8k(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto r = [&](int bits) { return static_cast<std::uint32_t>(rng() & ((1u << bits) - 1)); };
    g729test::Frame8k f{r(8), r(10), 60 + r(6), r(13), r(4), r(7), r(5), r(13), r(4), r(7)};
    return g729test::pack_8k(f);
}

// The same frames through the decoder directly.
Pcm decode_directly(const std::vector<Frame>& frames)
{
    set_flush_to_zero(1, nullptr);  // as the converter runs
    g729harness::Decoder decoder;
    return decoder.decode_all(frames);
}

Frame speech(const Bytes& bytes)
{
    return {G729_FRAME_8K, bytes};
}
Frame descriptor(const Bytes& bytes)
{
    return {G729_FRAME_SID, bytes};
}
const Frame kErased{G729_FRAME_ERASED, {}};
const Frame kUntransmitted{G729_FRAME_UNTRANSMITTED, {}};

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(G729Driver, DecodesWholeFramesAndConcealsLostPackets)
{
    std::vector<Bytes> f;
    for (std::uint32_t i = 0; i < 6; ++i)
        f.push_back(frame_8k(i + 1));
    Bytes dump;
    append_lost(dump);                            // before any frame: silence
    append_group(dump, join({f[0], f[1]}));       // 20 bytes: two frames
    append_group(dump, join({f[2], {0x12, 0x34, 0x56}}));  // 13 bytes: one frame, 3 skipped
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
    EXPECT_EQ(r.err, "Stepped over 1 of the 5 packets in " + dir.path("in").string() +
                         ": not of a size \"g729\" takes (whole 10-byte frames, or a 2-byte silence descriptor); it "
                         "holds 9 bytes.\nStepped over 3 bytes after the last whole frame in 1 of the 5 packets in " +
                         dir.path("in").string() + ": too few for another frame of \"g729\".\n");
    const Pcm got = read_pcm(dir.path("out"));
    const Pcm want = decode_directly({kErased, speech(f[0]), speech(f[1]), speech(f[2]), speech(f[3]), kErased,
                                      kErased, speech(f[4]), speech(f[5]), kErased, kErased});
    EXPECT_EQ(got, want);
    ASSERT_EQ(got.size(), 11u * 80);
    EXPECT_EQ(Pcm(got.begin(), got.begin() + 80), Pcm(80, 0));

    // A second run appends the same samples again.
    ASSERT_EQ(run_voipconv({"g729", dir.path("in").string(), dir.path("out").string()}).status, 0);
    Pcm twice = got;
    twice.insert(twice.end(), got.begin(), got.end());
    EXPECT_EQ(read_pcm(dir.path("out")), twice);
}

// Packets as a sender with silence suppression makes them: a descriptor alone
// or after speech frames, losses before and after it, remainders of other
// sizes. An empty packet is a lost one.
TEST(G729Driver, DecodesSilenceDescriptorsAndFillsPausesWithComfortNoise)
{
    const Bytes s1 = frame_8k(11), s2 = frame_8k(12), s3 = frame_8k(13);
    const Bytes sid = {0x5A, 0x3C};
    const Bytes lost;
    struct Row {
        const char* name;
        std::vector<Bytes> packets;
        std::vector<Frame> frames;
        // What each line of the warnings at the end says before and after
        // the source's path.
        std::vector<std::pair<std::string, std::string>> warnings = {};
    };
    const Row rows[] = {
        {"a descriptor alone lasts as long as the packet before, and so does a loss after it",
         {join({s1, s2}), sid, lost},
         {speech(s1), speech(s2), descriptor(sid), kUntransmitted, kUntransmitted, kUntransmitted}},
        {"a descriptor before any packet is one frame",
         {sid, lost},
         {descriptor(sid), kUntransmitted}},
        {"a descriptor after speech is one more frame of its packet",
         {join({s1, sid}), lost, join({s2, s3, sid}), lost},
         {speech(s1), descriptor(sid), kUntransmitted, kUntransmitted, speech(s2), speech(s3), descriptor(sid),
          kUntransmitted, kUntransmitted, kUntransmitted}},
        {"a speech frame ends the pause: a loss after it is concealed",
         {sid, lost, join({s1, s2}), lost},
         {descriptor(sid), kUntransmitted, speech(s1), speech(s2), kErased, kErased}},
        {"remainders of other sizes are stepped over",
         {join({s1, {1, 2, 3}}), {4}, join({s2, {5}}), Bytes(13, 6), lost},
         {speech(s1), speech(s2), speech(Bytes(10, 6)), kErased},
         {{"Stepped over 1 of the 4 packets in ",
           ": not of a size \"g729\" takes (whole 10-byte frames, or a 2-byte silence descriptor); it holds 1 byte."},
          {"Stepped over 7 bytes after the last whole frame in 3 of the 4 packets in ",
           ": too few for another frame of \"g729\"."}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Converted c = convert_input("g729", dump_of(row.packets));
        ASSERT_EQ(c.run.status, 0) << c.run.out << c.run.err;
        std::istringstream lines(c.run.err);
        std::string line;
        for (const auto& [before, after] : row.warnings) {
            ASSERT_TRUE(std::getline(lines, line)) << c.run.err;
            EXPECT_TRUE(line.starts_with(before) && line.ends_with(after)) << line;
        }
        EXPECT_FALSE(std::getline(lines, line)) << c.run.err;
        EXPECT_EQ(c.pcm, decode_directly(row.frames));
    }
}

// A call as a phone with silence suppression sends it: recorded speech with
// its pauses through the encoder with VAD on, at 8 kbit/s.
struct VadCall {
    Pcm input;
    // The input as the encoder hears it, through its high-pass: the recordings
    // hum below the band in their pauses, which no G.729 noise carries.
    std::vector<float> heard;
    std::vector<Frame> frames;
    std::size_t descriptors = 0;
    std::size_t untransmitted = 0;
    std::size_t pauses = 0;  // runs of frames without speech
};

const VadCall& vad_call()
{
    static const VadCall call = [] {
        VadCall c;
        c.input = speech_at(8000, 20.0);
        c.input.resize(c.input.size() / G729_FRAME_SAMPLES * G729_FRAME_SAMPLES);
        set_flush_to_zero(1, nullptr);
        g729harness::Encoder encoder(1);
        c.frames = encoder.encode_all(c.input, 0);
        g729harness::Encoder ear(1);
        const float* filtered = ear->speech + G729_SPEECH_SIZE - G729_FRAME_SAMPLES;
        for (std::size_t at = 0; at < c.input.size(); at += G729_FRAME_SAMPLES) {
            g729_preprocess(ear.state(), c.input.data() + at);
            c.heard.insert(c.heard.end(), filtered, filtered + G729_FRAME_SAMPLES);
        }
        bool in_pause = false;
        for (const Frame& f : c.frames) {
            c.descriptors += f.type == G729_FRAME_SID;
            c.untransmitted += f.type == G729_FRAME_UNTRANSMITTED;
            c.pauses += !in_pause && f.type != G729_FRAME_8K;
            in_pause = f.type != G729_FRAME_8K;
        }
        return c;
    }();
    return call;
}

// The dump a capture gives of the call in packets of `per_packet` frames. A
// packet starts at the first frame sent after a pause and ends after
// `per_packet` frame times or at a descriptor, the last frame a packet may
// hold; the rest of its time in a pause is not sent. Frames not sent become
// lost packets of the packet time, a part of one carried to the next stretch
// as timestamps would keep it.
Bytes capture_dump(const std::vector<Frame>& frames, std::size_t per_packet)
{
    Bytes dump;
    std::size_t unsent = 0;
    std::size_t i = 0;
    while (i < frames.size()) {
        if (frames[i].type == G729_FRAME_UNTRANSMITTED) {
            for (; i < frames.size() && frames[i].type == G729_FRAME_UNTRANSMITTED; ++i)
                ++unsent;
            for (; unsent >= per_packet; unsent -= per_packet)
                append_lost(dump);
            continue;
        }
        const std::size_t end = std::min(i + per_packet, frames.size());
        Bytes packet;
        while (i < end && frames[i].type != G729_FRAME_UNTRANSMITTED) {
            packet.insert(packet.end(), frames[i].bytes.begin(), frames[i].bytes.end());
            if (frames[i++].type == G729_FRAME_SID)
                break;
        }
        for (; i < end && frames[i].type == G729_FRAME_UNTRANSMITTED; ++i) {
        }
        append_group(dump, packet);
    }
    return dump;
}

// Level in dB of the samples of the frames that were not sent.
template <typename Sample>
double untransmitted_level(const std::vector<Sample>& pcm, const std::vector<Frame>& frames)
{
    double energy = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < frames.size() && (i + 1) * G729_FRAME_SAMPLES <= pcm.size(); ++i) {
        if (frames[i].type != G729_FRAME_UNTRANSMITTED)
            continue;
        for (std::size_t n = i * G729_FRAME_SAMPLES; n < (i + 1) * G729_FRAME_SAMPLES; ++n)
            energy += static_cast<double>(pcm[n]) * pcm[n];
        count += G729_FRAME_SAMPLES;
    }
    return 10.0 * std::log10(energy / static_cast<double>(count) + 1e-9);
}

TEST(G729Driver, CallWithSilenceSuppressionIn10msPacketsKeepsItsTimeAndItsNoise)
{
    const VadCall& call = vad_call();
    // Real pauses, each opened by a descriptor and mostly not sent at all.
    ASSERT_GE(call.pauses, 20u);
    ASSERT_GE(call.descriptors, 50u);
    ASSERT_GE(call.untransmitted, call.frames.size() / 4);

    const Converted c = convert_input("g729", capture_dump(call.frames, 1));
    ASSERT_EQ(c.run.status, 0) << c.run.out << c.run.err;
    EXPECT_EQ(c.run.err, "");
    ASSERT_EQ(c.pcm.size(), call.input.size());
    EXPECT_EQ(c.pcm, decode_directly(call.frames));
    const double input_db = untransmitted_level(call.heard, call.frames);
    const double output_db = untransmitted_level(c.pcm, call.frames);
    std::printf("10 ms packets: %zu of %zu samples; pauses at %.1f dB in (%.1f before the high-pass), %.1f dB out\n",
                c.pcm.size(), call.input.size(), input_db, untransmitted_level(call.input, call.frames), output_db);
    EXPECT_NEAR(output_db, input_db, 6.0);
}

// A pause not a whole number of packets long gains or loses a frame, and one
// that opens the call cannot know the packet time yet.
TEST(G729Driver, CallWithSilenceSuppressionIn20msPacketsKeepsItsTimeWithinAPacketPerPause)
{
    const VadCall& call = vad_call();
    const Converted c = convert_input("g729", capture_dump(call.frames, 2));
    ASSERT_EQ(c.run.status, 0) << c.run.out << c.run.err;
    EXPECT_EQ(c.run.err, "");
    const auto gap = static_cast<double>(c.pcm.size()) - static_cast<double>(call.input.size());
    std::printf("20 ms packets: %zu of %zu samples, %zu pauses\n", c.pcm.size(), call.input.size(), call.pauses);
    EXPECT_LE(std::abs(gap), static_cast<double>(call.pauses * 2 * G729_FRAME_SAMPLES));
}

}  // namespace
