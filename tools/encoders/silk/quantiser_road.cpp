/*
 * Turns PCM into quantised frames and finished packets by feeding the codec's routines a simple
 * signal analysis. encode cuts the input into 20 ms frames. For each one, encode_frame extends the
 * sample buffer, has analyse fill a frame control, lets the codec refine it, prefilters the
 * signal, then quantises and writes it. finish_packet closes the range coders once the packet has
 * its frames or the input ends. Buffers, quantiser memories and both writers persist from frame to
 * frame, so frames must be coded in order. set_rate must run before encode, because the
 * constructor leaves the frame length at zero.
 */
#include "tools/encoders/silk/quantiser_road.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace silktest {

namespace {

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

// Prediction coefficients of `x` by autocorrelation and Levinson.
void lpc_of(float* a, const float* x, std::int32_t length, std::int32_t order) {
    // The Hamming window divides by length - 1, so at least two samples are needed.
    std::vector<float> w(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i) {
        w[i] = x[i] * static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * i / (length - 1)));
    }
    // One more entry than the highest order used, 16, because lag 0 is stored too.
    float r[17];
    silk_autocorrelation(r, w.data(), length, order + 1);
    // Raising lag 0 slightly regularises the recursion. The added 1 keeps it positive for an
    // all-zero input, where Levinson would otherwise divide by zero.
    r[0] = r[0] * 1.001f + 1.0f;
    silk_levinson_durbin(a, r, order);
}

bool finite(const float* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// Every float the quantisers read from the frame control.
bool all_finite(const SilkEncoderFrameControl& fc) {
    // The two-dimensional coefficients are scanned as one run of 32 floats from the first row. One
    // NaN or infinity anywhere clears the frame's finite flag.
    return finite(fc.gains, 4) && finite(&fc.pred_coef[0][0], 32) && finite(fc.ltp_coef, 20) &&
           finite(&fc.ltp_scale, 1) && finite(fc.ar2, 64) && finite(fc.lf_ma_shaping, 4) &&
           finite(fc.lf_ar_shaping, 4) && finite(fc.tilt, 4) && finite(fc.harm_shape_gain, 4) &&
           finite(&fc.lambda, 1) && finite(&fc.ltp_pred_cod_gain, 1) && finite(fc.res_nrg, 4);
}

// Normalised correlation, 1 for a perfect repeat. It reads `lag` samples before `r`, so the caller
// must have that much history in front. Silence in either stretch gives 0 rather than a division
// by zero.
double correlation(const float* r, std::int32_t length, std::int32_t lag) {
    const double num = silk_inner_product(r, r - lag, length);
    const double den = silk_energy(r, length) * silk_energy(r - lag, length);
    return den > 0.0 ? num / std::sqrt(den) : 0.0;
}

}  // namespace

QuantiserRoad::QuantiserRoad(const QuantiserSettings& settings)
    : settings_(settings), st_(std::make_unique<SilkEncoderState>()) {
    std::memset(st_.get(), 0, sizeof(SilkEncoderState));
}

// Any packet still open is dropped without being written, since the frame count goes back to zero
// and the coder state is cleared.
void QuantiserRoad::set_rate(std::int32_t khz) {
    SilkEncoderState& st = *st_;
    std::memset(&st, 0, sizeof(st));
    st.internal_khz = khz;
    // Four subframes of 5 ms make a frame: at 16 kHz, 320 samples in subframes of 80.
    st.frame_length = 20 * khz;
    st.subframe_length = 5 * khz;
    st.pitch_lookahead = 2 * khz;
    st.predict_lpc_order = khz == 8 ? 10 : 16;
    st.shaping_lpc_order = settings_.nsq_states > 1 ? 16 : 12;
    st.nsq_states = settings_.nsq_states;
    // The setting is per kHz, so 983 at 16 kHz gives 15728, a warping factor of about 0.24 in Q16.
    st.warping_q16 = settings_.warping * khz;
    st.use_interpolated_nlsfs = settings_.interpolate;
    st.nlsf_survivors = settings_.survivors;
    st.ltp_low_complexity = settings_.nsq_states == 1 ? 1 : 0;
    st.mu_ltp = khz == 8 ? 0.03f : khz == 12 ? 0.025f : khz == 16 ? 0.02f : 0.016f;
    st.packet_loss_percent = settings_.lbrr ? 10 : 0;
    st.lbrr_gain_increases = 3;
    st.speech_activity = 0.8f;
    st.first_frame_after_reset = 1;
    st.prev_lag = 100;
    st.prev_signal_type = 1;
    st.shape.last_gain_index = 1;
    st.nlsf_codebooks[0] = st.nlsf_codebooks[1] = st.predict_lpc_order;
    st.nlsf_codebooks_float[0] = st.nlsf_codebooks_float[1] = st.predict_lpc_order;
    // The resets come after the block clear above, which would otherwise wipe whatever they set.
    silk_nsq_reset(&st.nsq);
    silk_nsq_reset(&st.nsq_lbrr);
    std::memset(pre_ar_, 0, sizeof(pre_ar_));
    pre_lf_ = 0.0f;
    last_input_ = 0.0f;
    pre_at_ = 0;
    // Two frames of history, 40 samples per kHz, hold the longest lag searched, 18 per kHz, plus
    // the extra sample the harmonic filter reads beyond it.
    pre_shaping_.assign(static_cast<std::size_t>(2 * st.frame_length), 0.0f);
    writer_ = {khz, 0, st.frame_length, 0, 1};
    // Both writers start from the same values but advance separately, since the redundant copy is
    // its own stream.
    writer_lbrr_ = writer_;
    frames_in_packet_ = 0;
}

void QuantiserRoad::encode(const std::vector<std::int16_t>& pcm, QuantisedStream* out) {
    const std::int32_t n = st_->frame_length;
    // The frame coded lags the newest input by the 5 ms look-ahead; reading the
    // input that much ahead lines the coded frames up with it.
    const std::size_t ahead = settings_.zero_delay ? static_cast<std::size_t>(5 * st_->internal_khz) : 0;
    std::vector<float> frame(static_cast<std::size_t>(n));
    // Input short of a whole frame at the end gets no frame of its own: 700 samples at 16 kHz make
    // two frames of 320.
    for (std::size_t s = 0; s + static_cast<std::size_t>(n) <= pcm.size(); s += static_cast<std::size_t>(n)) {
        for (std::int32_t i = 0; i < n; ++i) {
            // At 16 kHz the first sample read is pcm[80]. encode_frame stores it 80 samples into
            // the coded frame, so positions match from there on. Reads past the end of the input
            // give zeros.
            const std::size_t at = s + static_cast<std::size_t>(i) + ahead;
            frame[i] = at < pcm.size() ? pcm[at] : 0.0f;
        }
        encode_frame(frame.data(), out);
    }
    // A packet left with fewer frames than planned is still closed, so a later call begins with a
    // new one.
    if (frames_in_packet_ > 0) finish_packet(out);
}

// Expects a zeroed `fc` and the new input already in the buffer. Fields it leaves alone, such as
// the pitch lags of an unvoiced frame, stay zero.
void QuantiserRoad::analyse(SilkEncoderFrameControl* fc, std::vector<float>* residual) {
    SilkEncoderState& st = *st_;
    const std::int32_t khz = st.internal_khz;
    const std::int32_t L = st.frame_length;
    const std::int32_t n = st.subframe_length;
    const std::int32_t p = st.predict_lpc_order;
    // One frame of history, the frame to be coded and 2 ms beyond it.
    const std::int32_t span = 2 * L + st.pitch_lookahead;
    const float* s = st.x_buffer;

    float a[16];
    lpc_of(a, s, span, p);
    silk_bandwidth_expand(a, p, 0.99f);
    residual->assign(static_cast<std::size_t>(span), 0.0f);
    silk_lpc_analysis_filter(residual->data(), a, s, span, p);
    // Skipping the history lets r - lag reach backwards: the longest lag, 18 ms, still lies within
    // the 20 ms in front.
    const float* r = residual->data() + L;

    // Open-loop pitch by the correlation of the frame's residual and of the
    // frame itself, then the contour that suits the subframes best.
    const std::int32_t min_lag = 3 * khz, max_lag = 18 * khz;
    // Lags run from 3 to 18 ms, 48 to 288 samples at 16 kHz. The strict comparison below keeps the
    // shortest lag on a tie.
    std::int32_t lag = min_lag;
    double best = -1.0, best_input = -1.0;
    for (std::int32_t t = min_lag; t <= max_lag; ++t) {
        const double c = correlation(r, L, t);
        if (c > best) {
            best = c;
            lag = t;
        }
        best_input = std::max(best_input, correlation(s + L, L, t));
    }
    // Either correlation can make the frame voiced, but its mean square must also exceed 1e4, an
    // RMS of 100, so faint periodic noise stays unvoiced. Signal type 0 means voiced here.
    const bool voiced = settings_.voicing && (best > 0.45 || best_input > 0.6) && silk_energy(s + L, L) > 1e4 * L;
    fc->ix.signal_type = voiced ? 0 : 1;
    fc->ix.offset_type = 1;
    if (voiced) {
        const std::int32_t contours = khz == 8 ? 11 : 34;
        double best_sum = -1e30;
        for (std::int32_t c = 0; c < contours; ++c) {
            double sum = 0.0;
            bool fits = true;
            for (int k = 0; k < 4; ++k) {
                const std::int32_t off = khz == 8 ? silk::SILK_CONTOUR_8K[k][c] : silk::SILK_CONTOUR[k][c];
                const std::int32_t t = lag + off;
                // A contour that pushes a subframe's lag out of range is ruled out however well it
                // correlates. If none fits, the index stays at its cleared value of zero.
                if (t < min_lag || t > max_lag) fits = false;
                sum += correlation(r + k * n, n, t);
            }
            if (fits && sum > best_sum) {
                best_sum = sum;
                fc->ix.contour_index = c;
            }
        }
        // The index counts from 2 ms, not from the search minimum: lag 160 at 16 kHz becomes 128.
        fc->ix.lag_index = lag - 2 * khz;
        SilkFrameParams lags{};
        // The lags are rebuilt from the indices by the codec's routine, so later steps work with
        // what the written indices stand for.
        silk_pitch_lags_from_index(fc->ix.lag_index, fc->ix.contour_index, &lags, khz);
        for (int k = 0; k < 4; ++k) fc->pitch_lags[k] = lags.pitch_lags[k];
    }

    // The noise level the quantiser may leave: the residual's, lowered by the SNR.
    const float snr_gain = std::pow(2.0f, -0.16f * settings_.snr_db);
    // An SNR of 20 scales by 2^-3.2, about 0.11. The added constant keeps the gain above zero when
    // the residual is silent.
    for (int k = 0; k < 4; ++k) {
        fc->gains[k] = static_cast<float>(std::sqrt(silk_energy(r + k * n, n))) * snr_gain + 1.5583291f;
    }

    float shape[16];
    lpc_of(shape, s + L, L, st.shaping_lpc_order);
    silk_bandwidth_expand(shape, st.shaping_lpc_order, 0.94f);
    if (st.warping_q16 > 0) {
        // The warped quantiser wants the filter in monic warped form.
        const float w = static_cast<float>(st.warping_q16) / 65536.0f;
        // Runs from the top down because each step needs the coefficient above it already updated.
        // The gain below then uses the new first coefficient.
        for (std::int32_t i = st.shaping_lpc_order - 1; i > 0; --i) shape[i - 1] -= w * shape[i];
        const float g = (1.0f - w * w) / (1.0f + w * shape[0]);
        for (std::int32_t i = 0; i < st.shaping_lpc_order; ++i) shape[i] *= g;
    }
    for (int k = 0; k < 4; ++k) {
        // The four subframes share one filter. Rows are 16 apart even at order 12, where the last
        // four entries stay zero.
        for (std::int32_t i = 0; i < st.shaping_lpc_order; ++i) fc->ar2[16 * k + i] = shape[i];
        // Unvoiced at 16 kHz, b is 0.08125, giving -0.91875 for the moving-average term and 0.7725
        // for the recursive one. Voiced frames take b from the pitch lag, so it varies by
        // subframe.
        const float b = voiced ? 0.2f / khz + 3.0f / fc->pitch_lags[k] : 1.3f / khz;
        fc->lf_ma_shaping[k] = b - 1.0f;
        fc->lf_ar_shaping[k] = 1.0f - b - b * 3.0f * (voiced ? 1.0f : 0.6f);
        fc->tilt[k] = voiced ? -0.3f - 0.245f * st.speech_activity : -0.3f;
        fc->harm_shape_gain[k] = voiced ? 0.4f * static_cast<float>(std::sqrt(best)) : 0.0f;
    }
    // With these fields zero, prefilter computes no feedback and returns its input unchanged.
    if (!settings_.shaping) {
        std::memset(fc->ar2, 0, sizeof(fc->ar2));
        std::memset(fc->lf_ma_shaping, 0, sizeof(fc->lf_ma_shaping));
        std::memset(fc->lf_ar_shaping, 0, sizeof(fc->lf_ar_shaping));
        std::memset(fc->tilt, 0, sizeof(fc->tilt));
        std::memset(fc->harm_shape_gain, 0, sizeof(fc->harm_shape_gain));
    }
    fc->current_snr_db = settings_.snr_db;
    // Input quality, sparseness and tilt are fixed, not measured. Only the coding quality follows
    // the SNR setting: 20 gives sigmoid(0.5), about 0.62.
    fc->input_quality = 0.6f;
    fc->coding_quality = sigmoid(0.25f * (settings_.snr_db - 18.0f));
    fc->sparseness = 0.4f;
    fc->input_tilt = 0.1f;
}

// The quantisers add their shaping feedback (short-term AR, low-frequency,
// tilt and harmonic terms, computed on their own output) to the signal they
// track; running the same recursions on the input and taking them off first
// lets the output follow the input while the coding noise takes the shape.
void QuantiserRoad::prefilter(const SilkEncoderFrameControl& fc, const float* x, float* out) {
    const SilkEncoderState& st = *st_;
    const std::int32_t n = st.subframe_length;
    const std::int32_t order = st.shaping_lpc_order;
    // Several quantiser states select the warped form even at zero warping, where the recursion
    // below reduces to a plain delay line.
    const bool warped = st.nsq_states > 1 || st.warping_q16 > 0;
    const float w = static_cast<float>(st.warping_q16) / 65536.0f;
    const std::int32_t size = static_cast<std::int32_t>(pre_shaping_.size());
    // Past shaping value `back` samples ago (1 = the newest).
    const auto shaping = [&](std::int32_t back) { return pre_shaping_[(pre_at_ - back + 2 * size) % size]; };
    for (int k = 0; k < 4; ++k) {
        const float* c = fc.ar2 + 16 * k;
        const float harm = fc.harm_shape_gain[k];
        const std::int32_t lag = fc.ix.signal_type == 0 ? fc.pitch_lags[k] : 0;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::int32_t t = k * n + i;
            const float prev = shaping(1);
            // The feedback works on past samples, so the first one of a frame needs the last input
            // of the previous frame.
            const float past = t > 0 ? x[t - 1] : last_input_;
            float acc = 0.0f;
            if (warped) {
                float u = past + w * pre_ar_[0];
                float v = pre_ar_[0] + w * (pre_ar_[1] - u);
                pre_ar_[0] = u;
                acc = u * c[0];
                // Sections are handled in pairs, each old value being read before it is
                // overwritten. The order must be even, as 12 and 16 are, or the pairs would not
                // line up with the last section below.
                for (std::int32_t j = 2; j < order; j += 2) {
                    u = pre_ar_[j - 1] + w * (pre_ar_[j] - v);
                    pre_ar_[j - 1] = v;
                    acc += v * c[j - 1];
                    const float v_next = pre_ar_[j] + w * (pre_ar_[j + 1] - u);
                    pre_ar_[j] = u;
                    acc += u * c[j];
                    v = v_next;
                }
                pre_ar_[order - 1] = v;
                acc += v * c[order - 1];
            } else {
                float carry = past;
                for (std::int32_t j = 0; j < order; ++j) {
                    const float older = pre_ar_[j];
                    pre_ar_[j] = carry;
                    acc += carry * c[j];
                    carry = older;
                }
            }
            const float n_ar = acc + fc.tilt[k] * pre_lf_;
            const float n_lf = fc.lf_ma_shaping[k] * prev + fc.lf_ar_shaping[k] * pre_lf_;
            float n_ltp = 0.0f;
            if (lag > 0) {
                // Three taps centred on the lag, read before this sample's value is stored, so a
                // distance of 1 is still the previous sample.
                n_ltp = harm * (0.25f * shaping(lag - 1) + 0.5f * shaping(lag) + 0.25f * shaping(lag + 1));
            }
            out[t] = x[t] - n_ar - n_lf - n_ltp;
            pre_lf_ = x[t] - n_ar;
            // The ring stores the value before the harmonic term is taken off, and the output has
            // it removed. Storing the output instead would change the harmonic and low-frequency
            // recursions.
            pre_shaping_[pre_at_] = x[t] - n_ar - n_lf;
            pre_at_ = (pre_at_ + 1) % size;
        }
    }
    last_input_ = x[st.frame_length - 1];
}

void QuantiserRoad::encode_frame(const float* input, QuantisedStream* out) {
    SilkEncoderState& st = *st_;
    const std::int32_t L = st.frame_length;
    const std::int32_t ahead = 5 * st.internal_khz;
    float* x_frame = st.x_buffer + L;
    // New input lands 5 ms past the start of the coded frame. At 16 kHz it fills entries 400 to
    // 719, while entries 320 to 639 are coded now.
    std::memcpy(x_frame + ahead, input, sizeof(float) * static_cast<std::size_t>(L));

    if (frames_in_packet_ == 0) {
        // With a setting of 0 the size follows the packets already in `out`: 0, 1, 2 and 3
        // finished packets give 1, 2, 3 and 1 frames.
        packet_frames_ = settings_.frames_per_packet > 0 ? settings_.frames_per_packet
                                                         : 1 + static_cast<std::int32_t>(out->packets.size()) % 3;
        st.packet_size_ms = 20 * packet_frames_;
    }
    SilkEncoderFrameControl fc;
    std::memset(&fc, 0, sizeof(fc));
    // The seed runs through 0, 1, 2, 3 and repeats, and keeps counting across packets.
    fc.ix.seed = st.frame_counter & 3;
    st.frame_counter += 1;

    std::vector<float> residual;
    analyse(&fc, &residual);
    // Needs the lags and the residual from analyse. The gain indices that the redundant copy
    // adjusts below are not set by analyse, so they have to come from these codec calls.
    silk_find_pred_coefs(&st, &fc, residual.data());
    silk_process_gains(&st, &fc);
    std::vector<float> shaped(static_cast<std::size_t>(L));
    prefilter(fc, x_frame, shaped.data());
    QuantisedFrame qf;
    qf.khz = st.internal_khz;
    // Checked before quantising, because the redundant pass temporarily replaces the gains.
    qf.finite = all_finite(fc) && finite(shaped.data(), shaped.size());

    if (frames_in_packet_ == 0) {
        silk_range_writer_init(&st.range_enc);
        silk_range_writer_init(&st.range_enc_lbrr);
    } else {
        // The mark that another frame follows is written when that frame arrives, not at the end
        // of the one before, since the input may stop early and finish_packet then writes 0
        // instead.
        for (SilkRangeCoder* rc : {&st.range_enc, &st.range_enc_lbrr}) {
            silk_range_write_symbol(rc, 1, silk::SILK_TERMINATION_CDF.data());
        }
    }
    if (settings_.lbrr) {
        // The redundant copy: the same parameters with coarser gains,
        // quantised on its own state, which restarts from the main one at
        // every packet.
        const SilkFrameIndices kept = fc.ix;
        float gains[4];
        std::memcpy(gains, fc.gains, sizeof(gains));
        if (frames_in_packet_ == 0) {
            st.nsq_lbrr = st.nsq;
            st.lbrr_prev_last_gain_index = st.shape.last_gain_index;
            // Only the packet's first index is raised, by 3 and up to 63 at most: 40 becomes 43
            // and 62 becomes 63. Later frames keep their indices and are decoded from the
            // redundant copy's own gain memory.
            fc.ix.gain_indices[0] = std::min(std::max(fc.ix.gain_indices[0] + st.lbrr_gain_increases, 0), 63);
        }
        std::int32_t gains_q16[4];
        silk_dequantize_gains(gains_q16, fc.ix.gain_indices, &st.lbrr_prev_last_gain_index, frames_in_packet_);
        // Q16 to float: 131072 becomes 2.0.
        for (int k = 0; k < 4; ++k) fc.gains[k] = static_cast<float>(gains_q16[k]) / 65536.0f;
        silk_quantize_excitation(&st, &fc, shaped.data(), st.pulses_lbrr, 1);
        writer_lbrr_.frames_in_payload = frames_in_packet_;
        silk_write_frame_params(&writer_lbrr_, &fc.ix, &st.range_enc_lbrr, st.pulses_lbrr);
        qf.lbrr_output.assign(st.nsq_lbrr.output_history, st.nsq_lbrr.output_history + L);
        // The main pass gets its own indices and gains back, but takes the seed as the redundant
        // pass left it.
        const std::int32_t seed = fc.ix.seed;
        fc.ix = kept;
        fc.ix.seed = seed;
        std::memcpy(fc.gains, gains, sizeof(gains));
    }

    silk_quantize_excitation(&st, &fc, shaped.data(), st.pulses, 0);
    writer_.frames_in_payload = frames_in_packet_;
    silk_write_frame_params(&writer_, &fc.ix, &st.range_enc, st.pulses);

    // Copied after quantising and writing, so the record holds the indices that went into the
    // stream.
    qf.ix = fc.ix;
    qf.pulses.assign(st.pulses, st.pulses + L);
    qf.output.assign(st.nsq.output_history, st.nsq.output_history + L);
    // Must come before the frame is appended, so that the current size is this frame's index.
    if (frames_in_packet_ == 0) out->first_frame.push_back(static_cast<std::int32_t>(out->frames.size()));
    out->frames.push_back(std::move(qf));

    // Keeps the coded frame as history along with the 5 ms already received for the next one. The
    // ranges overlap, hence memmove.
    std::memmove(st.x_buffer, st.x_buffer + L, sizeof(float) * static_cast<std::size_t>(L + ahead));
    st.prev_signal_type = fc.ix.signal_type;
    st.prev_lag = fc.pitch_lags[3];
    st.first_frame_after_reset = 0;
    frames_in_packet_ += 1;
    st.frames_in_payload = frames_in_packet_;
    // Reached after the count includes this frame. Closing resets it to zero, which makes the next
    // frame start new coders.
    if (frames_in_packet_ == packet_frames_) finish_packet(out);
}

void QuantiserRoad::finish_packet(QuantisedStream* out) {
    SilkEncoderState& st = *st_;
    for (SilkRangeCoder* rc : {&st.range_enc, &st.range_enc_lbrr}) {
        // Termination 0 marks the end of the stream and has to precede the finish call, after
        // which the byte count is taken.
        silk_range_write_symbol(rc, 0, silk::SILK_TERMINATION_CDF.data());
        silk_range_writer_finish(rc);
    }
    out->packets.emplace_back(st.range_enc.buffer, st.range_enc.buffer + st.range_enc.position);
    // An entry is added even with redundancy switched off, so both packet lists keep the same
    // indexing.
    out->lbrr_packets.emplace_back(st.range_enc_lbrr.buffer, st.range_enc_lbrr.buffer + st.range_enc_lbrr.position);
    frames_in_packet_ = 0;
    st.frames_in_payload = 0;
}

}  // namespace silktest
