// Lower-band LPC: model number, 108 shape and 12 gain indices through a
// two-stage KLT, then log-area ratios to polynomials.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "codec/isac/bodies.h"
#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// The working vector has 120 values, 20 per sub-frame: low gain, high gain, 12 low LARs, 6 high
// LARs. The 18 LARs and the 2 gains go through separate transforms, hence 108 shape and 12 gain
// coefficients.
constexpr int SUBFRAMES = 6;
constexpr int SHAPE_PER_SUB = 18;
constexpr int GAIN_PER_SUB = 2;
// Single-precision values of 2.1 and 0.45: the scale of the low and high LARs.
constexpr double LO_LAR_SCALE = 2.0999999046325684;
constexpr double HI_LAR_SCALE = 0.44999998807907104;

void shape_cdfs(int m, const std::uint16_t** cdfs) {
    for (int q = 0; q < 108; ++q) cdfs[q] = ISAC_LPC_SHAPE_CDF_DATA + ISAC_LPC_SHAPE_CDF_START[m][q];
}

void gain_cdfs(int m, const std::uint16_t** cdfs) {
    for (int q = 0; q < 12; ++q) cdfs[q] = ISAC_LPC_GAIN_CDF_DATA + ISAC_LPC_GAIN_CDF_START[m][q];
}

// The level table is flat: model offset, then coefficient offset, then index. Nothing is checked
// here, so i must lie within the coefficient's own range.
double shape_level(int m, int q, int i) {
    return ISAC_LPC_SHAPE_LEVELS[ISAC_LPC_SHAPE_MODEL_OFFSET[m] + ISAC_LPC_SHAPE_COEF_OFFSET[m][q] +
                                 i];
}

double gain_level(int m, int q, int i) {
    return ISAC_LPC_GAIN_LEVELS[ISAC_LPC_GAIN_MODEL_OFFSET[m] + ISAC_LPC_GAIN_COEF_OFFSET[m][q] + i];
}

// Inverts the transform, then undoes the scale and mean removal of isac_encode_klt_lpc. Slots 0
// and 1 of each sub-frame are left alone, so it can run before or after gains_to_vector.
void shape_to_lars(int m, const double* shape_coefs, double* vector) {
    double x[108];
    ISAC_BODIES.klt_inverse(shape_coefs, SHAPE_PER_SUB, ISAC_LPC_SHAPE_T1[m], ISAC_LPC_SHAPE_T2[m],
                            x);
    for (int s = 0; s < SUBFRAMES; ++s) {
        for (int i = 0; i < 12; ++i)
            vector[20 * s + 2 + i] = x[18 * s + i] / LO_LAR_SCALE + ISAC_LPC_SHAPE_MEANS[m][18 * s + i];
        for (int i = 12; i < 18; ++i)
            vector[20 * s + 2 + i] = x[18 * s + i] / HI_LAR_SCALE + ISAC_LPC_SHAPE_MEANS[m][18 * s + i];
    }
}

// Gains are coded as four times the natural logarithm less a mean. Before the transform a step of
// 1 is therefore a factor of exp(0.25), about 1.28, and the rebuilt gain cannot be negative.
void gains_to_vector(int m, const double* gain_coefs, double* vector) {
    double g[12];
    ISAC_BODIES.klt_inverse(gain_coefs, GAIN_PER_SUB, ISAC_LPC_GAIN_T1[m], ISAC_LPC_GAIN_T2[m], g);
    for (int s = 0; s < SUBFRAMES; ++s) {
        vector[20 * s] = std::exp(g[2 * s] / 4.0 + ISAC_LPC_GAIN_MEANS[m][2 * s]);
        vector[20 * s + 1] = std::exp(g[2 * s + 1] / 4.0 + ISAC_LPC_GAIN_MEANS[m][2 * s + 1]);
    }
}

// Counterpart of gains_to_vector, reading the gains from slot 0 of the 13-value low and 7-value
// high blocks. They must be positive for the logarithm.
void gain_coefs_from_blocks(int m, const double* lo, const double* hi, double* coefs) {
    double g[12];
    for (int s = 0; s < SUBFRAMES; ++s) {
        g[2 * s] = (std::log(lo[13 * s]) - ISAC_LPC_GAIN_MEANS[m][2 * s]) * 4.0;
        g[2 * s + 1] = (std::log(hi[7 * s]) - ISAC_LPC_GAIN_MEANS[m][2 * s + 1]) * 4.0;
    }
    isac_klt_forward(g, GAIN_PER_SUB, ISAC_LPC_GAIN_T1[m], ISAC_LPC_GAIN_T2[m], coefs);
}

// qmin is an offset added to the rounded value, not a lower limit: index 0 stands for coefficient
// -qmin. With qmin = 5, x = -7 gives -2 and is clamped to 0.
int clamp_index(double x, int qmin, int qmax) {
    int i = isac_round_to_int(x) + qmin;
    if (i < 0) i = 0;
    if (i > qmax) i = qmax;
    return i;
}

// The gain coefficient's index: that of its nearest level, of two equally
// near the lower. The levels rise with the index, one apart where the table
// is dense (there this is the rounded coefficient plus its offset), wider
// where it reaches far from the mean.
int gain_index(int m, int q, double x) {
    // A coefficient's levels end where the next one's begin. The last coefficient of a model ends
    // at the next model's offset, and that of the last model at the end of the table.
    const int first = ISAC_LPC_GAIN_MODEL_OFFSET[m] + ISAC_LPC_GAIN_COEF_OFFSET[m][q];
    const int end = q < 11 ? ISAC_LPC_GAIN_MODEL_OFFSET[m] + ISAC_LPC_GAIN_COEF_OFFSET[m][q + 1]
                  : m < 2  ? ISAC_LPC_GAIN_MODEL_OFFSET[m + 1]
                           : static_cast<int>(std::size(ISAC_LPC_GAIN_LEVELS));
    const double* levels = ISAC_LPC_GAIN_LEVELS + first;
    const int n = end - first;
    // The first level at or above x, then the nearer of it and the one below.
    const int i = static_cast<int>(std::lower_bound(levels, levels + n, x) - levels);
    // x lies above the top level; returning here also keeps the next test from reading levels[n].
    if (i == n) return n - 1;
    // With levels 1 and 2 and x = 1.5, i is 1 and both distances are 0.5, so the lower index 0
    // wins.
    if (i > 0 && x - levels[i - 1] <= levels[i] - x) return i - 1;
    return i;
}

}  // namespace

// Computes T2 * in * T1 for a matrix of 6 sub-frames by width columns: first across the values
// within a sub-frame, then across the sub-frames. The scratch array limits width to 18. Because
// the second pass reads nothing but that scratch, in and out may be the same array.
void isac_klt_forward(const double* in, int width, const double* t1, const double* t2,
                      double* out) {
    double first[SUBFRAMES * SHAPE_PER_SUB];
    for (int s = 0; s < SUBFRAMES; ++s)
        for (int i = 0; i < width; ++i) {
            double v = 0.0;
            for (int j = 0; j < width; ++j) v += in[s * width + j] * t1[j * width + i];
            first[s * width + i] = v;
        }
    for (int s = 0; s < SUBFRAMES; ++s)
        for (int i = 0; i < width; ++i) {
            double v = 0.0;
            for (int t = 0; t < SUBFRAMES; ++t) v += first[t * width + i] * t2[s * SUBFRAMES + t];
            out[s * width + i] = v;
        }
}

// Same two passes with both matrices transposed, which undoes isac_klt_forward as long as T1 and
// T2 are orthonormal.
void isac_klt_inverse_scalar(const double* in, int width, const double* t1, const double* t2,
                             double* out) {
    double first[SUBFRAMES * SHAPE_PER_SUB];
    for (int s = 0; s < SUBFRAMES; ++s)
        for (int i = 0; i < width; ++i) {
            double v = 0.0;
            for (int j = 0; j < width; ++j) v += in[s * width + j] * t1[i * width + j];
            first[s * width + i] = v;
        }
    for (int s = 0; s < SUBFRAMES; ++s)
        for (int i = 0; i < width; ++i) {
            double v = 0.0;
            for (int t = 0; t < SUBFRAMES; ++t) v += first[t * width + i] * t2[t * SUBFRAMES + s];
            out[s * width + i] = v;
        }
}

// Reads in the order the encoder writes: model number, 108 shape indices, then 12 gain indices.
// The model comes first because it selects the tables for the rest. Range decoder errors are
// passed on, and vector and model are not written on failure.
int isac_decode_klt_lpc(IsacBitstream& bs, double* vector, std::int32_t* model) {
    std::int32_t m = 0;
    const std::uint16_t* model_cdf[1] = {ISAC_LPC_MODEL_CDF};
    const std::uint16_t model_init = 1;
    int r = isac_range_decode_step(&m, bs, model_cdf, &model_init, 1);
    if (r < 0) return r;
    // Must come before m is used, as it indexes the tables below.
    if (m < 0 || m > 2) return -3;
    const std::uint16_t* cdfs[108];
    std::int32_t shape_idx[108];
    shape_cdfs(m, cdfs);
    r = isac_range_decode_step(shape_idx, bs, cdfs, ISAC_LPC_SHAPE_INIT[m], 108);
    if (r < 0) return r;
    std::int32_t gain_idx[12];
    // Reuses the first 12 entries of the shape pointer array, which is no longer needed.
    gain_cdfs(m, cdfs);
    r = isac_range_decode_step(gain_idx, bs, cdfs, ISAC_LPC_GAIN_INIT[m], 12);
    if (r < 0) return r;

    double shape[108], gains[12];
    for (int q = 0; q < 108; ++q) shape[q] = shape_level(m, q, shape_idx[q]);
    for (int q = 0; q < 12; ++q) gains[q] = gain_level(m, q, gain_idx[q]);
    gains_to_vector(m, gains, vector);
    shape_to_lars(m, shape, vector);
    *model = m;
    return 0;
}

// Equals tanh(lar / 2), so moderate values of either sign land strictly between -1 and 1. For
// example, lar = ln 3 gives (3 - 1) / (3 + 1) = 0.5.
void isac_lar_to_rc(const double* lar, double* rc, int n) {
    for (int i = 0; i < n; ++i) {
        const double e = std::exp(lar[i]);
        rc[i] = (e - 1.0) / (e + 1.0);
    }
}

// Raises the order by one per reflection coefficient. For rc = {0.5, 0.2}, order 1 gives {1, 0.5};
// order 2 sets poly[2] = 0.2 and poly[1] = 0.5 + 0.2 * 0.5 = 0.6.
void isac_rc_to_poly(const double* rc, int n, double* poly) {
    poly[0] = 1.0;
    for (int m = 1; m <= n; ++m) {
        // poly[i] + k old_poly[m - i] for 0 < i < m, in place: each pair
        // (i, m - i) is read before either is written.
        const double k = rc[m - 1];
        poly[m] = k;
        for (int i = 1, j = m - 1; i <= j; ++i, --j) {
            const double a = poly[i], b = poly[j];
            poly[i] = a + k * b;
            if (i != j) poly[j] = b + k * a;
        }
    }
}

// The stride of 20 holds two gains and 18 LARs, so lo_order + hi_order may not exceed 18, and
// neither order may exceed 16. The leading 1 of a polynomial is not stored; its slot carries the
// gain.
void isac_lar_to_poly(const double* vector, double* lo, int lo_order, double* hi, int hi_order,
                      int subframes) {
    double rc[16], poly[17];
    for (int s = 0; s < subframes; ++s) {
        const double* v = vector + 20 * s;
        double* l = lo + (lo_order + 1) * s;
        double* h = hi + (hi_order + 1) * s;
        l[0] = v[0];
        h[0] = v[1];
        isac_lar_to_rc(v + 2, rc, lo_order);
        isac_rc_to_poly(rc, lo_order, poly);
        for (int i = 1; i <= lo_order; ++i) l[i] = poly[i];
        isac_lar_to_rc(v + 2 + lo_order, rc, hi_order);
        isac_rc_to_poly(rc, hi_order, poly);
        for (int i = 1; i <= hi_order; ++i) h[i] = poly[i];
    }
}

// Replaces whatever error the decoder reported with -6680 and leaves both block arrays untouched
// in that case.
int isac_decode_lpc_lower(IsacBitstream& bs, double* lo_blocks, double* hi_blocks,
                          std::int32_t* model) {
    double vector[120];
    if (isac_decode_klt_lpc(bs, vector, model) < 0) return -6680;
    isac_lar_to_poly(vector, lo_blocks, 12, hi_blocks, 6, SUBFRAMES);
    return 0;
}

// Undoes isac_rc_to_poly by lowering the order step by step, and destroys a on the way. For a =
// {1, 0.6, 0.2}: rc[1] = 0.2, then (0.6 - 0.2 * 0.6) / 0.96 = 0.5 = rc[0]. Coefficients used as k
// must not be 1 or -1, or d is zero.
void isac_poly_to_rc(double* a, int n, double* rc) {
    double b[32];
    rc[n - 1] = a[n];
    for (int m = n - 1; m >= 1; --m) {
        const double k = rc[m];
        const double d = 1.0 - k * k;
        // Goes through b because a[i] and a[m - i + 1] are both needed in their old form for two
        // results.
        for (int i = 1; i <= m; ++i) b[i] = (a[i] - k * a[m - i + 1]) / d;
        for (int i = 1; i <= m; ++i) a[i] = b[i];
        rc[m - 1] = a[m];
    }
}

// Inverse of isac_lar_to_rc: 0.5 gives ln(1.5 / 0.5) = ln 3. Finite results need rc strictly
// between -1 and 1.
void isac_rc_to_lar(const double* rc, double* lar, int n) {
    for (int i = 0; i < n; ++i) lar[i] = std::log((1.0 + rc[i]) / (1.0 - rc[i]));
}

// Works on copies of the coefficients, since isac_poly_to_rc overwrites its input. The gains pass
// through unchanged into slots 0 and 1.
void isac_poly_to_lar(const double* lo, int lo_order, const double* hi, int hi_order,
                      int subframes, double* vector) {
    double a[17], rc[16];
    for (int s = 0; s < subframes; ++s) {
        double* v = vector + 20 * s;
        const double* l = lo + (lo_order + 1) * s;
        const double* h = hi + (hi_order + 1) * s;
        v[0] = l[0];
        v[1] = h[0];
        a[0] = 1.0;
        for (int i = 1; i <= lo_order; ++i) a[i] = l[i];
        isac_poly_to_rc(a, lo_order, rc);
        isac_rc_to_lar(rc, v + 2, lo_order);
        for (int i = 1; i <= hi_order; ++i) a[i] = h[i];
        isac_poly_to_rc(a, hi_order, rc);
        isac_rc_to_lar(rc, v + 2 + lo_order, hi_order);
    }
}

// Quantises and writes the model number and shape. The gains are merely costed into bits;
// isac_encode_lpc_lower_gains writes them later. On return the LARs in vector are the quantised
// ones, while its gains keep their input values. bits and saved may be null.
void isac_encode_klt_lpc(double* vector, std::int32_t* model, double* bits, IsacBitstream& bs,
                         IsacSavedLowerBandParameters* saved) {
    // The encoder always uses model 0, although isac_decode_klt_lpc accepts 0 to 2.
    const int m = 0;
    double s_in[108];
    for (int s = 0; s < SUBFRAMES; ++s) {
        for (int i = 0; i < 12; ++i)
            s_in[18 * s + i] =
                (vector[20 * s + 2 + i] - ISAC_LPC_SHAPE_MEANS[m][18 * s + i]) * LO_LAR_SCALE;
        for (int i = 12; i < 18; ++i)
            s_in[18 * s + i] =
                (vector[20 * s + 2 + i] - ISAC_LPC_SHAPE_MEANS[m][18 * s + i]) * HI_LAR_SCALE;
    }
    double s_coef[108];
    isac_klt_forward(s_in, SHAPE_PER_SUB, ISAC_LPC_SHAPE_T1[m], ISAC_LPC_SHAPE_T2[m], s_coef);
    double g_in[12], g_coef[12];
    for (int s = 0; s < SUBFRAMES; ++s) {
        g_in[2 * s] = (std::log(vector[20 * s]) - ISAC_LPC_GAIN_MEANS[m][2 * s]) * 4.0;
        g_in[2 * s + 1] = (std::log(vector[20 * s + 1]) - ISAC_LPC_GAIN_MEANS[m][2 * s + 1]) * 4.0;
    }
    isac_klt_forward(g_in, GAIN_PER_SUB, ISAC_LPC_GAIN_T1[m], ISAC_LPC_GAIN_T2[m], g_coef);

    double total = 0.0;
    std::int32_t shape_idx[108];
    for (int q = 0; q < 12; ++q) {
        total += ISAC_LPC_GAIN_BITS[ISAC_LPC_GAIN_COEF_OFFSET[m][q] + gain_index(m, q, g_coef[q])];
    }
    for (int q = 0; q < 108; ++q) {
        // The QMIN and QMAX tables have no model index, so this step is tied to the fixed model
        // above.
        shape_idx[q] = clamp_index(s_coef[q], ISAC_LPC_SHAPE_QMIN[q], ISAC_LPC_SHAPE_QMAX[q]);
        total += ISAC_LPC_SHAPE_BITS[ISAC_LPC_SHAPE_COEF_OFFSET[m][q] + shape_idx[q]];
    }
    *model = m;
    if (bits) *bits = total;
    isac_encode_lpc_lower_shape_indices(m, shape_idx, bs);
    if (saved) {
        saved->lpc_model[saved->frame_slot] = m;
        std::memcpy(saved->lpc_shape_index[saved->frame_slot], shape_idx, sizeof shape_idx);
    }

    // Rebuilds the LARs from the indices with the same levels and inverse transform as the
    // decoder, so that later encoder stages can work with the decoded shape.
    double shape[108];
    for (int q = 0; q < 108; ++q) shape[q] = shape_level(m, q, shape_idx[q]);
    shape_to_lars(m, shape, vector);
}

// Replaces the coefficients in both block arrays with their quantised versions; the gain slots
// come back unchanged. A copy of the result goes to the current slot of saved, which is not
// advanced here.
void isac_encode_lpc_lower(double* lo_blocks, double* hi_blocks, std::int32_t* model,
                           double* bits, IsacBitstream& bs, IsacSavedLowerBandParameters* saved) {
    double vector[120];
    isac_poly_to_lar(lo_blocks, 12, hi_blocks, 6, SUBFRAMES, vector);
    isac_encode_klt_lpc(vector, model, bits, bs, saved);
    isac_lar_to_poly(vector, lo_blocks, 12, hi_blocks, 6, SUBFRAMES);
    if (saved) {
        std::memcpy(saved->lpc_lo[saved->frame_slot], lo_blocks, sizeof saved->lpc_lo[0]);
        std::memcpy(saved->lpc_hi[saved->frame_slot], hi_blocks, sizeof saved->lpc_hi[0]);
    }
}

// Computes indices without touching the bitstream or the blocks.
void isac_quantize_lpc_lower_gains(const double* lo_blocks, const double* hi_blocks, int m,
                                   std::int32_t* indices) {
    double coefs[12];
    gain_coefs_from_blocks(m, lo_blocks, hi_blocks, coefs);
    for (int q = 0; q < 12; ++q)
        indices[q] = gain_index(m, q, coefs[q]);
}

// Returns the six low gains first, then the six high ones. gains_to_vector fills just the two gain
// slots per sub-frame, so the rest of vector stays unset and must not be read.
void isac_dequantize_lpc_lower_gains(int m, const std::int32_t* indices, double* gains) {
    double coefs[12], vector[120];
    for (int q = 0; q < 12; ++q) coefs[q] = gain_level(m, q, indices[q]);
    gains_to_vector(m, coefs, vector);
    for (int s = 0; s < SUBFRAMES; ++s) {
        gains[s] = vector[20 * s];
        gains[6 + s] = vector[20 * s + 1];
    }
}

// Call after isac_encode_lpc_lower with the model it returned: the decoder expects the gains
// behind the shape and uses one model for both. The gain slots then receive the values a decoder
// would rebuild; the coefficients stay as they are.
void isac_encode_lpc_lower_gains(double* lo_blocks, double* hi_blocks, int m, IsacBitstream& bs,
                                 IsacSavedLowerBandParameters* saved) {
    std::int32_t idx[12];
    isac_quantize_lpc_lower_gains(lo_blocks, hi_blocks, m, idx);
    isac_encode_lpc_lower_gain_indices(m, idx, bs);
    if (saved) std::memcpy(saved->lpc_gain_index[saved->frame_slot], idx, sizeof idx);
    double gains[12];
    isac_dequantize_lpc_lower_gains(m, idx, gains);
    for (int s = 0; s < SUBFRAMES; ++s) {
        lo_blocks[13 * s] = gains[s];
        hi_blocks[7 * s] = gains[6 + s];
    }
}

// Writes the model number ahead of the shape indices, since the decoder needs it to choose their
// tables.
void isac_encode_lpc_lower_shape_indices(std::int32_t model, const std::int32_t* indices,
                                         IsacBitstream& bs) {
    const std::uint16_t* model_cdf[1] = {ISAC_LPC_MODEL_CDF};
    isac_range_encode(bs, &model, model_cdf, 1);
    const std::uint16_t* cdfs[108];
    shape_cdfs(model, cdfs);
    isac_range_encode(bs, indices, cdfs, 108);
}

// Does not write the model, so it must equal the one already sent with the shape.
void isac_encode_lpc_lower_gain_indices(std::int32_t model, const std::int32_t* indices,
                                        IsacBitstream& bs) {
    const std::uint16_t* cdfs[12];
    gain_cdfs(model, cdfs);
    isac_range_encode(bs, indices, cdfs, 12);
}
