/*
 * Produces G.722.1 frames from speech. The encoder transforms a block of samples, describes each
 * region of 20 coefficients by a power index, then quantises the coefficients for one rate control
 * value after another until build_frame reports that the result fits. The two steps derive the
 * region categories separately from the same power indices and bit budget, and these must agree,
 * because the category decides how magnitudes are grouped and coded.
 */
#include "tools/encoders/g7221/frame_writer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "codec/g7221/basic_ops.h"
#include "codec/g7221/tables.h"

namespace sirentest {

namespace {

// Counts the bits beside the bit writer, since both the category assignment and the overflow check
// depend on how many are already used.
struct Writer {
    SirenBitWriter w{};
    int bits = 0;
    void put(uint32_t value, int n) {
        siren_write_bits(&w, value, n);
        bits += n;
    }
};

// Reads the digits as one number in base largest bin + 1, first digit most significant. With a
// largest bin of 3, the digits 1 and 2 give 1 * 4 + 2 = 6.
int index_of(const int16_t* digits, int c) {
    int index = 0;
    for (int j = 0; j < SIREN_VECTOR_DIMENSION[c]; ++j) index = index * (SIREN_MAX_BIN[c] + 1) + digits[j];
    return index;
}

}  // namespace

// Writes the power indices, the control value, the coded vectors and then the fill. When the
// vectors do not fit, the frame is still filled to its full length but `fits` is false, so the
// caller has to check it.
BuiltFrame build_frame(const FrameLayout& layout, const FrameContent& content) {
    const int n = layout.regions();
    BuiltFrame out;
    out.bytes.assign(static_cast<size_t>(layout.bytes()), 0);
    Writer wr;
    siren_bit_writer_start(&wr.w, out.bytes.data(), out.bytes.data() + out.bytes.size());

    // The first index is stored directly: -7..24 becomes 0..31, the full range of 5 bits.
    wr.put(static_cast<uint32_t>(content.power_index[0] + 7), 5);
    for (int r = 1; r < n; ++r) {
        // Later indices are coded as steps from the region before, shifted so that -12..+11
        // becomes 0..23.
        const int d = content.power_index[r] - content.power_index[r - 1] + 12;
        const SirenCodeWord code = siren_difference_code_word(r, d);
        if (code.length == 0) throw std::out_of_range("power index step outside -12..+11");
        wr.put(code.bits, code.length);
    }
    wr.put(static_cast<uint32_t>(content.control), layout.control_bits());

    int16_t category[28];
    int16_t balance[32];
    // The budget is what remains after the envelope and the control value, so this call must come
    // after both are written.
    siren_assign_categories(static_cast<int16_t>(layout.bits() - wr.bits), static_cast<int16_t>(n),
                            static_cast<int16_t>(layout.possibilities()), content.power_index.data(), category,
                            balance);
    siren_apply_rate_control(static_cast<int16_t>(content.control), category, balance);
    std::copy(category, category + n, out.category.begin());

    for (int r = 0; r < n && out.fits; ++r) {
        const int c = category[r];
        // Category 7 sends no coefficients for the region, and the tables below are not consulted
        // for it.
        if (c >= 7) continue;
        const int dim = SIREN_VECTOR_DIMENSION[c];
        for (int v = 0; v < SIREN_VECTORS_PER_REGION[c]; ++v) {
            const int first = 20 * r + v * dim;
            int16_t digits[5];
            for (int j = 0; j < dim; ++j) {
                digits[j] = std::min<int16_t>(content.magnitude[static_cast<size_t>(first + j)], SIREN_MAX_BIN[c]);
            }
            // Shrink the largest digit until the vector has a code.
            while (siren_vector_code_word(c, index_of(digits, c)).length == 0) {
                *std::max_element(digits, digits + dim) -= 1;
            }
            const SirenCodeWord code = siren_vector_code_word(c, index_of(digits, c));
            // Only nonzero digits have a sign bit, 1 for positive, the first digit's bit highest.
            // Digits 2, 0, 1 with the last one negative give the two bits 10.
            uint32_t signs = 0;
            int sign_count = 0;
            for (int j = 0; j < dim; ++j) {
                if (digits[j] == 0) continue;
                signs = (signs << 1) | (content.negative[static_cast<size_t>(first + j)] ? 0u : 1u);
                ++sign_count;
            }
            // Code and signs are checked together before either is written, so a vector is never
            // split and the frame cannot overrun its length.
            if (wr.bits + code.length + sign_count > layout.bits()) {
                out.fits = false;
                break;
            }
            wr.put(code.bits, code.length);
            if (sign_count > 0) wr.put(signs, sign_count);
        }
    }
    // Taken before the fill, so it tells the bits that carry content.
    out.bits_used = wr.bits;
    while (wr.bits < layout.bits()) wr.put(content.fill_ones ? 1u : 0u, 1);
    siren_flush_bits(&wr.w);
    return out;
}

ToyEncoder::ToyEncoder(FrameLayout layout) : layout_(layout) {}

// Calls must follow the order of the speech: old_ hands the transform the history that overlaps
// with this block.
std::vector<uint8_t> ToyEncoder::encode(const int16_t* samples) {
    const int size = layout_.sample_rate == 16000 ? 320 : 640;
    const int n = layout_.regions();
    int16_t coefs[640];
    const int16_t shift = siren_forward_mlt(samples, old_.data(), coefs, static_cast<int16_t>(size));

    FrameContent content;
    double rms[28];
    for (int r = 0; r < n; ++r) {
        double energy = 0;
        // Summed as double because 20 squares of 16-bit values can exceed a 32-bit integer.
        for (int i = 0; i < 20; ++i) energy += double(coefs[20 * r + i]) * coefs[20 * r + i];
        // Back to the unshifted domain the decoder's envelope lives in.
        rms[r] = std::sqrt(energy / 20.0) / std::ldexp(1.0, shift);
        // One index step is a factor of the square root of 2: an rms of 100 gives 2 * 6.64,
        // rounded to 13. A silent region gets -15 directly, avoiding the logarithm of zero.
        const int want = rms[r] > 0 ? static_cast<int>(std::lround(2.0 * std::log2(rms[r]))) : -15;
        int p = std::clamp(want, r == 0 ? -7 : -15, 24);
        // Keeps the step within what build_frame can code, at the price of accuracy on steep
        // slopes: after an index of 10, a wanted 24 becomes 21.
        if (r > 0) p = std::clamp(p, content.power_index[r - 1] - 12, content.power_index[r - 1] + 11);
        content.power_index[r] = static_cast<int16_t>(p);
    }

    BuiltFrame best;
    // The first control value that fits wins. If none does, the last attempt is returned, with its
    // vectors cut off where the space ran out.
    for (int control = 0; control < layout_.possibilities(); ++control) {
        content.control = control;
        // Quantise against the categories this control value gives.
        int16_t category[28];
        int16_t balance[32];
        // Must add up to exactly what build_frame has written when it assigns categories, or the
        // two would quantise and code by different categories.
        int envelope_bits = 5 + layout_.control_bits();
        for (int r = 1; r < n; ++r) {
            envelope_bits += siren_difference_code_word(r, content.power_index[r] - content.power_index[r - 1] + 12).length;
        }
        siren_assign_categories(static_cast<int16_t>(layout_.bits() - envelope_bits), static_cast<int16_t>(n),
                                static_cast<int16_t>(layout_.possibilities()), content.power_index.data(),
                                category, balance);
        siren_apply_rate_control(static_cast<int16_t>(control), category, balance);
        for (int r = 0; r < n; ++r) {
            // Category 7 is treated as 6 just to have valid table entries; build_frame skips those
            // magnitudes.
            const int c = std::min<int>(category[r], 6);
            const double sd = std::pow(2.0, content.power_index[r] / 2.0);
            for (int i = 0; i < 20; ++i) {
                // The coefficient relative to the level its power index stands for: index 13 means
                // about 90.5, so an unshifted magnitude of 181 gives 2.0.
                const double u = std::fabs(coefs[20 * r + i] / std::ldexp(1.0, shift)) / sd;
                int bin = 0;
                double err = 1e30;
                for (int k = 0; k <= SIREN_MAX_BIN[c]; ++k) {
                    // Picks the nearest centroid, stored in units of 1/4096, so 2.0 is compared as
                    // 8192. On a tie the smaller bin stays.
                    const double e = std::fabs(u - SIREN_CENTROIDS[c][k] / 4096.0);
                    if (e < err) {
                        err = e;
                        bin = k;
                    }
                }
                content.magnitude[static_cast<size_t>(20 * r + i)] = static_cast<int16_t>(bin);
                content.negative[static_cast<size_t>(20 * r + i)] = coefs[20 * r + i] < 0 ? 1 : 0;
            }
        }
        best = build_frame(layout_, content);
        if (best.fits) break;
    }
    return best.bytes;
}

}  // namespace sirentest
