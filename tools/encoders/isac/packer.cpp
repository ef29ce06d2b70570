/*
 * Builds one iSAC packet from PCM. With an upper band, a QMF first splits the input in two. The
 * lower band's frames share a single range-coded stream, while the upper band gets its own stream,
 * wrapped with a length byte and a CRC and appended. In both, the samples are whitened by a
 * lattice filter whose gain sets the level, transformed and entropy coded. Filter histories live
 * on in IsacPackerState between calls, so one packer should be fed one continuous signal.
 */
#include "tools/encoders/isac/packer.h"

#include <cmath>
#include <cstring>

#include "codec/isac/internal.h"

// The filter banks, masking filters and QMF states carry over from packet to packet; the two
// bitstreams are started afresh for each one that uses them.
struct IsacPackerState {
    IsacAnalysisFilterbankState lower_bank;
    IsacAnalysisFilterbankState upper_bank;
    IsacMaskingState lower_mask;
    IsacMaskingState upper_mask;
    IsacQmfState qmf1, qmf2;
    IsacFftWork fft;
    IsacBitstream lower;
    IsacBitstream upper;
};

namespace {

IsacBitstream fresh_stream() {
    IsacBitstream bs;
    std::memset(bs.stream, 0, sizeof bs.stream);
    isac_stream_reset(bs);
    return bs;
}

// The small starting energy keeps the result above zero on silence, because level_gain divides by
// it.
double rms(const double* x, int n) {
    double e = 1e-9;
    for (int i = 0; i < n; ++i) e += x[i] * x[i];
    return std::sqrt(e / n);
}

// Mild fixed polynomials so that the whitening filters stay gentle.
void flat_blocks(double* blocks, int order, double gain) {
    double rc[12] = {-0.3, 0.1, -0.05, 0.02, 0, 0, 0, 0, 0, 0, 0, 0};
    double poly[13];
    isac_rc_to_poly(rc, order, poly);
    for (int s = 0; s < 6; ++s) {
        blocks[s * (order + 1)] = gain;
        for (int i = 1; i <= order; ++i) blocks[s * (order + 1) + i] = poly[i];
    }
}

// Scales a band to the wanted rms within 1e-4 to 1. An rms of 500 at level 1 gives 0.002; silence
// would give a huge gain and is held at 1.
double level_gain(double band_rms, double level) {
    double g = level / band_rms;
    if (g > 1.0) g = 1.0;
    if (g < 1e-4) g = 1e-4;
    return g;
}

// Codes 30 ms of lower band. A range coder can be read back only in the order written, so the
// sequence of pitch gains, lags, LPC shape, LPC gains and spectrum is part of the format.
void encode_lower_frame(IsacPackerState& st, const std::int16_t* pcm, const IsacPackerOptions& o) {
    float in[480];
    for (int i = 0; i < 480; ++i) in[i] = pcm[i];
    float lla[240], hla[240];
    double low[240], high[240];
    isac_two_band_analysis(in, lla, hla, low, high, st.lower_bank);

    std::int16_t gains[4] = {0, 0, 0, 0};
    if (o.voiced) gains[0] = 1200, gains[1] = 1400, gains[2] = 1500, gains[3] = 1300;
    double lags[4] = {52.0, 53.5, 55.0, 56.0};
    isac_encode_pitch_gains(gains, st.lower, nullptr);
    isac_encode_pitch_lags(lags, gains, st.lower, nullptr, nullptr);
    // The spectrum coder takes this mean as a parameter. The voiced gains as set above sum to
    // 5400, a mean of 1350. Pitch values are just coded here; no pitch filter touches the samples.
    const int mean_gain = (gains[0] + gains[1] + gains[2] + gains[3]) >> 2;

    double lo_blocks[78], hi_blocks[42];
    flat_blocks(lo_blocks, 12, level_gain(rms(low, 240), o.level));
    flat_blocks(hi_blocks, 6, level_gain(rms(high, 240), o.level));
    std::int32_t model = 0;
    double bits = 0.0;
    // The model number set here selects how the gains are coded in the next call, so the two calls
    // cannot be swapped.
    isac_encode_lpc_lower(lo_blocks, hi_blocks, &model, &bits, st.lower);
    isac_encode_lpc_lower_gains(lo_blocks, hi_blocks, model, st.lower);

    float lowf[240], highf[240];
    for (int i = 0; i < 240; ++i) lowf[i] = static_cast<float>(low[i]), highf[i] = static_cast<float>(high[i]);
    double wl[240], wh[240];
    // Whitening follows the LPC coding and reads the same arrays, so it works with whatever values
    // the coders left in them.
    isac_lattice_analysis(12, st.lower_mask.pre_lo_f, st.lower_mask.pre_lo_g, lowf, lo_blocks, wl);
    isac_lattice_analysis(6, st.lower_mask.pre_hi_f, st.lower_mask.pre_hi_g, highf, hi_blocks, wh);
    std::int16_t re[240], im[240];
    isac_forward_transform(wl, wh, re, im, st.fft);
    isac_encode_spectrum_lower(re, im, st.lower, mean_gain);
}

std::vector<std::uint8_t> encode_upper(IsacPackerState& st, const std::int16_t* band,
                                       const IsacPackerOptions& o) {
    st.upper = fresh_stream();
    isac_encode_jitter_bit(0, st.upper);
    isac_encode_bandwidth_bit(o.upper_khz, st.upper);
    double x[480];
    for (int i = 0; i < 480; ++i) x[i] = band[i];
    double polys[16];
    const double rc[4] = {0.2, -0.1, 0.05, 0.0};
    double poly[5];
    isac_rc_to_poly(rc, 4, poly);
    // Four identical filter shapes, stored without the leading 1 of each polynomial.
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 4; ++i) polys[4 * p + i] = poly[i + 1];
    double blocks[65] = {};
    std::int16_t re[240], im[240];
    // At 16 kHz the whole band is coded, as twelve stretches of 40 samples with their gains sent
    // in two groups of six.
    if (o.upper_khz == 16) {
        isac_encode_lpc_upper(polys, st.upper, blocks, 16, nullptr);
        double gains[12];
        for (int s = 0; s < 12; ++s) gains[s] = level_gain(rms(x + 40 * s, 40), o.level);
        isac_encode_upper_lpc_gains(gains, st.upper, nullptr);
        isac_encode_upper_lpc_gains(gains + 6, st.upper, nullptr);
        // Block 0 is skipped, so stretch s has its gain at 5 * (s + 1); the last block starts at
        // 60 and ends at 64, the end of the array.
        for (int s = 0; s < 12; ++s) blocks[5 * (s + 1)] = gains[s];
        float a[240], b[240];
        for (int i = 0; i < 240; ++i) a[i] = static_cast<float>(x[i]), b[i] = static_cast<float>(x[240 + i]);
        double wa[240], wb[240];
        // The halves share one filter state, so the first must be filtered before the second. Its
        // blocks begin at 5, and those of the second at 5 + 6 * 5 = 35.
        isac_lattice_analysis(4, st.upper_mask.pre_lo_f, st.upper_mask.pre_lo_g, a, blocks + 5, wa);
        isac_lattice_analysis(4, st.upper_mask.pre_lo_f, st.upper_mask.pre_lo_g, b, blocks + 35, wb);
        isac_forward_transform(wa, wb, re, im, st.fft);
        isac_encode_spectrum_upper16(re, im, st.upper);
    } else {
        float in[480];
        for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(x[i]);
        float lla[240], hla[240];
        double low[240], high[240];
        // At 12 kHz the band is split again and just the high output is coded. That leaves six
        // stretches, with blocks counted from 0 and silence as the transform's second input.
        isac_two_band_analysis(in, lla, hla, low, high, st.upper_bank);
        isac_encode_lpc_upper(polys, st.upper, blocks, 12, nullptr);
        double gains[6];
        for (int s = 0; s < 6; ++s) gains[s] = level_gain(rms(high + 40 * s, 40), o.level);
        isac_encode_upper_lpc_gains(gains, st.upper, nullptr);
        for (int s = 0; s < 6; ++s) blocks[5 * s] = gains[s];
        float hf[240];
        for (int i = 0; i < 240; ++i) hf[i] = static_cast<float>(high[i]);
        double w[240], zero[240] = {};
        isac_lattice_analysis(4, st.upper_mask.pre_lo_f, st.upper_mask.pre_lo_g, hf, blocks, w);
        isac_forward_transform(w, zero, re, im, st.fft);
        isac_encode_spectrum_upper12(re, im, st.upper);
    }
    const int coded = isac_range_encode_finish(st.upper);
    std::vector<std::uint8_t> payload(st.upper.stream, st.upper.stream + coded);
    // The run begins with its own length, so three bytes are added: 3 and two filler bytes. Adding
    // them before the CRC puts them under both the checksum and the length.
    if (o.fill_run) {
        const int d = 3;
        payload.push_back(static_cast<std::uint8_t>(d));
        for (int i = 1; i < d; ++i) payload.push_back(0xA5);
    }
    std::uint32_t crc = 0;
    isac_crc32(payload.data(), static_cast<std::int16_t>(payload.size()), &crc);
    std::vector<std::uint8_t> layer;
    // The length counts itself and the four CRC bytes: a 40-byte payload gives 45. The CRC covers
    // the payload alone and is sent high byte first.
    layer.push_back(static_cast<std::uint8_t>(payload.size() + 5));
    layer.insert(layer.end(), payload.begin(), payload.end());
    for (int s = 24; s >= 0; s -= 8) layer.push_back(static_cast<std::uint8_t>(crc >> s));
    return layer;
}

}  // namespace

IsacTestPacker::IsacTestPacker() : state_(std::make_unique<IsacPackerState>()) {
    IsacPackerState& st = *state_;
    isac_prefilterbank_init(st.lower_bank);
    isac_prefilterbank_init(st.upper_bank);
    isac_masking_state_init(st.lower_mask);
    isac_masking_state_init(st.upper_mask);
    st.qmf1 = IsacQmfState{};
    st.qmf2 = IsacQmfState{};
    st.fft.cached_n = 0;
}

// Defined here because unique_ptr needs the complete IsacPackerState to delete it, and the header
// just declares that type.
IsacTestPacker::~IsacTestPacker() = default;

std::vector<std::uint8_t> IsacTestPacker::encode(const std::int16_t* pcm,
                                                 const IsacPackerOptions& o) {
    IsacPackerState& st = *state_;
    std::int16_t low_band[960], high_band[960];
    const std::int16_t* lower_pcm = pcm;
    if (o.upper_khz != 0) {
        // Three blocks of 320 samples give 160 per band each, 480 in total. That is one 30 ms
        // frame, so an upper band goes with frames set to 1.
        for (int k = 0; k < 960; k += 320)
            isac_qmf_analysis(pcm + k, low_band + k / 2, high_band + k / 2, st.qmf1, st.qmf2);
        lower_pcm = low_band;
    }
    st.lower = fresh_stream();
    // The frame length leads the stream, since a decoder needs it to know how many frames follow:
    // 480 or 960 samples.
    isac_encode_frame_length(static_cast<std::int16_t>(480 * o.frames), st.lower);
    const std::int32_t bw = o.bw_index;
    isac_encode_bw_index(&bw, st.lower);
    for (int f = 0; f < o.frames; ++f) encode_lower_frame(st, lower_pcm + 480 * f, o);
    const int bytes = isac_range_encode_finish(st.lower);
    std::vector<std::uint8_t> packet(st.lower.stream, st.lower.stream + bytes);
    if (o.upper_khz != 0) {
        const auto layer = encode_upper(st, high_band, o);
        packet.insert(packet.end(), layer.begin(), layer.end());
    }
    return packet;
}
