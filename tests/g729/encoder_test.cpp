// The frame encoder: its checks, state and layer slot, the frame layouts it
// writes, and the worked examples of its analysis steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "tests/g729/codec_harness.h"
#include "tests/support/support.h"

using namespace g729harness;

namespace {

const Pcm& speech()
{
    static const Pcm pcm = testsupport::speech_at(8000, 1.0);
    return pcm;
}

// --- Interface ---------------------------------------------------------------

TEST(G729Encoder, SizeAndInitCheckTheirArguments)
{
    std::int32_t size = 0;
    EXPECT_EQ(g729_encoder_size(G729_VARIANT_I, &size), CODEC_OK);
    EXPECT_EQ(size, 6252);
    size = 0;
    EXPECT_EQ(g729_encoder_size(5, &size), CODEC_ERR_INVALID);
    EXPECT_EQ(g729_encoder_size(-1, &size), CODEC_ERR_INVALID);
    EXPECT_EQ(size, 0);
    std::vector<std::uint32_t> memory(G729_ENCODER_SIZE / 4, 0);
    EXPECT_EQ(g729_encoder_init(nullptr, G729_VARIANT_PLAIN, 0), CODEC_ERR_NULL);
    EXPECT_EQ(g729_encoder_init(memory.data(), 5, 0), CODEC_ERR_INVALID);
    EXPECT_EQ(memory[0], 0u);

    std::int32_t vad = 0, dtx = 0, music = 0;
    g729_vad_state_size(&vad);
    g729_dtx_state_size(&dtx);
    g729_music_state_size(&music);
    EXPECT_EQ(vad, 160);
    EXPECT_EQ(dtx, 340);
    EXPECT_EQ(music, 340);
    std::int32_t iir = 0;
    iir_state_size_f32(2, &iir);
    EXPECT_EQ(iir, G729_ENCODER_TAIL_IIR);
}

// Init writes every byte, whatever the memory held, the VAD flag or the
// variant: enabling VAD later or using a variant-A state in another mode
// reads only what init wrote.
TEST(G729Encoder, InitWritesEveryByteForEveryFlagAndVariant)
{
    for (G729Variant variant : {G729_VARIANT_PLAIN, G729_VARIANT_A}) {
        std::vector<std::uint32_t> a(G729_ENCODER_SIZE / 4, 0xAAAAAAAAu);
        std::vector<std::uint32_t> b(G729_ENCODER_SIZE / 4, 0x55555555u);
        ASSERT_EQ(g729_encoder_init(a.data(), variant, 0), CODEC_OK);
        ASSERT_EQ(g729_encoder_init(b.data(), variant, 0), CODEC_OK);
        EXPECT_EQ(a, b) << "variant " << variant;
        ASSERT_EQ(g729_set_vad(a.data(), 1), CODEC_OK);
        ASSERT_EQ(g729_set_vad(b.data(), 1), CODEC_OK);
        for (std::int32_t mode : {1, 0, 3, 2}) {
            std::uint8_t fa[G729_MAX_FRAME_BYTES] = {}, fb[G729_MAX_FRAME_BYTES] = {};
            G729FrameType ta = -9, tb = -9;
            const std::int16_t* pcm = speech().data() + 80 * mode;
            ASSERT_EQ(g729_encode_frame(a.data(), pcm, fa, mode, &ta), CODEC_OK);
            ASSERT_EQ(g729_encode_frame(b.data(), pcm, fb, mode, &tb), CODEC_OK);
            EXPECT_EQ(ta, tb);
            EXPECT_EQ(0, std::memcmp(fa, fb, sizeof fa));
        }
        EXPECT_EQ(a, b) << "variant " << variant;
    }
}

TEST(G729Encoder, InitialValues)
{
    Encoder enc(1);
    const G729EncoderState* s = enc.state();
    EXPECT_EQ(s->size, 6252);
    EXPECT_EQ(s->magic, G729_ENCODER_MAGIC);
    EXPECT_EQ(s->vad, 1);
    EXPECT_EQ(s->vad_previous, 1);
    EXPECT_EQ(s->vad_before_previous, 1);
    EXPECT_EQ(s->seed, 11111);
    EXPECT_EQ(s->stationarity, 10000);
    EXPECT_FLOAT_EQ(s->blend_factor, 1.1f);
    EXPECT_EQ(s->search_budget, 30);
    EXPECT_EQ(s->lag_history[4], 20);
    EXPECT_FLOAT_EQ(s->taming_errors[3], 1.0f);
    EXPECT_FLOAT_EQ(s->energy_history[0], -14.0f);
    EXPECT_FLOAT_EQ(s->lsf_predictor_memory[39], 2.855993f);
    EXPECT_FLOAT_EQ(s->lsp_previous_quantised[0], 0.9595f);
    // The tail records follow the fixed part in their order.
    EXPECT_EQ(s->vad_offset, 5176 + 112);
    EXPECT_EQ(s->dtx_offset, 5176 + 112 + 160);
    EXPECT_EQ(s->music_offset, 5176 + 112 + 160 + 340);
    EXPECT_EQ(s->window_offset, 5176 + 112 + 160 + 340 + 340);
    EXPECT_EQ(s->window_offset + 124, 6252);
    EXPECT_EQ(enc.memory().size() * 4, 6252u);
}

// Every rejected call leaves the state as it was; the checks come in their
// order (pointers, then the mode before the state is looked at).
TEST(G729Encoder, RejectedCallsChangeNothing)
{
    Encoder enc;
    const std::vector<std::uint32_t> before = enc.memory();
    const std::int16_t* pcm = speech().data();
    std::uint8_t out[G729_MAX_FRAME_BYTES];
    G729FrameType type = -9;
    struct Case {
        void* state;
        const std::int16_t* pcm;
        std::uint8_t* out;
        std::int32_t mode;
        G729FrameType* type;
        CodecResult expect;
    };
    const Case cases[] = {
        {enc.raw(), nullptr, out, 4, &type, CODEC_ERR_NULL},  // a null pcm before the bad mode
        {enc.raw(), pcm, nullptr, 0, &type, CODEC_ERR_NULL},
        {enc.raw(), pcm, out, 0, nullptr, CODEC_ERR_NULL},
        {enc.raw(), pcm, out, 4, &type, CODEC_ERR_INVALID},
        {enc.raw(), pcm, out, -1, &type, CODEC_ERR_INVALID},
        {nullptr, pcm, out, 4, &type, CODEC_ERR_INVALID},  // the mode is checked first
        {nullptr, pcm, out, 0, &type, CODEC_ERR_NULL},     // a null state no longer crashes
    };
    for (const Case& c : cases)
        EXPECT_EQ(g729_encode_frame(c.state, c.pcm, c.out, c.mode, c.type), c.expect) << c.mode;
    // The VAD half tests the state pointer with the others.
    std::int16_t sid[4];
    EXPECT_EQ(g729_analyse_vad_frame(nullptr, pcm, sid, 4, &type), CODEC_ERR_NULL);
    EXPECT_EQ(g729_analyse_vad_frame(enc.raw(), pcm, nullptr, 0, &type), CODEC_ERR_NULL);
    EXPECT_EQ(g729_analyse_vad_frame(enc.raw(), pcm, sid, 0, nullptr), CODEC_ERR_NULL);
    EXPECT_EQ(g729_analyse_vad_frame(enc.raw(), pcm, sid, 4, &type), CODEC_ERR_INVALID);
    EXPECT_EQ(type, -9);
    EXPECT_EQ(enc.memory(), before);

    std::vector<std::uint32_t> blank(G729_ENCODER_SIZE / 4, 0);
    EXPECT_EQ(g729_encode_frame(blank.data(), pcm, out, 0, &type), CODEC_ERR_SIZE);
    std::vector<std::uint32_t> decoder(G729_DECODER_SIZE / 4, 0);
    ASSERT_EQ(g729_decoder_init(decoder.data(), G729_VARIANT_PLAIN), CODEC_OK);
    const std::vector<std::uint32_t> decoder_before = decoder;
    EXPECT_EQ(g729_encode_frame(decoder.data(), pcm, out, 0, &type), CODEC_ERR_INVALID);
    EXPECT_EQ(decoder, decoder_before);
}

// The encode slot of CodecFunctions runs the frame encoder with the stream's
// coding mode; a decoder handle does not encode nor an encoder handle decode.
TEST(G729Encoder, EncodesThroughTheOperationTable)
{
    const CodecFunctions* fns = g729_codec_functions();
    CodecOptions options{CODEC_DIRECTION_ENCODE, 0, {G729_VARIANT_PLAIN, 0, 0, 0, 0}};
    MemBank bank{};
    ASSERT_EQ(fns->mem_alloc(&options, &bank), CODEC_OK);
    EXPECT_EQ(bank.size, 6256);
    std::vector<std::uint32_t> memory(bank.size / 4, 0);
    bank.memory = memory.data();
    CodecHandle handle = nullptr;
    ASSERT_EQ(fns->init(&options, &bank, &handle), CODEC_OK);

    Encoder reference;
    std::int16_t pcm[80];
    std::memcpy(pcm, speech().data(), sizeof pcm);
    for (std::int32_t mode : {0, 2, 3, 1}) {
        std::uint8_t frame[G729_MAX_FRAME_BYTES] = {};
        PcmStream in{pcm, 160, {8000, 0}, mode};
        Bitstream out{frame, 0, -9, 0};
        ASSERT_EQ(fns->encode(handle, &in, &out), CODEC_OK);
        const Frame want = reference.encode(pcm, mode);
        EXPECT_EQ(out.frame_type, want.type);
        EXPECT_EQ(Bytes(frame, frame + frame_bytes(out.frame_type)), want.bytes);
    }
    PcmStream bad{pcm, 160, {8000, 0}, 7};
    std::uint8_t frame[G729_MAX_FRAME_BYTES];
    Bitstream out{frame, 0, -9, 0};
    EXPECT_EQ(fns->encode(handle, &bad, &out), CODEC_ERR_FAILED);
    EXPECT_EQ(fns->decode(handle, &out, &bad), CODEC_ERR_FAILED);
}

TEST(G729Encoder, FrameCounterContinuesAt256)
{
    Encoder enc;
    enc->frames_encoded = 32766;
    for (std::int16_t want : {32767, 256, 257}) {
        enc.encode(speech().data(), 0);
        EXPECT_EQ(enc->frames_encoded, want);
    }
}

// Each mode writes its frame type and exactly its bytes; the low bits after
// the last field are zero.
TEST(G729Encoder, WritesExactlyTheBytesOfEachFrameType)
{
    struct Case {
        std::int32_t mode;
        G729FrameType type;
        int bytes;
        std::uint8_t unused_bits;  // mask of the last byte's unused bits
    };
    for (const Case c : {Case{0, G729_FRAME_8K, 10, 0}, Case{1, G729_FRAME_8K, 10, 0}, Case{2, G729_FRAME_6K4, 8, 0},
                         Case{3, G729_FRAME_11K8, 15, 0x03}}) {
        Encoder enc;
        for (int i = 0; i < 12; ++i) {
            std::uint8_t out[G729_MAX_FRAME_BYTES + 1];
            std::memset(out, 0xEE, sizeof out);
            G729FrameType type = -9;
            ASSERT_EQ(g729_encode_frame(enc.raw(), speech().data() + 80 * i, out, c.mode, &type), CODEC_OK);
            EXPECT_EQ(type, c.type);
            for (int k = c.bytes; k <= G729_MAX_FRAME_BYTES; ++k)
                EXPECT_EQ(out[k], 0xEE) << "mode " << c.mode << " byte " << k;
            EXPECT_EQ(out[c.bytes - 1] & c.unused_bits, 0);
        }
    }
    // Descriptors: 15 bits in 2 bytes; an untransmitted frame writes nothing.
    Encoder enc(1);
    const Pcm silence(80, 0);
    std::uint8_t out[G729_MAX_FRAME_BYTES];
    std::memset(out, 0xEE, sizeof out);
    G729FrameType type = -9;
    ASSERT_EQ(g729_encode_frame(enc.raw(), silence.data(), out, 0, &type), CODEC_OK);
    EXPECT_EQ(type, G729_FRAME_SID);
    EXPECT_EQ(out[1] & 1, 0);
    EXPECT_EQ(out[2], 0xEE);
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(g729_encode_frame(enc.raw(), silence.data(), out, 0, &type), CODEC_OK);
    EXPECT_EQ(type, G729_FRAME_UNTRANSMITTED);
    EXPECT_EQ(out[0], 0xEE);
}

TEST(G729Encoder, PacksFieldsMostSignificantBitFirst)
{
    G729FrameWords w;
    w.type = G729_FRAME_SID;
    for (std::int32_t v : {1, 0x11, 0x9, 0x1E})
        w.put(v);
    std::uint8_t out[2];
    ASSERT_EQ(g729_pack_frame(w, out), 2);
    // 1 10001 1001 11110 (0)
    EXPECT_EQ(out[0], 0xC6);
    EXPECT_EQ(out[1], 0x7C);
}

// --- Analysis steps -----------------------------------------------------------

TEST(G729EncoderSteps, PitchIndicesAndParity)
{
    struct First {
        std::int32_t t0, fraction, index;
    };
    for (const First f : {First{85, 0, 197}, First{86, 0, 198}, First{19, 1, 0}, First{84, 1, 195},
                          First{143, 0, 255}, First{20, -1, 1}}) {
        EXPECT_EQ(g729_first_pitch_index(f.t0, f.fraction), f.index) << f.t0;
        std::int32_t t = 0, fr = 0;
        g729_decode_lag_first(f.index, &t, &fr);
        EXPECT_EQ(t, f.t0);
        EXPECT_EQ(fr, f.fraction);
    }
    // Every second-subframe lag the searches can return decodes back.
    for (std::int32_t t1 : {20, 60, 140, 143}) {
        std::int32_t t_min = 0, t_max = 0;
        g729_second_pitch_range(t1, &t_min, &t_max);
        EXPECT_EQ(t_max - t_min, 9);
        for (std::int32_t mode : {0, 2}) {
            for (std::int32_t t0 = t_min - 1; t0 <= t_max + 1; ++t0) {
                for (std::int32_t f = -1; f <= 1; ++f) {
                    const std::int32_t d = t0 - t_min;
                    // 6.4 kbit/s carries fractions only from T_min + 3 + 1/3 to T_min + 6 - 1/3.
                    const bool valid = mode == 2 ? (f == 0 ? d >= 0 && d <= 9 : (d == 3 && f == 1) || d == 4 || d == 5 ||
                                                                                 (d == 6 && f == -1))
                                                 : !(d == -1 && f != 1) && !(d == 10 && f != -1);
                    if (!valid)
                        continue;
                    const std::int32_t index = g729_second_pitch_index(t0, f, t_min, mode);
                    std::int32_t t = 0, fr = 0;
                    g729_decode_lag_second(index, t1, mode == 2, &t, &fr);
                    EXPECT_EQ(t, t0) << "mode " << mode << " T " << t0 << " f " << f;
                    EXPECT_EQ(fr, f) << "mode " << mode << " T " << t0 << " f " << f;
                }
            }
        }
    }
    EXPECT_EQ(g729_pitch_parity(0x02, 3), 0);
    EXPECT_EQ(g729_pitch_parity(0x02, 0), 1);
    EXPECT_EQ(g729_pitch_parity(0xFF, 0), 1);
    EXPECT_EQ(g729_pitch_parity(0xFF, 3), 0);
}

TEST(G729EncoderSteps, PitchRangesStayInsideTheLags)
{
    struct Range {
        std::int32_t lag, t_min, t_max;
    };
    for (const Range r : {Range{60, 57, 63}, Range{21, 20, 26}, Range{142, 137, 143}}) {
        std::int32_t lo = 0, hi = 0;
        g729_first_pitch_range(r.lag, &lo, &hi);
        EXPECT_EQ(lo, r.t_min);
        EXPECT_EQ(hi, r.t_max);
    }
}

// A flat correlation: the full search takes the last lag, the fast one the first.
TEST(G729EncoderSteps, PitchSearchesBreakTiesOppositeWays)
{
    std::vector<float> exc(240, 0.0f);
    float* now = exc.data() + 180;
    const float x[40] = {};
    float h[40] = {1.0f};
    float scratch[40];
    // Lags above 84 in the first subframe have no fraction to break the tie again.
    std::int32_t fraction = 9;
    EXPECT_EQ(g729_pitch_search(now, x, h, 40, 100, 106, 0, &fraction, 0, scratch), 106);
    EXPECT_EQ(fraction, 0);
    fraction = 9;
    EXPECT_EQ(g729_pitch_search_fast(now, x, h, 100, 106, 0, &fraction, scratch), 100);
    EXPECT_EQ(fraction, 0);
    // Below, the fractions tie too and the first candidate, -2/3, stands.
    EXPECT_EQ(g729_pitch_search(now, x, h, 40, 50, 56, 0, &fraction, 0, scratch), 55);
    EXPECT_EQ(fraction, 1);
    // At 6.4 kbit/s the second subframe takes no fraction far from the middle.
    for (int i = 0; i < 180; ++i)
        exc[i] = static_cast<float>(std::sin(0.37 * i));
    float target[40];
    for (int i = 0; i < 40; ++i)
        target[i] = now[i - 43];
    fraction = 9;
    EXPECT_EQ(g729_pitch_search(now, target, h, 40, 36, 45, 40, &fraction, 2, scratch), 43);
    EXPECT_EQ(fraction, 0);
}

TEST(G729EncoderSteps, PitchGainAndTaming)
{
    float x[40] = {}, y1[40] = {}, terms[5];
    y1[0] = 10.0f;
    x[1] = 3.0f;
    EXPECT_EQ(g729_pitch_gain(x, y1, terms, 40), 0.0f);
    EXPECT_FLOAT_EQ(terms[1], 0.01f);
    x[0] = 20.0f;
    EXPECT_EQ(g729_pitch_gain(x, y1, terms, 40), 1.2f);
    EXPECT_FLOAT_EQ(terms[0], 100.01f);

    float errors[4] = {70000.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(g729_taming_test(20, 0, errors), 1);
    EXPECT_EQ(g729_taming_test(60, 0, errors), 1);  // zones 0..1
    EXPECT_EQ(g729_taming_test(90, 0, errors), 0);  // zones 1..2
    g729_taming_update(0.5f, 20, errors);
    EXPECT_FLOAT_EQ(errors[0], 1.0f + 0.5f * 70000.0f);  // the larger of 1 + g e and 1 + g (1 + g e)
    EXPECT_FLOAT_EQ(errors[1], 70000.0f);
}

TEST(G729EncoderSteps, WeightingFactorsFollowTheSpectrum)
{
    float lsf[10];
    for (int i = 0; i < 10; ++i)
        lsf[i] = 0.3f * static_cast<float>(i + 1);
    float g1[2], g2[2];
    float refl[2] = {0.0f, 0.0f};
    float previous[2] = {0.0f, 0.0f};
    std::int32_t smoothing = 1;
    g729_weighting_gammas(g1, g2, lsf, lsf, refl, &smoothing, previous);
    EXPECT_EQ(smoothing, 1);
    EXPECT_FLOAT_EQ(g1[0], 0.94f);
    EXPECT_FLOAT_EQ(g2[1], 0.6f);

    // A steep tilt: the factors follow the closest LSF pair (0.3 apart: 1 - 1.8, at least 0.4).
    const float steep[2] = {-0.99f, 0.9f};
    previous[0] = std::log10((1.0f - 0.99f) / 1.99f);
    previous[1] = std::log10(1.9f / 0.1f);
    g729_weighting_gammas(g1, g2, lsf, lsf, steep, &smoothing, previous);
    EXPECT_EQ(smoothing, 0);
    EXPECT_FLOAT_EQ(g1[1], 0.98f);
    EXPECT_FLOAT_EQ(g2[1], 0.4f);

    // Reflection coefficients at the stability limit do not divide by zero.
    const float edge[2] = {1.0f, -1.0f};
    g729_weighting_gammas(g1, g2, lsf, lsf, edge, &smoothing, previous);
    g729_weighting_gammas(g1, g2, lsf, lsf, edge, &smoothing, previous);
    EXPECT_TRUE(std::isfinite(previous[0]) && std::isfinite(previous[1]));
    EXPECT_TRUE(std::isfinite(g2[0]) && std::isfinite(g2[1]));
}

TEST(G729EncoderSteps, LagHistoryTakesMultiplesAsTheirFundamental)
{
    Encoder enc;
    for (std::int32_t lag : {47, 48, 47, 47})
        g729_push_lag_history(enc.state(), lag);
    EXPECT_EQ(enc->lag_history[4], 47);
    g729_push_lag_history(enc.state(), 95);  // about twice the recent lags
    EXPECT_EQ(enc->lag_history[4], 47);
    g729_push_lag_history(enc.state(), 141);  // three times
    EXPECT_EQ(enc->lag_history[4], 47);
    g729_push_lag_history(enc.state(), 100);
    EXPECT_EQ(enc->lag_history[4], 100);
}

TEST(G729EncoderSteps, FilteredCodeOfFourPulses)
{
    float h[40];
    for (int i = 0; i < 40; ++i)
        h[i] = 1.0f / static_cast<float>(i + 1);
    // Positions 0, 6, 12 and 39 (track 3 + 1), signs +, -, +, -.
    const std::int32_t index = 0 | 1 << 3 | 2 << 6 | (2 * 7 + 1) << 9;
    float code[40] = {};
    code[0] = 1.0f;
    code[6] = -1.0f;
    code[12] = 1.0f;
    code[39] = -1.0f;
    float y2[40];
    g729_filtered_code_4pulse(index, code, h, y2);
    for (int n = 0; n < 40; ++n) {
        float want = h[n];
        if (n >= 6)
            want -= h[n - 6];
        if (n >= 12)
            want += h[n - 12];
        if (n >= 39)
            want -= h[n - 39];
        EXPECT_FLOAT_EQ(y2[n], want) << n;
    }
}

TEST(G729EncoderSteps, LsfOfCosinesStaysInRange)
{
    const float lsp[4] = {1.0000001f, -1.0000001f, 0.0f, 0.5f};
    float lsf[4];
    EXPECT_EQ(g729_lsp_to_lsf(lsp, lsf, 4), 4);
    EXPECT_FLOAT_EQ(lsf[0], 0.0f);
    EXPECT_FLOAT_EQ(lsf[1], static_cast<float>(std::numbers::pi));
    EXPECT_FLOAT_EQ(lsf[2], static_cast<float>(std::numbers::pi / 2));
    EXPECT_NEAR(lsf[3], std::numbers::pi / 3, 1e-6);
}

// --- Backward LPC and the LP mode decision ----------------------------------

struct ModeDecision {
    Encoder enc;
    alignas(32) float speech[110] = {};
    alignas(32) float aq[2][11] = {{1.0f}, {1.0f}};
    alignas(32) float b[2][31] = {{1.0f}, {1.0f}};
    float lsp[10] = {};
    float scratch[80];
    std::int32_t run()
    {
        std::int32_t mode = -1;
        g729_select_lp_mode(enc.state(), speech + 30, aq, b, &mode, lsp, scratch);
        return mode;
    }
};

TEST(G729BackwardLpc, QuietFramesAreForwardAndCapTheStationarity)
{
    ModeDecision m;
    m.enc->stationarity = 20000;
    m.enc->blend_factor = 0.3f;
    const std::int32_t forward = m.enc->forward_frames;
    EXPECT_EQ(m.run(), 0);
    EXPECT_EQ(m.enc->stationarity, 13000);
    EXPECT_FLOAT_EQ(m.enc->blend_factor, 1.1f);
    EXPECT_EQ(m.enc->forward_frames, forward);  // the statistics are skipped
}

// A frame the backward filter predicts far better than the forward one.
ModeDecision predictable_frame()
{
    ModeDecision m;
    for (int i = 0; i < 110; ++i)
        m.speech[i] = 3000.0f * static_cast<float>(std::sin(0.3 * i) + 0.5 * std::sin(1.1 * i));
    // The new filter B[1] predicts the two sines exactly; the forward filters not at all.
    m.b[1][0] = 1.0f;
    m.b[1][1] = -2.0f * static_cast<float>(std::cos(0.3));
    m.b[1][2] = 1.0f;
    alignas(32) float second[31] = {1.0f, -2.0f * static_cast<float>(std::cos(1.1)), 1.0f};
    alignas(32) float product[31] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            product[i + j] += m.b[1][i] * second[j];
    std::copy(product, product + 31, m.b[1]);
    std::copy(product, product + 31, m.enc->backward_interp_filter);
    return m;
}

TEST(G729BackwardLpc, StationarityRunsAndMajority)
{
    {
        // Backward wins at once when the statistics allow it.
        ModeDecision m = predictable_frame();
        m.enc->stationarity = 20000;
        EXPECT_EQ(m.run(), 1);
        EXPECT_EQ(m.enc->backward_run, 1);
        EXPECT_EQ(m.enc->backward_confidence, 250);
    }
    {
        // ... but never while the stationarity is below 13000; it rises by the gap.
        ModeDecision m = predictable_frame();
        EXPECT_EQ(m.run(), 0);
        EXPECT_EQ(m.enc->stationarity, 10000 + 3200);
    }
    {
        // The twentieth backward frame at the top pins the stationarity at
        // 32767 without the gap's rise, and the limit brings it to 32000.
        ModeDecision m = predictable_frame();
        m.enc->stationarity = 32000;
        m.enc->backward_run = 19;
        EXPECT_EQ(m.run(), 1);
        EXPECT_EQ(m.enc->backward_run, 20);
        EXPECT_EQ(m.enc->stationarity, 32000);
    }
    {
        // 10 forward and 89 backward frames: the hundredth halves both.
        ModeDecision m = predictable_frame();
        m.enc->stationarity = 20000;
        m.enc->forward_frames = 10;
        m.enc->backward_frames = 89;
        EXPECT_EQ(m.run(), 1);
        EXPECT_EQ(m.enc->forward_frames, 5);
        EXPECT_EQ(m.enc->backward_frames, 45);
        EXPECT_EQ(m.enc->backward_majority, 1);
    }
}

TEST(G729BackwardLpc, FilterWithACoefficientOf8IsReplacedByTheLastStableOne)
{
    float stable[31] = {1.0f, 0.5f};
    float a[31] = {1.0f, -1.5f, 8.0f};
    g729_keep_stable_filter(a, stable);
    EXPECT_EQ(a[1], 0.5f);
    EXPECT_EQ(a[2], 0.0f);
    float b[31] = {1.0f, -1.5f, 7.99f};
    g729_keep_stable_filter(b, stable);
    EXPECT_EQ(b[1], -1.5f);
    EXPECT_EQ(stable[2], 7.99f);
}

}  // namespace
