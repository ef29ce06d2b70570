// Layout of the G.729 decoder and encoder states and the stage functions
// that share them. Private to codec/g729 (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/g729/g729.h"
#include "primitives/float/float_prims.h"

inline constexpr int G729_EXC_HISTORY = 154;  // past excitation kept before the frame
inline constexpr int G729_SYN_HISTORY = 65;   // past synthesis kept before the frame
inline constexpr int G729_PF_HISTORY = 152;   // past post-filter residual
inline constexpr int G729_PFA_HISTORY = 143;  // variant A's past residual

// Records the 32-bit layout held by pointer are stored as byte offsets from
// the start of the state, so the sizes of the fixed part hold on any target.
struct G729DispersionState {
    std::int32_t prev_strength;  // 0, 1 or 2
    float gains[6];              // last adaptive gains, newest first
    float prev_fixed_gain;
    std::int32_t onset;
};
static_assert(sizeof(G729DispersionState) == 36);

struct G729PostFilterState {
    float num_taps[32];   // weighted numerator a[0..order], zeros after
    float syn_mem[30];    // last outputs of the short-term filter
    float zero_mem[30];   // always 0: memory of the impulse response
    float residual[192];  // 152 past residual samples, then 40 current
    float gain;
};
static_assert(sizeof(G729PostFilterState) == 1140);

struct G729DecoderState {
    std::int32_t size;
    std::uint32_t magic;
    std::int32_t option_word;  // written by g729_set_vad, never read here
    G729Variant variant;
    float exc[G729_EXC_HISTORY + 80];
    float sharp_gain;
    std::int32_t prev_lag;
    float fixed_gain;
    float adaptive_gain;
    float prev_lsp[10];
    std::int32_t output_filter_offset;
    float energy_hist[4];  // quantised code energies in dB, newest first
    float lsf_memory[40];
    std::int32_t pred_switch;
    float last_lsf[10];
    std::int16_t erasure_seed;
    std::int16_t pad0;
    std::int32_t prev_mode;
    std::int16_t noise_seed;
    std::int16_t pad1;
    float last_exc_energy;
    float noise_gain;
    float noise_lsp[10];
    float noise_target_gain;
    float syn_mem[30];
    std::int32_t dispersion_offset;
    // Variant A's post-filter.
    float a_in_mem[10];
    float a_gain;
    float a_residual[G729_PFA_HISTORY + 40];
    std::int32_t a_residual_pos;
    float a_syn_mem[10];
    float a_tilt_mem;
    // Other variants.
    float syn_hist[G729_SYN_HISTORY + 80];
    std::int32_t prev_fraction;
    float conceal_filter[31];
    float stable_bwd_filter[31];
    std::int32_t saved_voicing;
    std::int32_t prev_erased;
    std::int32_t prev_backward;
    float blend_weight;
    float switch_factor;
    float last_filter[31];
    std::int32_t track_lag;
    std::int32_t track_count;
    std::int32_t track_stable_lag;
    std::int32_t track_stable_fraction;
    float prev_bwd_result[31];
    float prev_refl[2];
    float saved_adaptive_gain;
    float saved_fixed_gain;
    float conceal_atten;
    std::int32_t erased_count;
    std::int32_t backward_count;
    std::int32_t voicing;
    float pf_den_factor;
    float pf_num_factor;
    float pf_ltp_factor;
    std::int32_t backward_frames;
    std::int32_t forward_frames;
    std::int32_t postfilter_offset;
    std::int32_t hybrid_offset;
};
static_assert(sizeof(G729DecoderState) == 3420);

// Parameters of one frame, unpacked up front in reading order.
struct G729FrameParams {
    std::int32_t lsp1 = 0, lsp2 = 0;  // 8 and 10 bits
    std::int32_t p1 = 0, p0 = 0, p2 = 0;
    std::int32_t code[2][5] = {};     // C (and the 11.8 kbit/s track fields) per subframe
    std::int32_t sign[2] = {};        // S per subframe (6.4 and 8 kbit/s)
    std::int32_t gain[2] = {};
    std::int32_t header = 0;          // 11.8 kbit/s mode header
    std::int32_t parity_error = 0;
    // SID
    std::int32_t sid_switch = 0, sid_first = 0, sid_second = 0, sid_energy = 0;
};

// Reads every field of a frame of type 1..4; computes the parity flag for 3 and 4.
void g729_unpack_frame(const std::uint8_t* frame, G729FrameType type, G729FrameParams* params);

// What one frame's stages hand each other.
struct G729FrameContext {
    std::int32_t mode = 3;       // resolved frame type m
    std::int32_t erased = 0;     // e
    std::int32_t backward = 0;   // b
    std::int32_t dominance = 0;  // backward-dominance flag D of this frame
    std::int32_t order = 10;
    std::int32_t lags[2] = {};   // post-filter lag of each subframe
    alignas(32) float a1[32] = {};  // subframe filters, order+1 coefficients
    alignas(32) float a2[32] = {};
    alignas(32) float bwd[32] = {};  // mode-4 backward filter
};

// ---------------------------------------------------------------------------
// Tables (tables.cpp: printed; tables_designed.cpp: designed)

extern const std::int32_t G729_GAIN_MAP1_8K[8];
extern const std::int32_t G729_GAIN_MAP2_8K[16];
extern const std::int32_t G729_GAIN_MAP1_6K4[8];
extern const std::int32_t G729_GAIN_MAP2_6K4[8];
extern const std::int16_t G729_POSITIONS_6K4_A[16];
extern const std::int16_t G729_POSITIONS_6K4_B[32];
extern const float G729_SID_GAINS[32];
extern const float G729_BACKWARD_LAG_WINDOW[30];
extern const float G729_INIT_LSP[10];
extern const float G729_INIT_LSF[10];
// Designed: 6.4 kbit/s dispersion responses (strong, medium) and the
// long-term post-filter's 1/8-sample interpolation filters, phases 1..7.
extern const float G729_DISPERSION_STRONG[40];
extern const float G729_DISPERSION_MEDIUM[40];
extern const float G729_PF_SHORT_INTERP[7][4];
extern const float G729_PF_LONG_INTERP[7][16];

// ---------------------------------------------------------------------------
// State access

inline G729DispersionState* g729_dispersion(G729DecoderState* s)
{
    return reinterpret_cast<G729DispersionState*>(reinterpret_cast<char*>(s) + s->dispersion_offset);
}
inline IirState* g729_output_filter(G729DecoderState* s)
{
    return reinterpret_cast<IirState*>(reinterpret_cast<char*>(s) + s->output_filter_offset);
}
inline HybridWindowState* g729_hybrid(G729DecoderState* s)
{
    return reinterpret_cast<HybridWindowState*>(reinterpret_cast<char*>(s) + s->hybrid_offset);
}
inline G729PostFilterState* g729_postfilter(G729DecoderState* s)
{
    return reinterpret_cast<G729PostFilterState*>(reinterpret_cast<char*>(s) + s->postfilter_offset);
}

// 16-bit random generator: seed * 31821 + 13849 modulo 65536, signed.
inline std::int16_t g729_random(std::int16_t* seed)
{
    const std::uint32_t next = static_cast<std::uint32_t>(static_cast<std::uint16_t>(*seed)) * 31821u + 13849u;
    *seed = static_cast<std::int16_t>(static_cast<std::uint16_t>(next & 0xFFFFu));
    return *seed;
}

// ---------------------------------------------------------------------------
// Excitation (excitation.cpp)

// LSP = cosine of each LSF; lsp may be the same array as lsf.
void g729_lsf_to_lsp(const float* lsf, float* lsp, int n);

// Lag of subframe 0 from P1, and of subframe 1 from P2 relative to subframe 0's lag.
void g729_decode_lag_first(std::int32_t p1, std::int32_t* lag, std::int32_t* fraction);
void g729_decode_lag_second(std::int32_t p2, std::int32_t t1, int rate6k4, std::int32_t* lag,
                            std::int32_t* fraction);
// Code vectors of 40 samples (cleared first).
void g729_code_8k(std::int32_t c, std::int32_t s, float* code);
void g729_code_6k4(std::int32_t c, std::int32_t s, float* code);
void g729_code_11k8_forward(const std::int32_t* fields, float* code);
void g729_code_11k8_backward(const std::int32_t* fields, float* code);
// The code gain predicted from the energy of the code vector and the history
// q of quantised energies (dB, newest first); the encoder uses it too.
double g729_predicted_code_gain(const float* code, int n, const float* q);
// t: 0 for 6.4 kbit/s (6-bit index), else 7-bit index. q: energy history, newest first.
void g729_decode_gains(std::int32_t index, const float* code, int n, float* adaptive_gain,
                       float* fixed_gain, int t, float* q);
CodecResult g729_dispersion_state_size(std::int32_t* size);
void g729_dispersion_state_init(G729DispersionState* d);
void g729_dispersion_push_gains(float adaptive_gain, float fixed_gain, G729DispersionState* d);
// scratch: 40 floats. code is used as work space and left dispersed.
void g729_disperse_excitation(const float* exc, float* out, float gc, float gp, float* code,
                              G729DispersionState* d, float* scratch);

// ---------------------------------------------------------------------------
// Comfort noise (comfort_noise.cpp)

void g729_quantize_sid_gain(const float* energies, int count, float* quantised,
                            std::int32_t* index);
// scratch: at least 50 floats.
void g729_noise_excitation(float gain, float* exc, std::int16_t* seed, std::int32_t encoder,
                           float* err, G729DispersionState* d, float* scratch);
// The mode 0/1 path of a frame: excitation, filters and synthesis.
void g729_comfort_noise_frame(G729DecoderState* s, const G729FrameParams& p,
                              G729FrameContext* ctx, float* a_input);

// ---------------------------------------------------------------------------
// Backward-adaptive filtering (backward.cpp)

void g729_bandwidth_expand(const float* src, float g, int order, float* dst);
void g729_switch_backward_filter(float* pair, float* last, float* switch_factor);
// The synthesis filters of a backward frame, pair[0..30] and pair[31..61],
// each replaced when unstable by the stable filter expanded by 0.98; the
// decoder and the encoder synthesise through it alike.
void g729_stabilise_backward_pair(float* pair, const float* stable);
// Whether the synthesis filter 1 / A(z) of a[0..order] (order at most 30) is stable.
bool g729_filter_is_stable(const float* a, int order);
void g729_track_pitch(std::int32_t* lag, std::int32_t* fraction, std::int32_t* prev,
                      std::int32_t* count, std::int32_t* stable_lag, std::int32_t* stable_fraction);
void g729_update_mode_counts(std::int32_t* flag, std::int32_t b, std::int32_t* backward_count,
                             std::int32_t* forward_count);
float g729_energy_db(const float* x, int n);
// The order-30 filter of 145 reconstructed samples (decoder and encoder):
// hybrid window, lag window, Levinson-Durbin with the last accepted result as
// fallback, coefficients of 8.0 or more replaced by the last stable filter,
// bandwidth expansion by 0.98.
void g729_backward_filter(const float* history, HybridWindowState* window, float* levinson_result,
                          float* levinson_reflection, float* stable, float* a);
// A filter with a coefficient of 8.0 or more is replaced by the last stable
// one; any other becomes the last stable one.
void g729_keep_stable_filter(float* a, float* stable);
// Runs first in every mode-4 frame; leaves the backward filter in ctx->bwd.
void g729_backward_analysis(G729DecoderState* s, G729FrameContext* ctx);
// End-of-frame statistics and blend weight (variants other than A).
void g729_update_statistics(G729DecoderState* s, G729FrameContext* ctx);

// ---------------------------------------------------------------------------
// Post-filter and output (postfilter.cpp)

CodecResult g729_postfilter_state_size(std::int32_t* size);
void g729_postfilter_state_init(G729PostFilterState* pf);
void g729_postfilter_subframe(G729DecoderState* s, std::int32_t lag, const float* syn,
                              const float* a, float* out, std::int32_t* voicing, int lh,
                              int order, int mode);
// Variants other than A: factors, both subframes, voicing.
void g729_postfilter_frame(G729DecoderState* s, G729FrameContext* ctx, float* out);
// Variant A: input is 10 remembered samples followed by the 80 synthesised ones.
void g729_postfilter_frame_a(G729DecoderState* s, G729FrameContext* ctx, const float* input,
                             float* out);
// Rounds half away from zero and saturates; NaN gives -32768. A float plus or
// minus a half is exact in double wherever the result does not saturate, so
// this gives what the extended format gives, without an x87 conversion (and
// its two control-word loads) per sample.
inline std::int16_t g729_float_to_pcm(float x)
{
    const double v = x >= 0.0f ? static_cast<double>(x) + 0.5 : static_cast<double>(x) - 0.5;
    if (v > 32767.0)
        return 32767;
    if (v >= -32768.0)
        return static_cast<std::int16_t>(static_cast<std::int32_t>(v));
    return -32768;
}

// ===========================================================================
// Encoder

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
