// AMR-NB payloads in both RTP payload forms, converted by the real binary and
// compared with the library decoding the storage-form frames directly. At 4.75
// and 5.15 kbit/s a bandwidth-efficient payload is as long as an octet-aligned
// one, so only the header bits and the rest of the stream tell the forms apart.
#include "frontend/library_bounds.h"
#include "tests/support/support.h"
#include "tools/encoders/encoders.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

using namespace testsupport;

namespace {

using Pcm = std::vector<std::int16_t>;

constexpr std::size_t kFrameSamples = library_bounds::AMRNB_FRAME_SAMPLES;
constexpr int kHighestMode = 7;
constexpr int kSidType = 8;
constexpr int kNoDataType = 15;

enum class Form { OctetAligned, BandwidthEfficient };

std::string form_name(Form form)
{
    return form == Form::OctetAligned ? "OctetAligned" : "BandwidthEfficient";
}

void PrintTo(Form form, std::ostream* os)
{
    *os << form_name(form);
}

int frame_type(const Bytes& storage)
{
    return (storage[0] >> 3) & 0x0F;
}

// Storage-form frames from the library's encoder, the mode chosen per frame.
std::vector<Bytes> storage_frames(const Pcm& pcm8k, const std::function<int(std::size_t)>& mode_of_frame, bool dtx)
{
    void* enc = Encoder_Interface_init(dtx ? 1 : 0);
    std::vector<Bytes> frames;
    // The encoder filters its input in place, so it gets a copy.
    short frame[kFrameSamples];
    for (std::size_t at = 0; at + kFrameSamples <= pcm8k.size(); at += kFrameSamples) {
        std::copy_n(pcm8k.begin() + static_cast<long>(at), kFrameSamples, frame);
        Bytes out(64);
        const int n =
            Encoder_Interface_Encode(enc, static_cast<Mode>(mode_of_frame(frames.size())), frame, out.data(), 0);
        out.resize(static_cast<std::size_t>(n));
        frames.push_back(out);
    }
    Encoder_Interface_exit(enc);
    return frames;
}

Bytes payload_of(const Bytes& storage, Form form)
{
    return form == Form::OctetAligned ? encoders::amr_octet_aligned(storage)
                                      : encoders::amr_bandwidth_efficient(storage);
}

std::vector<Bytes> payloads_of(const std::vector<Bytes>& frames, Form form)
{
    std::vector<Bytes> payloads;
    for (const Bytes& f : frames)
        payloads.push_back(payload_of(f, form));
    return payloads;
}

// What the library makes of these storage frames, one decoder for all; a
// frame given as nothing stands for 160 zero samples that leave the decoder
// alone. Each call decodes in front of a guard zone that must stay untouched.
Pcm library_decoding(const std::vector<std::optional<Bytes>>& frames)
{
    constexpr std::size_t kGuard = 256;
    constexpr std::int16_t kFill = 0x5AA5;
    void* dec = Decoder_Interface_init();
    Pcm pcm;
    for (const auto& f : frames) {
        if (!f) {
            pcm.insert(pcm.end(), kFrameSamples, 0);
            continue;
        }
        // The library reads as many bytes as the frame type says: give it them all.
        Bytes frame = *f;
        frame.resize(std::max<std::size_t>(frame.size(), 33), 0);
        Pcm out(kFrameSamples + kGuard, kFill);
        Decoder_Interface_Decode(dec, frame.data(), out.data(), 0);
        EXPECT_TRUE(std::all_of(out.begin() + kFrameSamples, out.end(), [](std::int16_t s) { return s == kFill; }))
            << "frame type " << frame_type(frame);
        pcm.insert(pcm.end(), out.begin(), out.begin() + kFrameSamples);
    }
    Decoder_Interface_exit(dec);
    return pcm;
}

Pcm library_decoding(const std::vector<Bytes>& frames)
{
    return library_decoding(std::vector<std::optional<Bytes>>(frames.begin(), frames.end()));
}

// Where two outputs of equal length part, with the loudest sample of the one
// converted and the rms of the difference.
std::string difference(const Pcm& got, const Pcm& want)
{
    std::size_t first = 0;
    while (first < got.size() && got[first] == want[first])
        ++first;
    int peak_got = 0, peak_want = 0;
    double square_sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        peak_got = std::max(peak_got, std::abs(got[i]));
        peak_want = std::max(peak_want, std::abs(want[i]));
        const double d = got[i] - want[i];
        square_sum += d * d;
    }
    const double rms = std::sqrt(square_sum / static_cast<double>(std::max<std::size_t>(1, got.size())));
    std::ostringstream text;
    text << "first difference at sample " << first << "; peak " << peak_got << " against " << peak_want
         << "; rms of the difference " << rms;
    return text.str();
}

void expect_converts_to(const std::vector<Bytes>& payloads, const Pcm& want)
{
    const Converted c = convert_input("amrnb", dump_of(payloads));
    EXPECT_EQ(c.run.status, 0) << c.run.out << c.run.err;
    EXPECT_EQ(c.run.out, "");
    ASSERT_EQ(c.pcm.size(), want.size());
    EXPECT_TRUE(c.pcm == want) << difference(c.pcm, want);
}

const Pcm& speech()
{
    static const Pcm pcm = speech_at(8000, 3);
    return pcm;
}

// Every mode in both forms, with the encoder's discontinuous transmission
// (silence descriptors and frames without data in the pauses) on and off.
struct StreamCase {
    int mode;
    Form form;
    bool dtx;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << "mode " << c.mode << ' ' << form_name(c.form) << (c.dtx ? " with DTX" : "");
}

class AmrnbForms : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AmrnbForms, StreamDecodesAsLibraryDecodesItsFrames)
{
    const auto [mode, form, dtx] = GetParam();
    const auto frames = storage_frames(speech(), [mode = mode](std::size_t) { return mode; }, dtx);
    const auto has_type = [&](int type) {
        return std::any_of(frames.begin(), frames.end(), [type](const Bytes& f) { return frame_type(f) == type; });
    };
    ASSERT_EQ(has_type(kSidType), dtx);
    ASSERT_EQ(has_type(kNoDataType), dtx);
    expect_converts_to(payloads_of(frames, form), library_decoding(frames));
}

std::vector<StreamCase> stream_cases()
{
    std::vector<StreamCase> cases;
    for (int mode = 0; mode <= kHighestMode; ++mode)
        for (Form form : {Form::OctetAligned, Form::BandwidthEfficient})
            for (bool dtx : {false, true})
                cases.push_back({mode, form, dtx});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, AmrnbForms, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) {
                             return "Mode" + std::to_string(info.param.mode) + form_name(info.param.form) +
                                    (info.param.dtx ? "Dtx" : "");
                         });

class AmrnbModeChanges : public ::testing::TestWithParam<Form> {};

// The encoder changes mode every few frames, through every mode and in both
// directions, and each payload asks the far end for some mode (or none).
TEST_P(AmrnbModeChanges, StreamDecodesAsLibraryDecodesItsFrames)
{
    static constexpr int kModes[] = {0, 7, 1, 6, 2, 5, 3, 4, 1, 0};
    const auto frames =
        storage_frames(speech(), [](std::size_t i) { return kModes[(i / 7) % std::size(kModes)]; }, true);
    auto payloads = payloads_of(frames, GetParam());
    static constexpr int kRequests[] = {0, 1, 2, 3, 4, 5, 6, 7, 15};
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const int request = kRequests[i % std::size(kRequests)];
        payloads[i][0] = static_cast<std::uint8_t>((payloads[i][0] & 0x0F) | (request << 4));
    }
    expect_converts_to(payloads, library_decoding(frames));
}

INSTANTIATE_TEST_SUITE_P(BothForms, AmrnbModeChanges,
                         ::testing::Values(Form::OctetAligned, Form::BandwidthEfficient),
                         [](const auto& info) { return form_name(info.param); });

// Payloads damaged in a stream of one form are read in that form: a
// bandwidth-efficient one that is not exactly a frame gives zeros; an
// octet-aligned one is read from its second byte on, zero-filled past its end
// (a single byte gives zeros).
struct Damage {
    const char* name;
    std::function<Bytes(Bytes, Form)> apply;
};

const Damage kDamages[] = {
    {"ShortByOne", [](Bytes p, Form) { return Bytes(p.begin(), p.end() - 1); }},
    {"LongByOne", [](Bytes p, Form) { p.push_back(0x5A); return p; }},
    {"FirstByteOnly", [](Bytes p, Form) { return Bytes{p[0]}; }},
    // The table of contents says another frame follows (F = 1).
    {"FollowedByAnotherFrame", [](Bytes p, Form form) {
         if (form == Form::OctetAligned)
             p[1] |= 0x80;
         else
             p[0] |= 0x08;
         return p;
     }},
};

struct DamageCase {
    int mode;
    Form form;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << "mode " << c.mode << ' ' << form_name(c.form);
}

class AmrnbDamagedPayloads : public ::testing::TestWithParam<DamageCase> {};

TEST_P(AmrnbDamagedPayloads, EachGivesOneFrameReadInTheStreamsForm)
{
    const auto [mode, form] = GetParam();
    const auto frames = storage_frames(speech_at(8000, 1), [mode = mode](std::size_t) { return mode; }, false);
    std::vector<Bytes> payloads;
    std::vector<std::optional<Bytes>> library_frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes payload = payload_of(frames[i], form);
        std::optional<Bytes> frame = frames[i];
        // Every fifth payload damaged, the damages in turn, each more than once.
        if (i % 5 == 2) {
            payload = kDamages[(i / 5) % std::size(kDamages)].apply(payload, form);
            if (form == Form::BandwidthEfficient || payload.size() < 2)
                frame.reset();
            else
                frame = Bytes(payload.begin() + 1, payload.end());
        }
        payloads.push_back(payload);
        library_frames.push_back(frame);
    }
    ASSERT_GE(frames.size(), 5 * 2 * std::size(kDamages));
    expect_converts_to(payloads, library_decoding(library_frames));
}

INSTANTIATE_TEST_SUITE_P(ShortModesAndTheLongest, AmrnbDamagedPayloads,
                         ::testing::Values(DamageCase{0, Form::OctetAligned}, DamageCase{0, Form::BandwidthEfficient},
                                           DamageCase{1, Form::OctetAligned}, DamageCase{1, Form::BandwidthEfficient},
                                           DamageCase{7, Form::OctetAligned}, DamageCase{7, Form::BandwidthEfficient}),
                         [](const auto& info) {
                             return "Mode" + std::to_string(info.param.mode) + form_name(info.param.form);
                         });

}  // namespace
