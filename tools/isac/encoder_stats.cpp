// Statistics of what the iSAC encoder codes on recorded speech, for the
// designed LPC tables (read by gen_tables.py, which trains the lower band's
// model 0 and the upper band's distributions on them).
//
// Lower band: the log-area ratios and log-gains that the LPC coder is given,
// from the encoder's own analysis (filter bank, pitch analysis with its
// quantised gains, noise-shaping LPC analysis) over the ktuberling words and
// the pocketsphinx sentences at 16 kHz. Printed: the LAR mean of every
// position (the first three are the format's own), then, with those means
// and the coder's transforms, the histograms of the rounded shape and gain
// coefficients; the gains at 16, 24 and 32 kbit/s alike, since the target
// SNR moves every log-gain by the same amount.
// Upper band: the shape and gain indices the 12 and 16 kHz frame encoders
// code on the words at 32 kHz, at two total rates for each bandwidth.
//
// Nothing printed depends on the tables trained from it: the analysis and
// the indices come before any trained distribution is used (a re-scaling to
// fit a limit, which would use them, is all but ruled out by the loose
// limits here). The coder's transforms and gain means do enter; they are
// trained or designed without these statistics.
//
// Run from the top of the tree after building:
//   build/tools/isac_encoder_stats > tools/isac/encoder_stats.txt
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "codec/isac/internal.h"
#include "codec/isac/isac.h"
#include "codec/isac/tables.h"
#include "tools/encoders/speech.h"
#include "tools/usage.h"

namespace {

constexpr int SUBFRAMES = 6;
// Single-precision 2.1 and 0.45, the coder's LAR scales.
constexpr double LO_SCALE = 2.0999999046325684;
constexpr double HI_SCALE = 0.44999998807907104;
constexpr double BOTTLENECKS[] = {16000.0, 24000.0, 32000.0};

using Histogram = std::map<int, long>;

struct Frame {
    double lar[108];   // 18 per sub-frame
    double log_gain[12];  // low, high per sub-frame, at the first bottleneck
};

// The lower band's LPC input, frame by frame, as the frame encoder makes it.
std::vector<Frame> lower_band_frames(const std::vector<std::int16_t>& pcm) {
    IsacAnalysisFilterbankState bank;
    isac_prefilterbank_init(bank);
    auto pitch = std::make_unique<IsacPitchAnalysisState>();
    isac_pitch_analysis_init(*pitch);
    auto masking = std::make_unique<IsacMaskingState>();
    isac_masking_state_init(*masking);
    const double snr = isac_target_snr_db(BOTTLENECKS[0], 480);
    std::vector<Frame> frames;
    for (std::size_t at = 0; at + 480 <= pcm.size(); at += 480) {
        float in[480];
        for (int k = 0; k < 480; ++k) in[k] = pcm[at + static_cast<std::size_t>(k)];
        float lo_la[240], hi_la[240];
        double lo[240], hi[240];
        isac_two_band_analysis(in, lo_la, hi_la, lo, hi, bank);
        double prefiltered[264], lags[4], gains[4];
        isac_pitch_analysis(lo, prefiltered, *pitch, lags, gains);
        std::int16_t gains_q12[4];
        for (int k = 0; k < 4; ++k) gains_q12[k] = static_cast<std::int16_t>(gains[k] * 4096.0);
        IsacBitstream scratch;
        isac_stream_reset(scratch);
        isac_encode_pitch_gains(gains_q12, scratch, nullptr);
        double lo_blocks[78], hi_blocks[42], vector[120];
        isac_lpc_analysis_lower(prefiltered, hi, *masking, snr, gains_q12, lo_blocks, hi_blocks);
        isac_poly_to_lar(lo_blocks, 12, hi_blocks, 6, SUBFRAMES, vector);
        Frame f;
        for (int s = 0; s < SUBFRAMES; ++s) {
            for (int i = 0; i < 18; ++i) f.lar[18 * s + i] = vector[20 * s + 2 + i];
            f.log_gain[2 * s] = std::log(vector[20 * s]);
            f.log_gain[2 * s + 1] = std::log(vector[20 * s + 1]);
        }
        frames.push_back(f);
    }
    return frames;
}

void print_histograms(const char* name, const std::vector<Histogram>& h) {
    for (std::size_t q = 0; q < h.size(); ++q) {
        std::printf("%s %zu", name, q);
        for (const auto& [value, count] : h[q]) std::printf(" %d:%ld", value, count);
        std::printf("\n");
    }
}

void lower_band(const std::vector<Frame>& frames) {
    // Means of the LAR positions; the format fixes the first three.
    std::vector<double> mean(108, 0.0);
    for (const Frame& f : frames)
        for (int q = 0; q < 108; ++q) mean[static_cast<std::size_t>(q)] += f.lar[q];
    for (double& m : mean) m /= static_cast<double>(frames.size());
    for (int q = 0; q < 3; ++q) mean[static_cast<std::size_t>(q)] = ISAC_LPC_SHAPE_MEANS[0][q];
    std::printf("lpc_shape_means");
    for (double m : mean) std::printf(" %.6f", m);
    std::printf("\n");

    std::vector<Histogram> shape(108), gain(12);
    const double delta[3] = {0.0, 0.05 * std::log(10.0) * (isac_target_snr_db(BOTTLENECKS[1], 480) -
                                                          isac_target_snr_db(BOTTLENECKS[0], 480)),
                             0.05 * std::log(10.0) * (isac_target_snr_db(BOTTLENECKS[2], 480) -
                                                      isac_target_snr_db(BOTTLENECKS[0], 480))};
    for (const Frame& f : frames) {
        double in[108], coded[108];
        for (int s = 0; s < SUBFRAMES; ++s)
            for (int i = 0; i < 18; ++i) {
                const int q = 18 * s + i;
                in[q] = (f.lar[q] - mean[static_cast<std::size_t>(q)]) * (i < 12 ? LO_SCALE : HI_SCALE);
            }
        isac_klt_forward(in, 18, ISAC_LPC_SHAPE_T1[0], ISAC_LPC_SHAPE_T2[0], coded);
        for (int q = 0; q < 108; ++q) ++shape[static_cast<std::size_t>(q)][isac_round_to_int(coded[q])];
        for (double d : delta) {
            double g[12], gcoded[12];
            for (int q = 0; q < 12; ++q) g[q] = (f.log_gain[q] + d - ISAC_LPC_GAIN_MEANS[0][q]) * 4.0;
            isac_klt_forward(g, 2, ISAC_LPC_GAIN_T1[0], ISAC_LPC_GAIN_T2[0], gcoded);
            for (int q = 0; q < 12; ++q) ++gain[static_cast<std::size_t>(q)][isac_round_to_int(gcoded[q])];
        }
    }
    print_histograms("lpc_shape", shape);
    print_histograms("lpc_gain", gain);
}

void upper_band(const std::vector<std::int16_t>& pcm32k) {
    std::vector<Histogram> lar12(8), lar16(16), gain(6);
    for (const std::int32_t bps : {38000, 45000, 50000, 56000}) {
        IsacInstance* inst = nullptr;
        isac_create(&inst);
        isac_set_encoder_rate(inst, 32);
        isac_encoder_init(inst, 1);
        isac_set_rate_and_frame(inst, bps, 30);
        std::uint8_t out[ISAC_ENCODE_BUFFER_BYTES];
        for (std::size_t at = 0; at + 320 <= pcm32k.size(); at += 320) {
            if (isac_encode(inst, &pcm32k[at], out) <= 0) continue;
            const IsacUpperBandEncoder& upper = inst->upper_encoder;
            const int bw = upper.packet_bandwidth_khz;
            if (bw == 0) continue;
            auto& lar = bw == 16 ? lar16 : lar12;
            for (std::size_t q = 0; q < lar.size(); ++q) ++lar[q][upper.saved.lar_index[q]];
            for (int q = 0; q < (bw == 16 ? 12 : 6); ++q) ++gain[static_cast<std::size_t>(q % 6)][upper.saved.gain_index[q]];
        }
        isac_free(inst);
    }
    print_histograms("upper12_lar", lar12);
    print_histograms("upper16_lar", lar16);
    print_histograms("upper_gain", gain);
}

const char kUsage[] =
    "usage: isac_encoder_stats > tools/isac/encoder_stats.txt\n"
    "\n"
    "Prints what the iSAC encoder codes on recorded speech, the statistics\n"
    "tools/isac/gen_tables.py trains the designed LPC tables on: the lower band's\n"
    "log-area ratio means and the histograms of its shape and gain coefficients,\n"
    "and the upper band's shape and gain indices. Needs pocketsphinx-testdata,\n"
    "ktuberling-data and sox; takes about a minute.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = tools::check_no_arguments(argc, argv, kUsage)) return *status;
    std::printf("# Made by tools/isac/encoder_stats.cpp; see there. Histograms: value:count.\n");
    auto pcm16k = speech::words(16000);
    const auto sentences = speech::sentences(16000);
    pcm16k.insert(pcm16k.end(), sentences.begin(), sentences.end());
    lower_band(lower_band_frames(pcm16k));
    upper_band(speech::words(32000));
    return 0;
}
