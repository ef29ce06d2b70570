// Layout of the G.729 encoder state and the stages of the encoder's road.
// Private to codec/g729 (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/g729/decoder_state.h"

inline constexpr int G729_SPEECH_SIZE = 240;     // 120 past, 80 current, 40 look-ahead
inline constexpr int G729_SPEECH_FRAME = 120;    // start of the frame being coded
inline constexpr int G729_WSP_HISTORY = 143;     // past weighted speech
inline constexpr int G729_BWD_HISTORY = 65;      // past reconstructed speech of the backward analysis
inline constexpr int G729_MEMORY = 30;           // filter memories: the last 30 values, oldest first

// ---------------------------------------------------------------------------
// Detector records in the tail of the state

struct G729VadState {
    float noise_lsf_mean[10];   // normalised LSF of the background
    float block_minima[16];     // smallest energy of each past 8-frame block, oldest first
    float energy_mean;          // mean energy of the start phase
    float noise_energy_mean;    // background full-band energy, dB
    float noise_lowband_mean;   // background low-band energy, dB
    float noise_crossings_mean; // background zero-crossing rate
    float floor_energy;
    float block_min;
    float running_min;
    float previous_energy;
    std::int32_t energy_raise_flag;
    std::int32_t silent_frames;
    std::int32_t update_count;
    std::int32_t hangover_frames;
    std::int32_t hangover_allowed;
    std::int32_t quiet_frames;
};
static_assert(sizeof(G729VadState) == 160);

struct G729DtxState {
    float autocorr[2][11];       // r[0..10] before lag windowing: this frame, the previous one
    float autocorr_sums[3][11];  // sums of two frames' autocorr, newest first
    float sid_energy[2];         // prediction error of this and the previous noise frame
    std::int32_t half_toggle;
    float current_noise_gain;
    std::int32_t noise_changed;
    float sid_lsp[10];           // quantised LSP of the last SID
    float sid_autocorr[11];      // autocorrelation of the SID filter, [0] halved
    std::int32_t sid_energy_count;
    float sid_target_gain;
    float previous_energy;       // quantised energy of the last SID
    std::int32_t frames_since_sid;
};
static_assert(sizeof(G729DtxState) == 340);

struct G729MusicState {
    std::int32_t music_count;
    float music_count_mean;
    std::int32_t music_zero_run;
    float pitch_gain_mean;
    std::int32_t pitch_flag_count;
    float pitch_flag_count_mean;
    std::int32_t pitch_flag_zero_run;
    std::int32_t stationary_run;
    float reflection_mean[10];
    float log_energy_mean;
    float spare[66];  // the record keeps its 340-byte size
};
static_assert(sizeof(G729MusicState) == 340);

// ---------------------------------------------------------------------------
// The state. The 32-bit layout kept pointers to its tail records; here they
// are byte offsets from the start of the state, so the record can be laid
// out in any 4-byte-aligned memory and its size holds on any target.

struct G729EncoderState {
    std::int32_t size;
    std::uint32_t magic;
    std::int32_t vad;  // 1 enables VAD/DTX
    G729Variant variant;
    float speech[G729_SPEECH_SIZE];
    float sharpening_gain;
    float weighted_speech[G729_WSP_HISTORY + 80];
    float excitation[G729_EXC_HISTORY + 80];
    float target_memory[G729_MEMORY];     // weighted error after the last subframe
    float weighting_memory[G729_MEMORY];  // last weighted-speech outputs
    float lsp_previous[10];
    float lsp_previous_quantised[10];
    float taming_errors[4];               // newest first
    std::int32_t highpass_offset;
    float energy_history[4];              // quantised code energies in dB, newest first
    float lsf_predictor_memory[40];       // four residual vectors, newest first
    float prev_filter[11];                // last order-10 LPC that Levinson accepted
    float prev_reflection[2];
    std::int16_t frames_encoded;          // 1, 2, ..., 32767, then 256 again
    std::int16_t pad0;
    std::int32_t vad_previous;
    std::int32_t vad_before_previous;
    std::int16_t seed;                    // comfort-noise generator
    std::int16_t pad1;
    std::int32_t vad_offset;
    std::int32_t dtx_offset;
    std::int32_t music_offset;
    float zero_history[10];               // never written
    float synthesis_memory[G729_MEMORY];
    // error_memory (the last 30 samples of speech minus synthesis) followed by
    // the current subframe's error signal, so the memory is its history.
    float error_history[G729_MEMORY + 40];
    float padded_weighting_filter[31];
    float zero_response_memory[40];       // never written
    float backward_interp_filter[31];     // last subframe's filter, padded to 31
    float backward_speech[G729_BWD_HISTORY + 80];
    std::int32_t prev_filter_mode;        // 0 forward, 1 backward
    float last_backward_filter[31];
    std::int32_t backward_majority;
    float blend_factor;
    std::int16_t stationarity;            // 0..32000
    std::int16_t backward_run;            // at most 21
    std::int16_t backward_confidence;
    std::int16_t pad2;
    float levinson_backward_filter[31];
    float levinson_backward_reflection[2];
    std::int32_t lag_history[5];          // oldest first
    float pitch_gain_history[5];          // oldest first
    std::int32_t backward_frames;
    std::int32_t forward_frames;
    std::int32_t smoothing;
    float log_area_previous[2];
    std::int32_t search_budget;
    std::int32_t window_offset;
};
static_assert(sizeof(G729EncoderState) == 5176);

inline constexpr std::int32_t G729_ENCODER_TAIL_IIR = 112;
static_assert(sizeof(G729EncoderState) + G729_ENCODER_TAIL_IIR + sizeof(G729VadState) + sizeof(G729DtxState) +
                  sizeof(G729MusicState) + sizeof(HybridWindowState) ==
              static_cast<std::size_t>(G729_ENCODER_SIZE));

template <typename T>
inline T* g729_tail(G729EncoderState* s, std::int32_t offset)
{
    return reinterpret_cast<T*>(reinterpret_cast<char*>(s) + offset);
}
inline IirState* g729_highpass(G729EncoderState* s) { return g729_tail<IirState>(s, s->highpass_offset); }
inline G729VadState* g729_vad_record(G729EncoderState* s) { return g729_tail<G729VadState>(s, s->vad_offset); }
inline G729DtxState* g729_dtx_record(G729EncoderState* s) { return g729_tail<G729DtxState>(s, s->dtx_offset); }
inline G729MusicState* g729_music_record(G729EncoderState* s)
{
    return g729_tail<G729MusicState>(s, s->music_offset);
}
inline HybridWindowState* g729_window_record(G729EncoderState* s)
{
    return g729_tail<HybridWindowState>(s, s->window_offset);
}

// ---------------------------------------------------------------------------
// What one frame's stages hand each other (on the stack).

struct G729EncoderFrame {
    std::int32_t mode = 0;         // coding mode 0..3
    alignas(32) float r[13] = {};  // lag-windowed autocorrelation
    float r_dtx[11] = {};          // r[0..10] before the lag window
    float refl[10] = {};           // reflection coefficients of the frame LPC
    alignas(32) float a[2][11] = {};   // unquantised filters A1, A2
    alignas(32) float aq[2][11] = {};  // quantised filters Aq1, Aq2
    alignas(32) float lsp[10] = {};    // this frame's LSP
    alignas(32) float lsp_q[10] = {};  // its quantised LSP
    float lsf_residual[10] = {};       // the quantiser's predictor input
    float lsf_interp[10] = {};         // LSF of the interpolated LSP (weighting factors)
    float lsf_current[10] = {};        // LSF of this frame's LSP
    std::int32_t lsp_words[2] = {};
    std::int32_t filter_mode = 0;      // 0 forward, 1 backward
    alignas(32) float b[2][31] = {};   // backward filters of the two subframes
    // Filters the subframes run with, order + 1 coefficients.
    alignas(32) float syn[2][31] = {};
    std::int32_t syn_order = 10;
    alignas(32) float weight[2][31] = {};  // filters weighted speech is formed from
    std::int32_t weight_order = 10;
    float gamma1[2] = {};
    float gamma2[2] = {};
    alignas(32) float w1[2][31] = {};  // weight expanded by gamma1 (numerator)
    alignas(32) float w2[2][31] = {};  // weight expanded by gamma2 (denominator)
    alignas(32) float ap[2][11] = {};  // coding mode 1: Aq expanded by 0.75
    std::int32_t open_loop_lag = 0;
};

// The parameters of one frame in transmission order, packed at the end.
struct G729FrameWords {
    G729FrameType type = G729_FRAME_UNTRANSMITTED;
    std::int32_t backward = 0;  // 11.8 kbit/s frames: backward mode
    std::int32_t count = 0;
    std::int32_t words[24] = {};
    void put(std::int32_t w) { words[count++] = w; }
};

// SID parameter record of an inactive frame.
struct G729SidRecord {
    std::int32_t kind = 0;  // 1 SID, 0 untransmitted
    std::int32_t ma_mode = 0;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t gain_index = 0;
};

// ---------------------------------------------------------------------------
// Tables of the encoder (tables.cpp)

extern const float G729_LAG_WINDOW_10[12];
extern const float G729_CORR_INTERP[13];
extern const float G729_VAD_LOWBAND_TAPS[13];
// Hamming half of 200 samples and a cosine quarter of 40: the LPC analysis window.
const float* g729_analysis_window();

// ---------------------------------------------------------------------------
// Pre-processing (preprocess.cpp)

void g729_preprocess_init(G729EncoderState* s, void* tail);
// The 80 new samples into speech[160..239], high-passed.
void g729_preprocess(G729EncoderState* s, const std::int16_t* pcm);

// ---------------------------------------------------------------------------
// LPC analysis (lpc_analysis.cpp)

std::int32_t g729_lpc_autocorr(const float* speech, std::int32_t order, float* r, float* scratch);
std::int32_t g729_lsp_to_lsf(const float* src, float* dst, std::int32_t n);
// Levinson at order 10 with the previous filter as fallback. refl gets all
// ten coefficients (zeros above the two kept ones after a fallback).
void g729_levinson_10(G729EncoderState* s, const float* r, float* a, float* refl, float* err);
// Autocorrelation, lag window, the frame's LPC (A2) and its LSP.
void g729_lpc_analysis(G729EncoderState* s, G729EncoderFrame* f);

// ---------------------------------------------------------------------------
// LSP quantisation and interpolation (encode_lsp.cpp)

void g729_quantise_lsp(G729EncoderState* s, G729EncoderFrame* f);
// A1 and the two LSF inputs of the weighting factors.
void g729_interpolate_unquantised(const G729EncoderState* s, G729EncoderFrame* f);
void g729_interpolate_quantised(const G729EncoderState* s, G729EncoderFrame* f);
// A forward frame: the quantiser's memories advance, the words are listed.
void g729_commit_lsp(G729EncoderState* s, const G729EncoderFrame* f, G729FrameWords* words);

// ---------------------------------------------------------------------------
// Perceptual weighting (weighting.cpp)

void g729_weighting_gammas(float* gamma1, float* gamma2, const float* lsf_interp, const float* lsf_new,
                           const float* refl, std::int32_t* smoothing, float* log_area_previous);
// Weighted speech of the frame from f->weight, f->gamma1/2 (modes 0, 2, 3).
void g729_weighted_speech(G729EncoderState* s, G729EncoderFrame* f);
// Coding mode 1: LPC residual into excitation, weighted speech through 1/Ap'.
void g729_weighted_speech_reduced(G729EncoderState* s, G729EncoderFrame* f);

// ---------------------------------------------------------------------------
// Open-loop pitch (open_loop_pitch.cpp)

std::int32_t g729_open_loop_pitch(const float* weighted_speech, std::int32_t* lag);
void g729_push_lag_history(G729EncoderState* s, std::int32_t lag);

// ---------------------------------------------------------------------------
// Closed-loop pitch (pitch_search.cpp)

std::int32_t g729_pitch_search(const float* exc, const float* x, const float* h, std::int32_t n,
                               std::int32_t t_min, std::int32_t t_max, std::int32_t start,
                               std::int32_t* fraction, std::int32_t mode, float* scratch);
std::int32_t g729_pitch_search_fast(float* exc, const float* x, const float* h, std::int32_t t_min,
                                    std::int32_t t_max, std::int32_t start, std::int32_t* fraction,
                                    float* scratch);
// Range of subframe 0 around the open-loop lag, and of subframe 1 around T0.
void g729_first_pitch_range(std::int32_t lag, std::int32_t* t_min, std::int32_t* t_max);
void g729_second_pitch_range(std::int32_t t0, std::int32_t* t_min, std::int32_t* t_max);
std::int32_t g729_first_pitch_index(std::int32_t t0, std::int32_t fraction);
std::int32_t g729_second_pitch_index(std::int32_t t0, std::int32_t fraction, std::int32_t t_min,
                                     std::int32_t mode);
std::int32_t g729_pitch_parity(std::int32_t index, std::int32_t mode);

// ---------------------------------------------------------------------------
// Taming (taming.cpp)

std::int32_t g729_taming_test(std::int32_t t0, std::int32_t fraction, const float* taming_errors);
void g729_taming_update(float gp, std::int32_t t0, float* taming_errors);

// ---------------------------------------------------------------------------
// Fixed codebook (fixed_codebook.cpp)

void g729_filtered_code_4pulse(std::int32_t index, const float* code, const float* h, float* y2);
// The mode's search: code, filtered code y2 and the codebook words (2 or 5).
void g729_search_fixed_codebook(G729EncoderState* s, std::int32_t mode, std::int32_t filter_mode,
                                float* d, const float* ltp_residual, const float* h, std::int32_t start,
                                float* code, float* y2, std::int32_t* words);

// ---------------------------------------------------------------------------
// Gains (encode_gains.cpp)

float g729_pitch_gain(const float* x, const float* y1, float* terms, std::int32_t n);
void g729_gain_terms_code(const float* x, const float* y1, const float* y2, float* terms);
std::int32_t g729_gain_quantize(const float* code, const float* terms, std::int32_t n, float* gp, float* gc,
                                std::int32_t taming, float* energy_history, std::int32_t mode, float* scratch);

// ---------------------------------------------------------------------------
// Voice activity detection (vad.cpp) and music detector (music_detector.cpp)

void g729_vad_init(G729VadState* v);
void g729_vad(float k1, float* lsf, const float* r, const float* speech, std::int32_t n,
              std::int32_t vad_previous, std::int32_t vad_before_previous, std::int32_t* vad, float* energy,
              G729VadState* v, float* scratch);
void g729_music_init(G729MusicState* m);
void g729_music_detect(G729EncoderState* s, std::int32_t mode, float r0, const float* refl, std::int32_t* vad,
                       float energy, G729MusicState* m, float* scratch);

// ---------------------------------------------------------------------------
// DTX and SID frames (dtx.cpp)

void g729_dtx_init(G729DtxState* d);
void g729_dtx_update_autocorr(const float* r, std::int32_t vad, G729DtxState* d);
// The descriptor's LSF kept apart and inside 0.005..3.135 before quantisation.
void g729_sid_lsf_limits(float* lsf);
void g729_encode_sid(G729EncoderState* s, G729SidRecord* record, std::int32_t flag, float* excitation,
                     float (*noise_filters)[11]);
// The inactive-frame paths of coding mode 1 and of modes 0, 2, 3.
void g729_encode_noise_frame_a(G729EncoderState* s, G729SidRecord* record);
void g729_encode_noise_frame(G729EncoderState* s, const G729EncoderFrame* f, G729SidRecord* record);

// ---------------------------------------------------------------------------
// Backward LPC and the LP mode decision (backward_lpc.cpp)

// Mode 3: the new backward filter into f->b[1], then the mode decision.
void g729_backward_lpc(G729EncoderState* s, G729EncoderFrame* f);
void g729_select_lp_mode(G729EncoderState* s, const float* speech, const float (*aq)[11], float (*b)[31],
                         std::int32_t* filter_mode, const float* lsp_current, float* scratch);
// Other modes: stationarity decays towards 10000, no backward majority.
void g729_decay_lp_statistics(G729EncoderState* s);

// ---------------------------------------------------------------------------
// Subframes (encode_subframes.cpp)

void g729_encode_subframes(G729EncoderState* s, G729EncoderFrame* f, G729FrameWords* words);

// ---------------------------------------------------------------------------
// Packing (frame_packing.cpp)

// Packs the words of a frame into its layout; returns the bytes written.
std::int32_t g729_pack_frame(const G729FrameWords& words, std::uint8_t* out);
