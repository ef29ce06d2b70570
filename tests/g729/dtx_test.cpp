// Voice activity detection, the music detector, and the DTX choice between
// silence descriptors and untransmitted frames, with the comfort noise the
// encoder runs through its own memories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/g729/codec_harness.h"
#include "tests/support/support.h"

using namespace g729harness;

namespace {

// Speech, then a second of digital silence, then speech again.
const Pcm& speech_with_a_pause()
{
    static const Pcm pcm = [] {
        const Pcm s = testsupport::speech_at(8000, 2.0);
        Pcm out(s.begin(), s.begin() + 8000);
        out.insert(out.end(), 8000, 0);
        out.insert(out.end(), s.begin() + 8000, s.end());
        return out;
    }();
    return pcm;
}

// --- VAD -------------------------------------------------------------------

struct VadInput {
    float r[13] = {};
    float lsf[10] = {};
    float speech[240] = {};
    // A frame of full-band energy `db` dB whose low band lies 2 dB below it.
    explicit VadInput(float db)
    {
        r[0] = 240.0f * std::pow(10.0f, db / 10.0f);
        for (int i = 1; i < 13; ++i)
            r[i] = r[i - 1] * 0.6f;
        for (int i = 0; i < 10; ++i)
            lsf[i] = 0.28f * static_cast<float>(i + 1);
    }
};

TEST(G729Vad, StartPhaseCountsQuietFramesAndAveragesTheOthers)
{
    G729VadState v;
    g729_vad_init(&v);
    const float levels[] = {10, 12, 15, 30, 40, 50};
    std::int32_t n = 0;
    for (float db : levels) {
        VadInput in(db);
        std::int32_t vad = -1;
        float energy = 0.0f;
        float scratch[10];
        g729_vad(0.0f, in.lsf, in.r, in.speech, ++n, 1, 1, &vad, &energy, &v, scratch);
        EXPECT_EQ(vad, db < 21.0f ? 0 : 1) << db;
        EXPECT_NEAR(energy, db, 1e-4);
    }
    EXPECT_EQ(v.quiet_frames, 3);
    EXPECT_NEAR(v.energy_mean, 40.0f, 1e-4);
}

TEST(G729Vad, DecidesAgainstTheBackgroundAfterTheStartPhase)
{
    G729VadState v;
    g729_vad_init(&v);
    float scratch[10];
    std::int32_t vad = -1;
    float energy = 0.0f;
    std::int32_t n = 0;
    // 32 frames at 40 dB make a background of 30 dB.
    for (; n < 32;) {
        VadInput in(40.0f);
        g729_vad(0.0f, in.lsf, in.r, in.speech, ++n, 1, 1, &vad, &energy, &v, scratch);
    }
    EXPECT_NEAR(v.noise_energy_mean, 30.0f, 0.5f);
    struct Case {
        float db;
        std::int32_t previous;
        std::int32_t vad;
    };
    // Far above the background: speech. At it, after silence: background.
    // 3 dB above it right after speech: kept active by the energy rule.
    // Below 21 dB: never speech.
    for (const Case c : {Case{55.0f, 0, 1}, Case{30.0f, 0, 0}, Case{33.0f, 1, 1}, Case{20.0f, 1, 0}}) {
        VadInput in(c.db);
        g729_vad(0.0f, in.lsf, in.r, in.speech, ++n, c.previous, 0, &vad, &energy, &v, scratch);
        EXPECT_EQ(vad, c.vad) << c.db;
    }
}

// At 11.8 kbit/s a loud frame whose energy jumps 5 dB above the background
// stays coded; the other modes leave the VAD's decision.
TEST(G729Vad, MusicDetectorKeepsLoudChangesActiveAt11k8)
{
    for (std::int32_t mode : {0, 3}) {
        Encoder enc(1);
        enc->frames_encoded = 100;
        G729MusicState* m = g729_music_record(enc.state());
        const float r0 = 240.0f * 1.0e6f;  // 10 log10(r0 / 240) = 60 dB
        m->log_energy_mean = 10.0f * std::log10(r0 / 240.0f) - 5.0f;
        const float refl[10] = {};
        std::int32_t vad = 0;
        float scratch[10];
        g729_music_detect(enc.state(), mode, r0, refl, &vad, 60.0f, m, scratch);
        EXPECT_EQ(vad, mode == 3 ? 1 : 0);
    }
}

// --- DTX -------------------------------------------------------------------

TEST(G729Dtx, DescriptorLsfAreKeptApartAndInRange)
{
    float lsf[10];
    for (int i = 0; i < 10; ++i)
        lsf[i] = 0.001f * static_cast<float>(i + 1);
    g729_sid_lsf_limits(lsf);
    EXPECT_FLOAT_EQ(lsf[0], 0.005f);
    EXPECT_FLOAT_EQ(lsf[1], 0.0834f);
    EXPECT_FLOAT_EQ(lsf[2], 0.1618f);
    for (int i = 1; i < 10; ++i)
        EXPECT_GE(lsf[i] - lsf[i - 1], 0.0784f - 1e-6f);

    float top[10] = {2.3f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f, 3.0f, 3.15f, 3.2f};
    g729_sid_lsf_limits(top);
    EXPECT_FLOAT_EQ(top[9], 3.135f);
    EXPECT_FLOAT_EQ(top[8], 3.135f - 0.0392f);
}

// The first inactive frame after speech is a descriptor; the next two never
// are, however the noise changes; from the third a change sends one.
TEST(G729Dtx, DescriptorAfterSpeechThenAtMostEveryThirdFrame)
{
    Encoder enc(1);
    G729DtxState* d = g729_dtx_record(enc.state());
    const float r[11] = {50000.0f, 30000.0f, 10000.0f};
    g729_dtx_update_autocorr(r, 0, d);
    g729_dtx_update_autocorr(r, 0, d);
    float filters[2][11];
    G729SidRecord record;
    g729_encode_sid(enc.state(), &record, 0, enc->excitation + G729_EXC_HISTORY, filters);
    EXPECT_EQ(record.kind, 1);
    EXPECT_EQ(d->sid_energy_count, 1);
    EXPECT_EQ(d->frames_since_sid, 0);
    enc->vad_previous = 0;
    std::int32_t kinds[3];
    for (int i = 0; i < 3; ++i) {
        d->previous_energy = -100.0f;  // the level changed
        g729_encode_sid(enc.state(), &record, 0, enc->excitation + G729_EXC_HISTORY, filters);
        kinds[i] = record.kind;
    }
    EXPECT_EQ(kinds[0], 0);
    EXPECT_EQ(kinds[1], 0);
    EXPECT_EQ(kinds[2], 1);
    EXPECT_EQ(d->sid_energy_count, 2);
    // Unchanged noise sends nothing at all.
    for (int i = 0; i < 6; ++i) {
        g729_encode_sid(enc.state(), &record, 0, enc->excitation + G729_EXC_HISTORY, filters);
        EXPECT_EQ(record.kind, 0) << i;
    }
}

TEST(G729Dtx, SilentNoiseGainStillAdvancesTheTaming)
{
    Encoder enc(1);
    enc->taming_errors[0] = 5000.0f;
    enc->excitation[G729_EXC_HISTORY + 3] = 7.0f;
    g729_dtx_record(enc.state())->sid_target_gain = 0.0f;
    // A descriptor is due (after speech) and sets the target from the
    // quantiser; a later untransmitted frame keeps the zero target.
    float filters[2][11];
    G729SidRecord record;
    enc->vad_previous = 0;
    g729_dtx_record(enc.state())->frames_since_sid = 0;
    g729_encode_sid(enc.state(), &record, 0, enc->excitation + G729_EXC_HISTORY, filters);
    ASSERT_EQ(record.kind, 0);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ(enc->excitation[G729_EXC_HISTORY + i], 0.0f);
    EXPECT_EQ(enc->taming_errors[0], 1.0f);
    EXPECT_EQ(enc->taming_errors[1], 1.0f);
    EXPECT_EQ(enc->taming_errors[2], 5000.0f);
}

// The decoder rebuilds the descriptor's noise filter and gain exactly, and
// noise frames leave the speech predictor as the decoder leaves it, so the
// quantised LSP agree again from the first frame of the next talk spurt.
TEST(G729Dtx, EncoderAndDecoderAgreeThroughANoiseBurst)
{
    for (std::int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        Encoder enc(1);
        Decoder dec;
        int sids = 0, speech_after_noise = 0;
        bool noise_seen = false;
        std::vector<float> memory(enc->lsf_predictor_memory, enc->lsf_predictor_memory + 40);
        const Pcm& pcm = speech_with_a_pause();
        for (std::size_t at = 0; at + 80 <= pcm.size(); at += 80) {
            const Frame f = enc.encode(pcm.data() + at, mode);
            dec.decode(f);
            if (f.type <= G729_FRAME_SID) {
                noise_seen = true;
                EXPECT_EQ(std::vector<float>(enc->lsf_predictor_memory, enc->lsf_predictor_memory + 40), memory);
                if (f.type == G729_FRAME_SID) {
                    ++sids;
                    const G729DtxState* d = g729_dtx_record(enc.state());
                    EXPECT_EQ(std::memcmp(dec->noise_lsp, d->sid_lsp, sizeof d->sid_lsp), 0);
                    EXPECT_EQ(dec->noise_target_gain, d->sid_target_gain);
                }
                continue;
            }
            memory.assign(enc->lsf_predictor_memory, enc->lsf_predictor_memory + 40);
            if (noise_seen && !(mode == 3 && enc->prev_filter_mode == 1)) {
                ++speech_after_noise;
                EXPECT_EQ(std::memcmp(dec->prev_lsp, enc->lsp_previous_quantised, sizeof dec->prev_lsp), 0)
                    << "frame " << at / 80;
            }
        }
        EXPECT_GT(sids, 0);
        EXPECT_GT(speech_after_noise, 50);
    }
}

// The VAD half of the encoder names the type of every frame, as the full
// encoder would, and gives a descriptor's four indices.
TEST(G729Dtx, VadAnalysisWritesTheTypeOfEveryFrame)
{
    Encoder off(0);
    const std::vector<std::uint32_t> before = off.memory();
    std::int16_t sid[4];
    G729FrameType type = -9;
    for (std::int32_t mode : {0, 1, 2, 3}) {
        type = -9;
        ASSERT_EQ(g729_analyse_vad_frame(off.raw(), speech_with_a_pause().data(), sid, mode, &type), CODEC_OK);
        EXPECT_EQ(type, mode == 2 ? G729_FRAME_6K4 : mode == 3 ? G729_FRAME_11K8 : G729_FRAME_8K);
    }
    EXPECT_EQ(off.memory(), before);

    Encoder analysis(1), full(1);
    int descriptors = 0;
    const Pcm& pcm = speech_with_a_pause();
    for (std::size_t at = 0; at + 80 <= pcm.size(); at += 80) {
        type = -9;
        ASSERT_EQ(g729_analyse_vad_frame(analysis.raw(), pcm.data() + at, sid, 0, &type), CODEC_OK);
        ASSERT_EQ(type, full.encode(pcm.data() + at, 0).type) << "frame " << at / 80;
        if (type != G729_FRAME_SID)
            continue;
        ++descriptors;
        EXPECT_TRUE(sid[0] >= 0 && sid[0] <= 1 && sid[1] >= 0 && sid[1] <= 31 && sid[2] >= 0 && sid[2] <= 15 &&
                    sid[3] >= 0 && sid[3] <= 31);
    }
    EXPECT_GT(descriptors, 0);
}

// Talk spurts of a second between seconds of a faint hiss (within 20 of
// zero), 20 s in all.
const Pcm& speech_between_hiss()
{
    static const Pcm pcm = [] {
        const Pcm s = testsupport::speech_at(8000, 10.0);
        std::mt19937 rng(3);
        Pcm out;
        for (std::size_t at = 0; at + 8000 <= s.size(); at += 8000) {
            out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(at),
                       s.begin() + static_cast<std::ptrdiff_t>(at + 8000));
            for (int i = 0; i < 8000; ++i)
                out.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 41) - 20));
        }
        return out;
    }();
    return pcm;
}

// The VAD half runs the full encoder's analysis on every frame, so the
// statistics its decision rests on (at 11.8 kbit/s the pitch gains and lags
// of the music detector) are the full encoder's: both give every frame the
// same type and every descriptor the same indices, in every mode.
TEST(G729Dtx, VadAnalysisGivesTheFullEncodersFrameTypesInEveryMode)
{
    const Pcm& pcm = speech_between_hiss();
    for (std::int32_t mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        Encoder analysis(1), full(1);
        int background = 0;
        for (std::size_t at = 0; at + 80 <= pcm.size(); at += 80) {
            std::int16_t sid[4] = {-1, -1, -1, -1};
            G729FrameType type = -9;
            ASSERT_EQ(g729_analyse_vad_frame(analysis.raw(), pcm.data() + at, sid, mode, &type), CODEC_OK);
            const Frame f = full.encode(pcm.data() + at, mode);
            ASSERT_EQ(type, f.type) << "frame " << at / 80;
            background += type <= G729_FRAME_SID;
            if (type == G729_FRAME_SID) {
                const int bits = f.bytes[0] << 8 | f.bytes[1];
                EXPECT_EQ(sid[0], bits >> 15 & 1);
                EXPECT_EQ(sid[1], bits >> 10 & 31);
                EXPECT_EQ(sid[2], bits >> 6 & 15);
                EXPECT_EQ(sid[3], bits >> 1 & 31);
            }
        }
        EXPECT_GT(background, 500);
    }
}

}  // namespace
