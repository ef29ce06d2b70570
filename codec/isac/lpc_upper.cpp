// Upper-band LPC: order-4 LAR vectors (mean-removed, two-stage transform,
// step 0.15) and six log-gains (6x6 transform, step 0.1).
#include <cmath>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// Codes upper-band filter shapes and gains to and from the range coder. Encoding turns polynomials
// into LARs, subtracts the mean, applies the intra and then the inter transform, quantises and
// writes indices; decoding reads indices and runs the inverse steps in the opposite order. The
// encoder rebuilds its LARs through that same inverse path, so both sides interpolate filters from
// the same quantised values. Gains go through logs, a 6x6 transform and a uniform quantiser. In
// the stream the LAR indices precede the gains, which are one set of six at bandwidth 12 and two
// at 16.
constexpr double LAR_STEP = 0.15;
constexpr double GAIN_STEP = 0.1;

// Tables for one bandwidth. The per-value arrays left, count, init and cdf_start run over 4 *
// vectors entries, while mean has four entries shared by the vectors.
struct UpperLayout {
    int vectors;
    const double* left;
    // Number of levels per value; valid indices run from 0 to count - 1.
    const std::int16_t* count;
    const std::uint16_t* init;
    // Offsets into the shared array ISAC_UB_CDF_DATA, not pointers.
    const std::uint16_t* cdf_start;
    const double* mean;
    const double* intra;  // A, 4x4
    const double* inter;  // B, vectors x vectors
};

// Accepts 12 (2 vectors, 8 values) and 16 (4 vectors, 16 values). Any other bandwidth returns
// false and leaves l unset, so callers must test the result before reading it. The fixed arrays of
// 16 elsewhere rely on 4 vectors being the largest layout.
bool layout_for(int bandwidth, UpperLayout& l) {
    if (bandwidth == 12) {
        l = {2, ISAC_UB12_LAR_LEFT, ISAC_UB12_LAR_COUNT, ISAC_UB12_LAR_INIT, ISAC_UB12_LAR_CDF_START,
             ISAC_UB12_LAR_MEAN, ISAC_UB12_INTRA, ISAC_UB12_INTER};
        return true;
    }
    if (bandwidth == 16) {
        l = {4, ISAC_UB16_LAR_LEFT, ISAC_UB16_LAR_COUNT, ISAC_UB16_LAR_INIT, ISAC_UB16_LAR_CDF_START,
             ISAC_UB16_LAR_MEAN, ISAC_UB16_INTRA, ISAC_UB16_INTER};
        return true;
    }
    return false;
}

void gain_cdfs(const std::uint16_t** cdfs) {
    for (int i = 0; i < 6; ++i) cdfs[i] = ISAC_UB_CDF_DATA + ISAC_UB_GAIN_CDF_START[i];
}

// Rounds to the nearest level and saturates at the ends of the table, so the index always has a
// CDF entry. With left -1.0 and step 0.15, v = -0.68 gives 2.13 + 0.5, index 2, which reconstructs
// to -0.7.
int quantise(double v, double left, double step, int count) {
    int i = static_cast<int>(std::floor((v - left) / step + 0.5));
    if (i < 0) i = 0;
    if (i > count - 1) i = count - 1;
    return i;
}

// Writes 6 blocks of 5 doubles for two vectors and 13 blocks for four.
void interpolate_blocks(const UpperLayout& l, const double* lars, double* blocks) {
    if (l.vectors == 2) {
        isac_interpolate_upper_lpc(lars, lars + 4, blocks, 6);
    } else {
        // Each span makes 5 blocks but starts only 4 blocks (20 doubles) after the last, so
        // neighbouring spans share a block. Ascending order lets the later span rewrite it from
        // its exact starting vector: 3 * 4 + 1 = 13 blocks.
        for (int s = 0; s < 3; ++s) isac_interpolate_upper_lpc(lars + 4 * s, lars + 4 * s + 4,
                                                               blocks + 20 * s, 5);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps of the LAR path (values of vector k, position i at 4k + i)

int isac_dequantize_upper_lar(const std::int32_t* idx, double* out, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int i = 0; i < 4 * l.vectors; ++i) out[i] = l.left[i] + idx[i] * LAR_STEP;
    return 0;
}

// Mixes the same position across vectors, using row p of B where the forward step uses column j.
// The two undo each other only as far as B is orthonormal. in and out must not overlap, because
// inputs are still read after the first outputs are written.
int isac_upper_lar_inter_inverse(const double* in, double* out, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    const int v = l.vectors;
    for (int i = 0; i < 4; ++i)
        for (int p = 0; p < v; ++p) {
            double s = 0.0;
            for (int k = 0; k < v; ++k) s += in[4 * k + i] * l.inter[p * v + k];
            out[4 * p + i] = s;
        }
    return 0;
}

// Mixes the four positions inside one vector with the transpose of the matrix use in the forward
// step. in and out must be separate arrays here too.
int isac_upper_lar_intra_inverse(const double* in, double* out, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int p = 0; p < l.vectors; ++p)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += in[4 * p + k] * l.intra[k * 4 + j];
            out[4 * p + j] = s;
        }
    return 0;
}

int isac_upper_lar_add_mean(double* lars, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int p = 0; p < l.vectors; ++p)
        for (int i = 0; i < 4; ++i) lars[4 * p + i] += l.mean[i];
    return 0;
}

int isac_upper_poly_to_lar(const double* polys, double* lars, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int p = 0; p < l.vectors; ++p) {
        // The stored polynomials leave out the leading 1, so it is put back before the conversion
        // to reflection coefficients.
        double a[5] = {1.0, polys[4 * p], polys[4 * p + 1], polys[4 * p + 2], polys[4 * p + 3]};
        double rc[4];
        isac_poly_to_rc(a, 4, rc);
        isac_rc_to_lar(rc, lars + 4 * p, 4);
    }
    return 0;
}

int isac_upper_lar_remove_mean(double* lars, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int p = 0; p < l.vectors; ++p)
        for (int i = 0; i < 4; ++i) lars[4 * p + i] -= l.mean[i];
    return 0;
}

int isac_upper_lar_intra_forward(const double* in, double* out, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int p = 0; p < l.vectors; ++p)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += in[4 * p + k] * l.intra[j * 4 + k];
            out[4 * p + j] = s;
        }
    return 0;
}

int isac_upper_lar_inter_forward(const double* in, double* out, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    const int v = l.vectors;
    for (int j = 0; j < v; ++j)
        for (int i = 0; i < 4; ++i) {
            double s = 0.0;
            for (int k = 0; k < v; ++k) s += in[4 * k + i] * l.inter[k * v + j];
            out[4 * j + i] = s;
        }
    return 0;
}

// Replaces values with their reconstructed levels as well as returning indices, so the caller can
// go straight on to the inverse transforms.
int isac_quantize_upper_lar(double* values, std::int32_t* idx, std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    for (int i = 0; i < 4 * l.vectors; ++i) {
        idx[i] = quantise(values[i], l.left[i], LAR_STEP, l.count[i]);
        values[i] = l.left[i] + idx[i] * LAR_STEP;
    }
    return 0;
}

// Steps of the gain path (six values)

void isac_upper_gains_to_log(double* gains) {
    // The offset added here is subtracted again in isac_upper_gains_to_linear; the two must stay
    // paired.
    for (int i = 0; i < 6; ++i) gains[i] = std::log(gains[i]) + ISAC_UB_LOG_GAIN_OFFSET;
}

// Multiplies by the transpose of the matrix that isac_upper_gains_inverse uses; in and out must
// not overlap.
void isac_upper_gains_forward(const double* in, double* out) {
    for (int i = 0; i < 6; ++i) {
        double x = 0.0;
        for (int j = 0; j < 6; ++j) x += in[j] * ISAC_UB_GAIN_T[j * 6 + i];
        out[i] = x;
    }
}

void isac_quantize_upper_gains(double* values, std::int32_t* idx) {
    for (int i = 0; i < 6; ++i) {
        idx[i] = quantise(values[i], ISAC_UB_GAIN_LEFT[i], GAIN_STEP, ISAC_UB_GAIN_COUNT[i]);
        values[i] = ISAC_UB_GAIN_LEFT[i] + idx[i] * GAIN_STEP;
    }
}

void isac_dequantize_upper_gains(const std::int32_t* idx, double* out) {
    for (int i = 0; i < 6; ++i) out[i] = ISAC_UB_GAIN_LEFT[i] + idx[i] * GAIN_STEP;
}

void isac_upper_gains_inverse(const double* in, double* out) {
    for (int i = 0; i < 6; ++i) {
        double y = 0.0;
        for (int j = 0; j < 6; ++j) y += ISAC_UB_GAIN_T[i * 6 + j] * in[j];
        out[i] = y;
    }
}

void isac_upper_gains_to_linear(double* values) {
    for (int i = 0; i < 6; ++i) values[i] = std::exp(values[i] - ISAC_UB_LOG_GAIN_OFFSET);
}

namespace {

// The decoder's way from quantised transform values to LAR vectors; the
// encoder reconstructs through it too.
void lars_from_coefs(std::int16_t bandwidth, double* x) {
    // The transforms cannot run in place, so the data goes from x to y and back. Callers have
    // already checked the bandwidth, which is why the results are ignored.
    double y[16];
    isac_upper_lar_inter_inverse(x, y, bandwidth);
    isac_upper_lar_intra_inverse(y, x, bandwidth);
    isac_upper_lar_add_mean(x, bandwidth);
}

}  // namespace

void isac_upper_gains_from_indices(const std::int32_t* idx, double* gains) {
    double x[6];
    isac_dequantize_upper_gains(idx, x);
    isac_upper_gains_inverse(x, gains);
    isac_upper_gains_to_linear(gains);
}

int isac_decode_upper_lpc_gains(double* gains, IsacBitstream& bs) {
    const std::uint16_t* cdfs[6];
    gain_cdfs(cdfs);
    std::int32_t idx[6];
    // Failure leaves gains untouched, since they are written only after all six indices are read.
    if (isac_range_decode_step(idx, bs, cdfs, ISAC_UB_GAIN_INIT, 6) < 0) return -1;
    isac_upper_gains_from_indices(idx, gains);
    return 0;
}

// lars needs 4 * vectors entries, gains 6 or 12. A failed LAR read passes on the range decoder's
// code, a failed gain read gives -1, and by then lars is already filled.
int isac_decode_upper_lpc_shape(IsacBitstream& bs, double* lars, double* gains,
                                std::int16_t bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    const int n = 4 * l.vectors;
    const std::uint16_t* cdfs[16];
    for (int i = 0; i < n; ++i) cdfs[i] = ISAC_UB_CDF_DATA + l.cdf_start[i];
    std::int32_t idx[16];
    const int r = isac_range_decode_step(idx, bs, cdfs, l.init, n);
    if (r < 0) return r;
    isac_dequantize_upper_lar(idx, lars, bandwidth);
    lars_from_coefs(bandwidth, lars);
    if (isac_decode_upper_lpc_gains(gains, bs) < 0) return -1;
    // Bandwidth 16 carries a second set of six gains directly after the first.
    if (bandwidth == 16 && isac_decode_upper_lpc_gains(gains + 6, bs) < 0) return -1;
    return 0;
}

// Blends in the LAR domain and converts each blend to a polynomial, because a direct mix of stable
// polynomials need not be stable. Both ends are included, so n must be at least 2: n = 5 gives
// weights 0, 1/4, 1/2, 3/4 and 1.
void isac_interpolate_upper_lpc(const double* first, const double* second, double* blocks, int n) {
    double step[4], lar[4], rc[4], poly[5];
    for (int i = 0; i < 4; ++i) step[i] = (second[i] - first[i]) / (n - 1);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < 4; ++i) lar[i] = first[i] + step[i] * j;
        isac_lar_to_rc(lar, rc, 4);
        isac_rc_to_poly(rc, 4, poly);
        for (int i = 0; i < 5; ++i) blocks[5 * j + i] = poly[i];
    }
}

// An unsupported bandwidth returns -1, a stream that fails to decode -6680; blocks is untouched in
// both cases.
int isac_decode_lpc_upper(IsacBitstream& bs, double* blocks, int bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    double lars[16], gains[12];
    if (isac_decode_upper_lpc_shape(bs, lars, gains, static_cast<std::int16_t>(bandwidth)) < 0)
        return -6680;
    interpolate_blocks(l, lars, blocks);
    if (bandwidth == 12) {
        // The gain takes the place of each polynomial's leading coefficient.
        for (int s = 0; s < 6; ++s) blocks[5 * s] = gains[s];
    } else {
        // Twelve gains go to blocks 1 to 12 of the 13; block 0 keeps the leading coefficient from
        // the interpolation.
        for (int s = 0; s < 12; ++s) blocks[5 * (s + 1)] = gains[s];
    }
    return 0;
}

// polys is both input and output: on return it holds the quantised LARs, not polynomials. Gains
// are coded separately, so blocks keep the leading coefficients from the interpolation. indices
// may be null.
int isac_encode_lpc_upper(double* polys, IsacBitstream& bs, double* blocks, int bandwidth,
                          std::int32_t* indices) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    const auto bw = static_cast<std::int16_t>(bandwidth);
    const int n = 4 * l.vectors;
    double x[16], z[16];
    isac_upper_poly_to_lar(polys, x, bw);
    isac_upper_lar_remove_mean(x, bw);
    isac_upper_lar_intra_forward(x, z, bw);
    isac_upper_lar_inter_forward(z, x, bw);
    std::int32_t idx[16];
    isac_quantize_upper_lar(x, idx, bw);
    // x now holds reconstructed levels, so this yields the LARs the decoder will get.
    lars_from_coefs(bw, x);
    for (int i = 0; i < n; ++i) {
        polys[i] = x[i];
        if (indices) indices[i] = idx[i];
    }
    isac_encode_upper_lar_indices(idx, bs, bandwidth);
    interpolate_blocks(l, x, blocks);
    return 0;
}

// Uses the same CDF order as isac_decode_upper_lpc_shape; indices must lie within the layout's
// counts.
int isac_encode_upper_lar_indices(const std::int32_t* indices, IsacBitstream& bs,
                                  int bandwidth) {
    UpperLayout l;
    if (!layout_for(bandwidth, l)) return -1;
    const int n = 4 * l.vectors;
    const std::uint16_t* cdfs[16];
    for (int i = 0; i < n; ++i) cdfs[i] = ISAC_UB_CDF_DATA + l.cdf_start[i];
    isac_range_encode(bs, indices, cdfs, n);
    return 0;
}

namespace {
// Side effect: gains is left in the log domain, with the offset added.
void quantise_upper_gains(double* gains, std::int32_t* idx) {
    isac_upper_gains_to_log(gains);
    double x[6];
    isac_upper_gains_forward(gains, x);
    isac_quantize_upper_gains(x, idx);
}

}  // namespace

void isac_encode_upper_gain_indices(const std::int32_t* idx, IsacBitstream& bs) {
    const std::uint16_t* cdfs[6];
    gain_cdfs(cdfs);
    isac_range_encode(bs, idx, cdfs, 6);
}

void isac_encode_upper_lpc_gains(double* gains, IsacBitstream& bs, std::int32_t* indices) {
    std::int32_t idx[6];
    quantise_upper_gains(gains, idx);
    if (indices)
        for (int i = 0; i < 6; ++i) indices[i] = idx[i];
    // Overwrites the log-domain values with the linear gains the decoder will reconstruct.
    isac_upper_gains_from_indices(idx, gains);
    isac_encode_upper_gain_indices(idx, bs);
}

void isac_encode_upper_lpc_gains_plain(double* gains, IsacBitstream& bs) {
    // Leaves the log-domain values (log gain + offset) in the caller's array.
    std::int32_t idx[6];
    quantise_upper_gains(gains, idx);
    isac_encode_upper_gain_indices(idx, bs);
}
