/*
 * Encodes 8 kHz speech into iLBC frames, mirroring the decoder as it searches. mini_encode derives
 * quantised LPC filters, takes the residual through them, codes its strongest stretch sample by
 * sample, then predicts the rest of the frame outward from there, forward first and backward last.
 * The codebook memories are filled with decoded values, so the search works from what a decoder
 * will have. MiniEncoder carries filter and LSF history between calls, so it is initialised once
 * and then fed consecutive blocks.
 */
#include "tools/encoders/ilbc/mini_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void lpc_analysis(float lsf[10], const float x[240])
{
    float window[240], z[240], r[11], a[11], k[10], expanded[11];
    for (int i = 0; i < 240; ++i)
        window[i] = 0.5f - 0.5f * std::cos(6.2831855f * (static_cast<float>(i) + 0.5f) / 240.0f);
    ilbc_window(z, x, window, 240);
    ilbc_autocorrelation(r, z, 240, 10);
    // The added 1 keeps r[0] above zero on silence, so the recursion has some energy to divide by.
    r[0] = r[0] * 1.0001f + 1.0f;
    for (int j = 1; j <= 10; ++j) {
        // Gaussian lag window, 60 Hz wide at 8 kHz sampling, which softens sharp spectral peaks.
        // Lag 10 gives f = 0.471 and a factor of about 0.895.
        double f = 2.0 * M_PI * 60.0 * j / 8000.0;
        r[j] *= static_cast<float>(std::exp(-0.5 * f * f));
    }
    ilbc_levinson(a, k, r, 10);
    ilbc_bandwidth_expand(expanded, a, 0.98f, 11);
    ilbc_lpc_to_lsf(lsf, expanded);
}

// The decoder's start-state map applied to arbitrary values (time order).
void start_state_map(float out[], const float values[], const float lpc[11], int n)
{
    float in[10 + 2 * ILBC_MAX_STATE_SHORT] = {};
    float f[10 + 2 * ILBC_MAX_STATE_SHORT] = {};
    // The values go in time-reversed, followed by n zeros that let the filter ring on for n more
    // samples.
    for (int k = 0; k < n; ++k)
        in[10 + k] = values[n - 1 - k];
    // Using the denominator in reverse as the numerator makes the filter all-pass, which is why
    // the map is nearly orthogonal.
    float zeros[11];
    for (int k = 0; k <= 10; ++k)
        zeros[k] = lpc[10 - k];
    ilbc_pole_zero_filter(in + 10, zeros, lpc, 2 * n, 10, f + 10);
    // Adding the ringing to the first n outputs makes the filtering circular, and the falling
    // index restores time order. With n = 57, out[0] is f[66] + f[123].
    for (int k = 0; k < n; ++k)
        out[k] = f[10 + n - 1 - k] + f[10 + 2 * n - 1 - k];
}

// Tells which of 256 codebook indices survive ilbc_compress_cb_indices. The three ranges hold 44 +
// 64 + 20 = 128 indices, which is what a 7-bit field can carry.
bool reachable_compressed(int index)
{
    return index < 44 || (index >= 108 && index < 172) || index >= 236;
}

// Three-stage search of one target against the adaptive codebook of `mem`;
// writes the decoded excitation the decoder will produce.
void codebook_search(const float mem[], int m, int v, const float target[], bool expanded_stages,
                     int index[3], int gain_index[3], float decoded[])
{
    const int size = std::min(ilbc_codebook_size(m, v), v == 40 ? 256 : 128);
    std::vector<float> book(static_cast<std::size_t>(size) * v);
    for (int i = 0; i < size; ++i)
        ilbc_codebook_vector(book.data() + i * v, mem, i, m, v);
    float t[ILBC_CB_MEMORY];
    std::memcpy(t, target, sizeof(float) * v);
    static constexpr int gain_sizes[3] = {32, 16, 8};
    float previous = 1.0f;
    // Greedy search: a stage picks the vector that best matches what the earlier stages left over,
    // then subtracts its quantised share from t.
    for (int s = 0; s < 3; ++s) {
        int best = 0;
        float best_score = -1.0f, best_gain = 0.0f;
        for (int i = 0; i < size; ++i) {
            if (expanded_stages && s > 0 && !reachable_compressed(i))
                continue;
            const float* vec = book.data() + i * v;
            float c = 0.0f, e = 0.0f;
            for (int j = 0; j < v; ++j) {
                c += t[j] * vec[j];
                e += vec[j] * vec[j];
            }
            // Near-silent vectors would make c / e blow up, and the first stage accepts positive
            // gains only. If no vector qualifies, index 0 with gain 0 is what gets quantised.
            if (e <= 1e-6f || (s == 0 && c <= 0.0f))
                continue;
            // This is the energy removed from the target at the ideal gain. With c = 6 and e = 4
            // the gain is 1.5 and the error energy falls by 9.
            float score = c * c / e;
            if (score > best_score) {
                best_score = score;
                best = i;
                best_gain = c / e;
            }
        }
        index[s] = best;
        float q = ilbc_gain_quantize(best_gain, previous, gain_sizes[s], &gain_index[s]);
        for (int j = 0; j < v; ++j)
            t[j] -= q * book[best * v + j];
        // The next stage's gain is quantised relative to this magnitude, so the quantised value is
        // kept here, as the decoder knows no other.
        previous = std::fabs(q);
    }
    ilbc_codebook_excitation(decoded, index, gain_index, mem, m, v, 3);
}

}  // namespace

void mini_encoder_init(MiniEncoder* enc, int mode)
{
    // Clearing comes first, since it would wipe the geometry that ilbc_decoder_init puts in the
    // shadow.
    std::memset(enc, 0, sizeof *enc);
    ilbc_decoder_init(&enc->shadow, mode, 0);
}

IlbcFrameParams mini_encode(MiniEncoder* enc, const float speech[], std::uint8_t frame[])
{
    IlbcDecoderState& g = enc->shadow;
    const int bl = g.block_length;
    IlbcFrameParams params{};

    // LSFs: 30 ms takes one vector around the frame's start and one over the
    // whole frame; 20 ms one vector reaching to the frame's end.
    float ana[120 + ILBC_MAX_BLOCK];
    // 120 past samples precede the new block. At 30 ms the windows cover samples 60 to 299 and 120
    // to 359; at 20 ms the single window covers 40 to 279, the last sample held.
    std::memcpy(ana, enc->analysis_past, sizeof enc->analysis_past);
    std::memcpy(ana + 120, speech, sizeof(float) * bl);
    float lsf[20], lsfq[20];
    if (g.mode == 30) {
        lpc_analysis(lsf, ana + 60);
        lpc_analysis(lsf + 10, ana + 120);
    } else {
        lpc_analysis(lsf, ana + 40);
    }
    for (int s = 0; s < g.lsf_sets; ++s)
        ilbc_split_vector_quantize(lsfq + 10 * s, params.lsf + 3 * s, lsf + 10 * s, ILBC_LSF_CB, 3, ILBC_LSF_DIM,
                                   ILBC_LSF_CB_SIZE);
    ilbc_lsf_stabilise(lsfq, 10, g.lsf_sets);
    float lpc[6][11];
    // Interpolation uses the LSF memory in the shadow, so frames must be encoded in signal order.
    ilbc_subblock_lpcs(lpc, lsfq, 10, &g);

    // Residual through the quantised filters.
    float sig[10 + ILBC_MAX_BLOCK];
    std::memcpy(sig, enc->fir_memory, sizeof enc->fir_memory);
    std::memcpy(sig + 10, speech, sizeof(float) * bl);
    float residual[ILBC_MAX_BLOCK];
    for (int i = 0; i < g.subblock_count; ++i)
        ilbc_fir_filter(sig + 10 + 40 * i, lpc[i], 40, 10, residual + 40 * i);
    // Both histories keep the newest samples: sig holds 10 + bl values and ana 120 + bl, so
    // starting at bl leaves the last 10 and the last 120.
    std::memcpy(enc->fir_memory, sig + bl, sizeof enc->fir_memory);
    std::memcpy(enc->analysis_past, ana + bl, sizeof enc->analysis_past);

    // Start state where the residual is strongest.
    const int last_start = g.mode == 30 ? 5 : 3;
    int start = 1;
    float best = -1.0f;
    // Candidates are pairs of neighbouring subblocks, 80 samples each. The strict comparison gives
    // ties to the earliest, so a silent frame gets start 1.
    for (int s = 1; s <= last_start; ++s) {
        float e = 0.0f;
        for (int i = 0; i < 80; ++i)
            e += residual[40 * (s - 1) + i] * residual[40 * (s - 1) + i];
        if (e > best) {
            best = e;
            start = s;
        }
    }
    const int ssl = g.state_short_length;
    const int d = 80 - ssl;
    const int state_pos = 40 * (start - 1);
    float e_head = 0.0f, e_tail = 0.0f;
    for (int i = 0; i < ssl; ++i) {
        e_head += residual[state_pos + i] * residual[state_pos + i];
        e_tail += residual[state_pos + d + i] * residual[state_pos + d + i];
    }
    // The scalar part covers ssl of the 80 samples, at whichever end has more energy; the other d
    // samples are left to the codebook.
    const int state_first = e_head >= e_tail ? 1 : 0;
    const int p = state_first ? state_pos : state_pos + d;

    // Scalar part: the map is close to orthogonal, so its transpose inverts it.
    float x[ILBC_MAX_STATE_SHORT] = {};
    // Feeding in a unit vector yields one column of the map, and its dot product with the residual
    // is one row of the transpose applied.
    for (int m = 0; m < ssl; ++m) {
        float unit[ILBC_MAX_STATE_SHORT] = {}, column[ILBC_MAX_STATE_SHORT];
        unit[m] = 1.0f;
        start_state_map(column, unit, lpc[start - 1], ssl);
        for (int k = 0; k < ssl; ++k)
            x[m] += column[k] * residual[p + k];
    }
    float peak = 0.0f;
    for (int m = 0; m < ssl; ++m)
        peak = std::max(peak, std::fabs(x[m]));
    // Takes the first scale whose range reaches the peak, or the last entry if none does. A table
    // value of 2 gives 100 / 4.5 = 22.2 and a reach of 82.2, so a peak of 80 fits and is
    // normalised to 3.6.
    int scale = 63;
    for (int i = 0; i < 64; ++i)
        if (std::pow(10.0f, ILBC_STATE_SCALES[i]) / 4.5f * 3.7f >= peak) {
            scale = i;
            break;
        }
    const float max = std::pow(10.0f, ILBC_STATE_SCALES[scale]) / 4.5f;
    for (int m = 0; m < ssl; ++m) {
        float q;
        ilbc_scalar_quantize(&q, &params.state[m], x[m] / max, ILBC_STATE_LEVELS, 8);
    }
    params.start = start;
    params.state_first = state_first;
    params.scale = scale;

    // Mirror of the decoder's residual reconstruction, searching as it goes.
    float dec[ILBC_MAX_BLOCK] = {};
    // The filter must be the one used for the transpose above, or the coded values would map back
    // to a different waveform.
    ilbc_decode_start_state(scale, params.state, lpc[start - 1], dec + p, ssl);
    float mem[ILBC_CB_MEMORY] = {};
    float out[ILBC_MAX_BLOCK];
    float target[ILBC_MAX_BLOCK];
    if (state_first) {
        std::memcpy(mem + ILBC_CB_MEMORY - ssl, dec + p, sizeof(float) * ssl);
        codebook_search(mem + ILBC_CB_MEMORY - 85, 85, d, residual + p + ssl, false, params.extra_cb_index,
                        params.extra_cb_gain, dec + p + ssl);
    } else {
        // To extend backwards, time is reversed: the sample next to the gap becomes the newest in
        // memory, and the target runs away from it. The result is reversed again on its way into
        // dec.
        for (int k = 0; k < ssl; ++k)
            mem[ILBC_CB_MEMORY - 1 - k] = dec[p + k];
        for (int k = 0; k < d; ++k)
            target[k] = residual[p - 1 - k];
        codebook_search(mem + ILBC_CB_MEMORY - 85, 85, d, target, false, params.extra_cb_index,
                        params.extra_cb_gain, out);
        for (int k = 0; k < d; ++k)
            dec[p - 1 - k] = out[k];
    }
    int counter = 0;
    // Six subblocks with start 2 leave three after the state and one before it. The counter runs
    // on across both loops because they share the index and gain arrays.
    const int forward = g.subblock_count - start - 1;
    if (forward > 0) {
        std::memset(mem, 0, sizeof mem);
        std::memcpy(mem + 67, dec + state_pos, sizeof(float) * 80);
        for (int f = 0; f < forward; ++f, ++counter) {
            float* block = dec + 40 * (start + 1 + f);
            // The index limit applies to the first subblock coded, which is a backward one when
            // the state ends the frame.
            codebook_search(mem, 147, 40, residual + 40 * (start + 1 + f), counter == 0, params.cb_index + 3 * counter,
                            params.cb_gain + 3 * counter, block);
            std::memmove(mem, mem + 40, sizeof(float) * 107);
            std::memcpy(mem + 107, block, sizeof(float) * 40);
        }
    }
    const int backward = start - 1;
    if (backward > 0) {
        // Counts the decoded samples from the state to the frame's end, up to the memory length.
        // Forward blocks therefore have to be decoded by now. Start 5 of 6 gives 80; start 2 gives
        // 200, cut to 147.
        const int n = std::min(40 * (g.subblock_count + 1 - start), 147);
        std::memset(mem, 0, sizeof mem);
        for (int k = 0; k < n; ++k)
            mem[146 - k] = dec[state_pos + k];
        for (int i = 0; i < 40 * backward; ++i)
            target[i] = residual[40 * backward - 1 - i];
        for (int b = 0; b < backward; ++b, ++counter) {
            codebook_search(mem, 147, 40, target + 40 * b, counter == 0, params.cb_index + 3 * counter,
                            params.cb_gain + 3 * counter, out + 40 * b);
            std::memmove(mem, mem + 40, sizeof(float) * 107);
            std::memcpy(mem + 107, out + 40 * b, sizeof(float) * 40);
        }
    }
    // Compression waits until the searches are done, because they address the codebook with full
    // indices. The returned parameters hold the compressed ones.
    ilbc_compress_cb_indices(params.cb_index);
    ilbc_pack_frame(frame, &params, &g);
    return params;
}

std::vector<std::uint8_t> mini_encode_signal(const std::vector<float>& speech, int mode)
{
    MiniEncoder enc;
    mini_encoder_init(&enc, mode);
    const int bl = enc.shadow.block_length;
    const int bytes = enc.shadow.frame_bytes;
    std::vector<std::uint8_t> stream;
    // A trailing partial block is dropped: 500 samples at 20 ms give three frames of 160 and leave
    // 20 unused.
    for (std::size_t pos = 0; pos + bl <= speech.size(); pos += bl) {
        std::uint8_t frame[50];
        mini_encode(&enc, speech.data() + pos, frame);
        stream.insert(stream.end(), frame, frame + bytes);
    }
    return stream;
}

// Decodes with one state throughout, so the frames must be consecutive; bytes short of a whole
// frame at the end are ignored.
std::vector<float> decode_signal(const std::vector<std::uint8_t>& stream, int mode, int enhancer)
{
    IlbcDecoderState st;
    const int bl = ilbc_decoder_init(&st, mode, enhancer);
    std::vector<float> out;
    float buf[ILBC_MAX_BLOCK];
    for (std::size_t pos = 0; pos + st.frame_bytes <= stream.size(); pos += st.frame_bytes) {
        ilbc_decode_frame(buf, stream.data() + pos, &st, 1);
        out.insert(out.end(), buf, buf + bl);
    }
    return out;
}
