// Residual reconstruction: the scalar start state, its adaptive-codebook
// extension and the codebook-coded sub-blocks forwards and backwards.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/ilbc/bodies.h"
#include "codec/ilbc/internal.h"

// Rebuilds a frame's residual from its quantised parameters. ilbc_decode_residual leads: it
// decodes the scalar start state, completes it to 80 samples, then grows outwards, first to the
// end of the frame and then back to its beginning. Each extension sums three gain-scaled vectors
// that ilbc_codebook_vector cuts from samples already decoded, so the order of the steps decides
// what the memory holds. Backward parts use the same routines on time-reversed samples. The FIR
// and codebook filters are reached through ILBC_BODIES, with scalar versions here.
void ilbc_fir_filter(const float in[], const float coef[], int n, int order, float out[])
{
    ILBC_BODIES.fir(in, coef, n, order, out);
}

void ilbc_fir_scalar(const float in[], const float coef[], int n, int order, float out[])
{
    // The input must have order readable samples before in[0], and out must be a separate buffer,
    // since earlier inputs are read again for later outputs.
    for (int i = 0; i < n; ++i) {
        float acc = coef[0] * in[i];
        for (int k = 1; k <= order; ++k)
            acc += coef[k] * in[i - k];
        out[i] = acc;
    }
}

void ilbc_iir_filter(float io[], const float coef[], int n, int order)
{
    // Works in place: io[-order..-1] must hold the previous outputs, and samples must be handled
    // in rising order because each uses those just finished. coef[0] is not read and counts as 1.
    for (int i = 0; i < n; ++i)
        for (int k = 1; k <= order; ++k)
            io[i] -= coef[k] * io[i - k];
}

void ilbc_pole_zero_filter(const float in[], const float zeros[], const float poles[], int n, int order,
                           float out[])
{
    ilbc_fir_filter(in, zeros, n, order, out);
    ilbc_iir_filter(out, poles, n, order);
}

float ilbc_gain_dequantize(int index, float previous, int table_size)
{
    // Gains are coded relative to the previous gain's magnitude. The floor of 0.1 keeps a
    // near-zero gain from forcing all later stages to near zero.
    float scale = std::fabs(previous);
    if (scale < 0.1f)
        scale = 0.1f;
    switch (table_size) {
    case 8: return scale * ILBC_GAIN_3BIT[index & 7];
    case 16: return scale * ILBC_GAIN_4BIT[index & 15];
    case 32: return scale * ILBC_GAIN_5BIT[index & 31];
    default: return 0.0f;
    }
}

namespace {

int direct_count(int mem_length, int vector_length) { return mem_length - vector_length + 1; }

int base_count(int mem_length, int vector_length)
{
    int b = direct_count(mem_length, vector_length);
    // Vectors of 40 get 20 extra entries for short lags: a memory of 147 gives 108 direct vectors
    // and a base of 128.
    return vector_length == 40 ? b + vector_length / 2 : b;
}

// One vector of a section (plain or filtered memory): a direct lag, or for the
// lags shorter than the vector the half-lag repetition with a short cross-fade.
void section_vector(float out[], const float mem[], int index, int m, int v)
{
    int b = direct_count(m, v);
    if (index < b) {
        // Index 0 is the newest v samples, and each further index starts one sample earlier.
        int k = index + v;
        std::memcpy(out, mem + m - k, sizeof(float) * v);
        return;
    }
    // For v = 40 the first such entry has k = 40 and h = 20. The newest 20 samples fill the first
    // half and are repeated in the second; the last five before the joint fade towards the samples
    // that precede the repeated stretch, to avoid a step.
    int k = std::min(2 * (index - b) + v, m);
    int h = k / 2;
    int l = h - 5;
    for (int j = 0; j < l; ++j)
        out[j] = mem[m - h + j];
    float a = 0.0f;
    for (int j = std::max(l, 0); j < h; ++j) {
        out[j] = (1.0f - a) * mem[m - h + j] + a * mem[m - k + j];
        a += 0.2f;
    }
    for (int j = h; j < v; ++j)
        out[j] = mem[m - k + j];
}

}  // namespace

int ilbc_codebook_size(int mem_length, int vector_length) { return 2 * base_count(mem_length, vector_length); }

void ilbc_codebook_vector(float out[], const float mem[], int index, int mem_length, int vector_length)
{
    int base = base_count(mem_length, vector_length);
    if (index < base) {
        section_vector(out, mem, index, mem_length, vector_length);
        return;
    }
    // The second half of the book reads the memory through a fixed 8-tap
    // filter (a half-sample shift); samples outside the memory count as 0.
    // Only the span the vector can reach is filtered.
    const int e = index - base;
    const int b = direct_count(mem_length, vector_length);
    // Must match the lag k that section_vector derives from the same index, because filtered stays
    // unset before mem_length - reach. With sizes 147 and 40, index 130 gives e = 2 and reach 42,
    // so positions 105..146 are filtered.
    const int reach = std::min(e < b ? e + vector_length : 2 * (e - b) + vector_length, mem_length);
    float filtered[ILBC_CB_MEMORY];
    ILBC_BODIES.codebook_filter(mem, mem_length, mem_length - reach, filtered);
    section_vector(out, filtered, e, mem_length, vector_length);
}

void ilbc_codebook_filter_scalar(const float mem[], int m, int from, float out[])
{
    for (int s = from; s < m; ++s) {
        float acc = 0.0f;
        for (int j = 0; j < 8; ++j) {
            // The filter reaches three samples back and four ahead of s.
            int pos = s - 3 + j;
            if (pos >= 0 && pos < m)
                acc += mem[pos] * ILBC_CB_FILTER[7 - j];
        }
        out[s] = acc;
    }
}

void ilbc_codebook_excitation(float out[], const int index[3], const int gain_index[3], const float mem[],
                              int mem_length, int vector_length, int stages)
{
    float gain[ILBC_STAGES];
    static constexpr int sizes[ILBC_STAGES] = {32, 16, 8};
    float previous = 1.0f;
    for (int s = 0; s < stages; ++s) {
        // The stages form a chain, with 1.0 as the reference for the first. A wrong first gain
        // therefore changes the later ones too.
        gain[s] = ilbc_gain_dequantize(gain_index[s], previous, sizes[s]);
        previous = std::fabs(gain[s]);
    }
    float vec[ILBC_CB_MEMORY];
    for (int s = 0; s < stages; ++s) {
        ilbc_codebook_vector(vec, mem, index[s], mem_length, vector_length);
        // Stage 0 assigns, so out needs no clearing beforehand.
        for (int i = 0; i < vector_length; ++i)
            out[i] = s == 0 ? gain[s] * vec[i] : out[i] + gain[s] * vec[i];
    }
}

void ilbc_decode_start_state(int scale_index, const int samples[], const float lpc[11], float out[], int length)
{
    float max = static_cast<float>(std::pow(10.0, static_cast<double>(ILBC_STATE_SCALES[scale_index & 63]))) / 4.5f;
    // Memories of the all-pass pair sit before the data.
    float in[ILBC_ORDER + 2 * ILBC_MAX_STATE_SHORT] = {};
    float filtered[ILBC_ORDER + 2 * ILBC_MAX_STATE_SHORT] = {};
    float* x = in + ILBC_ORDER;
    float* f = filtered + ILBC_ORDER;
    // The samples go in last first, and the second half of x stays zero so that the filter can
    // ring out for another length samples.
    for (int k = 0; k < length; ++k)
        x[k] = max * ILBC_STATE_LEVELS[samples[length - 1 - k] & 7];
    // Zeros that are the poles' coefficients in reverse order make the filter all-pass: it alters
    // phase and leaves the magnitude spectrum alone.
    float zeros[ILBC_ORDER + 1];
    for (int k = 0; k <= ILBC_ORDER; ++k)
        zeros[k] = lpc[ILBC_ORDER - k];
    ilbc_pole_zero_filter(x, zeros, lpc, 2 * length, ILBC_ORDER, f);
    // Fold the filter's tail back over the block, then undo the time reversal.
    for (int k = 0; k < length; ++k)
        out[k] = f[length - 1 - k] + f[2 * length - 1 - k];
}

void ilbc_decode_residual(IlbcDecoderState* state, float residual[], int start, int scale_index,
                          const int state_samples[], const float lpc[][11], const int cb_index[],
                          const int gain_index[], const int extra_cb_index[3], const int extra_gain_index[3],
                          int state_first)
{
    const int ssl = state->state_short_length;
    const int d = ILBC_STATE_LENGTH - ssl;
    const int state_pos = ILBC_SUBBLOCK * (start - 1);
    // The scalar part is 58 or 57 samples long, and the other 22 or 23 of the 80 follow it or
    // precede it. In 30 ms mode with start 3 and state_first 0, the state begins at 80 and the
    // scalar part at 102.
    const int p = state_first ? state_pos : state_pos + d;

    ilbc_decode_start_state(scale_index, state_samples, lpc[start - 1], residual + p, ssl);

    float mem[ILBC_CB_MEMORY];
    std::memset(mem, 0, sizeof mem);
    if (state_first) {
        std::memcpy(mem + ILBC_CB_MEMORY - ssl, residual + p, sizeof(float) * ssl);
        ilbc_codebook_excitation(residual + p + ssl, extra_cb_index, extra_gain_index,
                                 mem + ILBC_CB_MEMORY - ILBC_STATE_CB_MEMORY, ILBC_STATE_CB_MEMORY, d, ILBC_STAGES);
    } else {
        // Mirrors the scalar part so that residual[p], the sample next to the gap, becomes the
        // newest in memory. The decoded vector then runs backwards in time and is written outwards
        // from p - 1.
        for (int k = 0; k < ssl; ++k)
            mem[ILBC_CB_MEMORY - 1 - k] = residual[p + k];
        float reversed[ILBC_STATE_LENGTH];
        ilbc_codebook_excitation(reversed, extra_cb_index, extra_gain_index,
                                 mem + ILBC_CB_MEMORY - ILBC_STATE_CB_MEMORY, ILBC_STATE_CB_MEMORY, d, ILBC_STAGES);
        for (int k = 0; k < d; ++k)
            residual[p - 1 - k] = reversed[k];
    }

    // Runs on through both loops, so the forward sub-blocks use the first index triples and the
    // backward ones the rest. Together they number two less than the sub-block count.
    int counter = 0;
    const int forward = state->subblock_count - start - 1;
    if (forward > 0) {
        const int lead = ILBC_CB_MEMORY - ILBC_STATE_LENGTH;
        std::memset(mem, 0, sizeof(float) * lead);
        std::memcpy(mem + lead, residual + state_pos, sizeof(float) * ILBC_STATE_LENGTH);
        for (int f = 0; f < forward; ++f, ++counter) {
            float* target = residual + ILBC_SUBBLOCK * (start + 1 + f);
            ilbc_codebook_excitation(target, cb_index + 3 * counter, gain_index + 3 * counter, mem, ILBC_CB_MEMORY,
                                     ILBC_SUBBLOCK, ILBC_STAGES);
            // Drops the oldest 40 samples and appends the new sub-block, so the next one can be
            // predicted from it.
            std::memmove(mem, mem + ILBC_SUBBLOCK, sizeof(float) * (ILBC_CB_MEMORY - ILBC_SUBBLOCK));
            std::memcpy(mem + ILBC_CB_MEMORY - ILBC_SUBBLOCK, target, sizeof(float) * ILBC_SUBBLOCK);
        }
    }

    const int backward = start - 1;
    if (backward > 0) {
        // Everything from the start state to the end of the frame is known by now, and up to 147
        // samples of it serve as mirrored memory. Start 3 of 6 offers 160 samples, cut to 147;
        // start 5 offers 80, with zeros before them.
        int n = std::min(ILBC_SUBBLOCK * (state->subblock_count + 1 - start), ILBC_CB_MEMORY);
        std::memset(mem, 0, sizeof mem);
        for (int k = 0; k < n; ++k)
            mem[ILBC_CB_MEMORY - 1 - k] = residual[state_pos + k];
        float reversed[ILBC_MAX_BLOCK];
        for (int b = 0; b < backward; ++b, ++counter) {
            float* target = reversed + ILBC_SUBBLOCK * b;
            ilbc_codebook_excitation(target, cb_index + 3 * counter, gain_index + 3 * counter, mem, ILBC_CB_MEMORY,
                                     ILBC_SUBBLOCK, ILBC_STAGES);
            std::memmove(mem, mem + ILBC_SUBBLOCK, sizeof(float) * (ILBC_CB_MEMORY - ILBC_SUBBLOCK));
            std::memcpy(mem + ILBC_CB_MEMORY - ILBC_SUBBLOCK, target, sizeof(float) * ILBC_SUBBLOCK);
        }
        for (int i = 0; i < ILBC_SUBBLOCK * backward; ++i)
            residual[ILBC_SUBBLOCK * backward - 1 - i] = reversed[i];
    }
}
