// The G.723.1 encoder run over speech to gather, for every adaptive-codebook
// gain row it chooses, the least-squares statistics of that row's five taps:
// the taps that would have served best the subframes that chose the row.
// tools/fixed/gen_tables.py builds and runs it to refine the gain tables
// with the encoder in the loop; it is not part of the build.
//
// It wraps the adaptive-codebook search: the generator compiles the search
// under the name real_adaptive_codebook_search_i16, and the wrapper below
// takes its place for the encoder.
//
//   acb_trainer SPEECH.raw...   (16-bit mono at 8 kHz)
// Output: one line per row, "table row count a00..a44 v0..v4", table 0 the
// 85-row table, 1 the 170-row one.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/g723/g723.h"
#include "primitives/fixed/fixed_prims.h"

PrimStatus real_adaptive_codebook_search_i16(std::int16_t L, const std::int16_t* target, const std::int16_t* h,
                                             const std::int16_t* exc, const std::int32_t* err,
                                             std::int16_t* lag_offset_out, std::int16_t* gain_index_out,
                                             std::int16_t subframe, std::int16_t sine_flag, std::int32_t rate);

namespace {

struct RowStats {
    long count = 0;
    double a[5][5] = {};  // sum of F_i . F_j
    double v[5] = {};     // sum of F_i . target
};

RowStats stats[2][170];

// The five filtered taps of the lagged excitation of lag T, as the search
// forms them, in units of the target: tap k contributes b_k / 16384 F_k.
void filtered_taps(const std::int16_t* exc, std::int32_t T, const std::int16_t* h, double (*F)[60])
{
    double r[64];
    r[0] = exc[145 - T - 2];
    r[1] = exc[145 - T - 1];
    for (int i = 0; i < 62; ++i) {
        r[2 + i] = exc[145 - T + (T <= 61 ? i % T : i)];
    }
    for (int k = 0; k < 5; ++k) {
        for (int n = 0; n < 60; ++n) {
            double s = 0;
            for (int m = 0; m <= n; ++m) {
                s += r[m + k] * h[n - m];
            }
            F[k][n] = s / 16384.0;
        }
    }
}

}  // namespace

PrimStatus adaptive_codebook_search_i16(std::int16_t L, const std::int16_t* target, const std::int16_t* h,
                                        const std::int16_t* exc, const std::int32_t* err,
                                        std::int16_t* lag_offset_out, std::int16_t* gain_index_out,
                                        std::int16_t subframe, std::int16_t sine_flag, std::int32_t rate)
{
    const PrimStatus status = real_adaptive_codebook_search_i16(L, target, h, exc, err, lag_offset_out,
                                                                gain_index_out, subframe, sine_flag, rate);
    if (status != PRIM_OK) {
        return status;
    }
    const std::int32_t T = L - 1 + *lag_offset_out;
    const std::int32_t reference = (subframe & 1) == 0 ? T : L;
    RowStats& s = stats[rate == 4 && reference < 58 ? 0 : 1][*gain_index_out];
    double F[5][60];
    filtered_taps(exc, T, h, F);
    ++s.count;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int n = 0; n < 60; ++n) {
                s.a[i][j] += F[i][n] * F[j][n];
            }
        }
        for (int n = 0; n < 60; ++n) {
            s.v[i] += F[i][n] * target[n];
        }
    }
    return status;
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> pcm(bytes.size() / 2);
        for (std::size_t k = 0; k < pcm.size(); ++k) {
            pcm[k] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                               (static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8));
        }
        for (const std::int16_t rate : {G723_RATE_63, G723_RATE_53}) {
            G723EncoderState state;
            g723_encoder_init(&state, G723_MODE_HIGHPASS);
            std::uint8_t frame[24];
            for (std::size_t at = 0; at + 240 <= pcm.size(); at += 240) {
                if (g723_encode_frame(&state, pcm.data() + at, rate, frame) != CODEC_OK) {
                    std::fprintf(stderr, "the encoder failed\n");
                    return 1;
                }
            }
        }
    }
    for (int t = 0; t < 2; ++t) {
        for (int r = 0; r < (t == 0 ? 85 : 170); ++r) {
            const RowStats& s = stats[t][r];
            std::printf("%d %d %ld", t, r, s.count);
            for (const auto& row : s.a) {
                for (double x : row) {
                    std::printf(" %.17g", x);
                }
            }
            for (double x : s.v) {
                std::printf(" %.17g", x);
            }
            std::printf("\n");
        }
    }
    return 0;
}
