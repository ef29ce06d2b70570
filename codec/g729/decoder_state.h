// Layout of the G.729 decoder state and the stage functions that share it.
// Private to codec/g729 (and its tests).
#pragma once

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

extern const float G729_GAIN_BOOK1_8K[8][2];
extern const float G729_GAIN_BOOK2_8K[16][2];
extern const float G729_GAIN_BOOK1_6K4[8][2];
extern const float G729_GAIN_BOOK2_6K4[8][2];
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
// Whether the synthesis filter 1 / A(z) of a[0..order] (order at most 30) is stable.
bool g729_filter_is_stable(const float* a, int order);
void g729_track_pitch(std::int32_t* lag, std::int32_t* fraction, std::int32_t* prev,
                      std::int32_t* count, std::int32_t* stable_lag, std::int32_t* stable_fraction);
void g729_update_mode_counts(std::int32_t* flag, std::int32_t b, std::int32_t* backward_count,
                             std::int32_t* forward_count);
float g729_energy_db(const float* x, int n);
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
// Rounds half away from zero and saturates; NaN gives -32768.
std::int16_t g729_float_to_pcm(float x);
