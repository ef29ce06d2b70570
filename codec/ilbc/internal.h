// Stages of the iLBC decoder and the analysis and quantisation routines of
// the encoder side. Shared by the decoder's source files and the tests.
#pragma once

#include <cstdint>

#include "codec/ilbc/ilbc.h"

// Ties the decoder's stages together: shared sizes, the parameter record that passes from
// unpacking to residual decoding, the constant tables and the stage functions. Decoding goes from
// frame bits to IlbcFrameParams, then to filters and residual, and on through concealment,
// enhancement and synthesis. Arrays are passed as bare pointers with few lengths, so the constants
// here also set how large callers' buffers must be. State that outlives a frame travels in
// IlbcDecoderState, while the helpers without that argument work on what they are handed.
constexpr int ILBC_SUBBLOCK = 40;
constexpr int ILBC_ORDER = 10;
constexpr int ILBC_STAGES = 3;
// Past samples open to a 40-sample codebook vector. It also sizes scratch buffers in the codebook
// code, so no memory length passed there may exceed it.
constexpr int ILBC_CB_MEMORY = 147;
// Two sub-blocks: the scalar-coded samples plus the stretch that completes them.
constexpr int ILBC_STATE_LENGTH = 80;
// The shorter memory used while completing the start state. It is the newest part of the full
// memory, and is longer than the 57 or 58 known samples, so it begins with zeros.
constexpr int ILBC_STATE_CB_MEMORY = 85;
constexpr int ILBC_MAX_BLOCK = 240;
constexpr int ILBC_MAX_SUBBLOCKS = 6;
constexpr int ILBC_MAX_CODED_SUBBLOCKS = 4;
// The 30 ms count; 20 ms frames use 57, so the last entry of a buffer this long is then spare.
constexpr int ILBC_MAX_STATE_SHORT = 58;
constexpr int ILBC_ENH_HISTORY = 640;

// Width in bits of every frame parameter in each of five ULP classes.
struct IlbcBitAllocation {
    // Six entries make two sets of three split indices; a 20 ms frame has one set.
    std::int32_t lsf[6][5];
    std::int32_t start[5];
    std::int32_t state_first[5];
    std::int32_t scale[5];
    std::int32_t state_sample[5];
    std::int32_t extra_cb_index[3][5];
    std::int32_t extra_cb_gain[3][5];
    std::int32_t cb_index[6][3][5];
    std::int32_t cb_gain[6][3][5];
};

// One frame's parameters as carried by the bits. Codebook indices and gains
// are numbered sub-block * 3 + stage over the coded sub-blocks.
struct IlbcFrameParams {
    int lsf[6];
    // One-based: the start state begins at sample 40 * (start - 1). The decoder accepts 1..5 for
    // 30 ms and 1..3 for 20 ms, and must check this before using it as an offset.
    int start;
    // Non-zero when the scalar samples lead the 80-sample state and the codebook part follows;
    // zero for the reverse.
    int state_first;
    int scale;
    // In time order, each a level number of which the decoder uses the low three bits.
    int state[ILBC_MAX_STATE_SHORT];
    // One index per stage for the 22 or 23 samples that complete the start state.
    int extra_cb_index[3];
    int extra_cb_gain[3];
    // Sub-blocks are numbered in decoding order: those after the start state going forwards, then
    // those before it going backwards. With six sub-blocks and start 3, entries 0..5 serve samples
    // 160..239 and entries 6..11 serve samples 79 down to 0.
    int cb_index[ILBC_MAX_CODED_SUBBLOCKS * 3];
    int cb_gain[ILBC_MAX_CODED_SUBBLOCKS * 3];
    // Must be 0 in a valid frame; otherwise the decoder conceals the frame.
    int empty_bit;
};

// ---- tables ----
extern const IlbcBitAllocation ILBC_BITS_30MS;
extern const IlbcBitAllocation ILBC_BITS_20MS;
extern const float ILBC_LSF_CB[1088];
extern const int ILBC_LSF_DIM[3];
extern const int ILBC_LSF_CB_SIZE[3];
// Also the previous_lsf that a fresh decoder starts from.
extern const float ILBC_LSF_MEAN[10];
extern const float ILBC_LSF_WEIGHTS_30MS[6];
extern const float ILBC_LSF_WEIGHTS_20MS[4];
// Base-10 exponents: the start state's amplitude is 10 to this power, divided by 4.5.
extern const float ILBC_STATE_SCALES[64];
extern const float ILBC_STATE_LEVELS[8];
// The gain tables hold factors for the previous gain's magnitude. The three stages use 32, 16 and
// 8 entries in that order, so precision falls as the stages refine the vector.
extern const float ILBC_GAIN_3BIT[8];
extern const float ILBC_GAIN_4BIT[16];
extern const float ILBC_GAIN_5BIT[32];
// Stored in the opposite order to its use: the tap for the earliest sample is entry 7.
extern const float ILBC_CB_FILTER[8];
extern const float ILBC_HP_ZEROS[3];
extern const float ILBC_HP_POLES[3];
// Places in the enhancer history that the eight stored periods stand for; a segment takes the
// period of the nearest one.
extern const float ILBC_ENH_POSITIONS[8];
// One row per quarter-sample phase. The same rows interpolate the correlation and then extract the
// segment at the chosen fraction, so both steps must agree on the phase order.
extern const float ILBC_ENH_UPSAMPLE[4][7];
extern const float ILBC_ENH_LOWPASS[7];

const IlbcBitAllocation& ilbc_bit_allocation(const IlbcDecoderState* state);

// ---- frame format ----
int ilbc_read_bits(const std::uint8_t** byte, int* bit_pos, int n);
void ilbc_append_bits(int* value, int piece, int width);
// Works in place, and must run after unpacking and before the indices reach the codebook.
void ilbc_expand_cb_indices(int cb_index[]);
void ilbc_write_bits(std::uint8_t** byte, int value, int n, int* bit_pos);
void ilbc_split_bits(int* value, int* first, int* rest, int first_bits, int total_bits);
void ilbc_compress_cb_indices(int cb_index[]);
// Reads every parameter class by class (codebook indices still compressed).
void ilbc_unpack_frame(IlbcFrameParams* params, const std::uint8_t frame[], const IlbcDecoderState* geometry);
// Writes frame_bytes bytes class by class; the inverse of ilbc_unpack_frame.
void ilbc_pack_frame(std::uint8_t frame[], const IlbcFrameParams* params, const IlbcDecoderState* geometry);

// ---- LSF and LPC ----
void ilbc_lsf_dequantize(float lsf[20], const int index[6], int lsf_sets);
// Called between dequantising and building the filters, on the same array.
int ilbc_lsf_stabilise(float lsf[], int order, int vectors);
void ilbc_subblock_lpcs(float lpc[6][11], const float lsf[20], int order, IlbcDecoderState* state);
void ilbc_lsf_blend_to_lpc(float lpc[11], const float lsf_a[10], const float lsf_b[10], float weight, int order);
void ilbc_interpolate(float out[], const float a[], const float b[], float weight, int n);
void ilbc_lsf_to_lpc(float lpc[11], const float lsf[10]);

// ---- excitation ----
void ilbc_fir_filter(const float in[], const float coef[], int n, int order, float out[]);
void ilbc_iir_filter(float io[], const float coef[], int n, int order);
void ilbc_pole_zero_filter(const float in[], const float zeros[], const float poles[], int n, int order, float out[]);
float ilbc_gain_dequantize(int index, float previous, int table_size);
// Number of vectors the adaptive codebook offers for this memory and vector length.
int ilbc_codebook_size(int mem_length, int vector_length);
void ilbc_codebook_vector(float out[], const float mem[], int index, int mem_length, int vector_length);
void ilbc_codebook_excitation(float out[], const int index[3], const int gain_index[3], const float mem[],
                              int mem_length, int vector_length, int stages);
void ilbc_decode_start_state(int scale_index, const int samples[], const float lpc[11], float out[], int length);
void ilbc_decode_residual(IlbcDecoderState* state, float residual[], int start, int scale_index,
                          const int state_samples[], const float lpc[][11], const int cb_index[],
                          const int gain_index[], const int extra_cb_index[3], const int extra_gain_index[3],
                          int state_first);

// ---- synthesis ----
constexpr int ILBC_MAX_LAGS = 100;
float ilbc_normalized_correlation(const float target[], const float regressor[], int n);
// The lag of first .. first + count - 1 (count <= ILBC_MAX_LAGS) whose
// normalized correlation of x[0, n) with x[-lag, n - lag) is largest; the
// smallest such lag on a tie.
int ilbc_best_lag(const float x[], int n, int first, int count);
int ilbc_lag_search(const float residual[], int block_length);
// Filters in place and carries its history in memory, so sub-blocks must be passed in time order.
void ilbc_synthesis_filter(float io[], const float lpc[11], int n, float memory[10]);
void ilbc_output_highpass(const float in[], int n, float out[], float memory[4]);

// ---- concealment ----
void ilbc_plc_correlation(float* cc, float* gain, float* periodicity, const float x[], int lag, int length,
                          int range);
// Called once per frame. A good frame passes lost = 0 with its residual and last filter; a lost
// one passes lost = 1 with null inputs and gets both outputs made up.
void ilbc_conceal(float residual_out[], float lpc_out[11], int lost, const float residual_in[],
                  const float lpc_in[11], int lag, IlbcDecoderState* state);

// ---- enhancer ----
int ilbc_run_enhancer(float out[], const float residual[], IlbcDecoderState* state);
// state is the six samples directly before in; the enhancer passes a pointer into the same
// history.
void ilbc_lowpass_decimate(const float in[], const float coef[7], int n, const float state[6], float out[]);
// out needs room for 4 * n values.
void ilbc_upsample(float out[], const float seq[], int n);
int ilbc_nearest_entry(const float table[], float value, int n);
// Reads n + taps - 1 samples of vec, for example 86 for an 80-sample segment and 7 taps.
void ilbc_sliding_correlation(float out[], const float vec[], const float filter[], int n, int taps);
// Returns the refined position in quarter samples, on the same scale as estimate, which the next
// step of the pitch walk starts from.
float ilbc_refine_segment(float segment[80], const float history[], float estimate, int centre);
void ilbc_pitch_segments(float segments[7][80], const float history[], int centre, const float periods[8]);
void ilbc_smooth_block(float out[80], const float segments[7][80]);
void ilbc_enhance_block(float out[80], const float history[], int centre, const float periods[8]);

// ---- analysis and quantisation (encoder side) ----
void ilbc_autocorrelation(float r[], const float x[], int n, int order);
void ilbc_window(float z[], const float x[], const float y[], int n);
void ilbc_levinson(float a[], float k[], const float r[], int order);
void ilbc_bandwidth_expand(float out[], const float in[], float chirp, int n);
void ilbc_lpc_to_lsf(float lsf[10], const float a[11]);
void ilbc_vector_quantize(float q[], int* index, const float cb[], const float x[], int entries, int dim);
void ilbc_split_vector_quantize(float q[], int index[], const float x[], const float cb[], int splits,
                                const int dim[], const int size[]);
void ilbc_scalar_quantize(float* q, int* index, float x, const float cb[], int size);
// An index has meaning just beside its reference: ilbc_gain_dequantize multiplies the table entry
// by the magnitude of previous, at least 0.1, so both sides must use the same previous gain.
float ilbc_gain_quantize(float gain, float previous, int size, int* index);
