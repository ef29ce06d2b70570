// Frame envelope (region powers, magnitude shift) and the categorisation that
// encoder and decoder must reproduce bit for bit.
#include <algorithm>

#include "codec/g7221/basic_ops.h"
#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

using namespace siren;

namespace {

int16_t clamp_category(int16_t c) { return c < 0 ? int16_t{0} : (c > 7 ? int16_t{7} : c); }

// A damaged frame can drive a power index far outside the table; such a
// frame is discarded later, but the look-up itself must stay inside.
int16_t std_dev_at(int32_t index) {
    if (index < 0) index = 0;
    if (index > 63) index = 63;
    return SIREN_STD_DEV[index];
}

int16_t category_of(int16_t offset, int16_t power) { return clamp_category(shr(sub(offset, power), 1)); }

}  // namespace

void siren_decode_region_powers(SirenDecoderState* state, const uint8_t* frame, int16_t n, int16_t std_dev[],
                                int16_t power_index[], int16_t* mag_shift) {
    SirenBitReader* reader = &state->reader;
    const int16_t first = static_cast<int16_t>(siren_read_bits(reader, frame, 5));
    reader->bits_left = sub(reader->bits_left, 5);
    power_index[0] = sub(first, SIREN_POWER_ADJUST);

    for (int r = 1; r < n; ++r) {
        // No limit here: past the frame's end the reader gives zeros, which
        // lead to a leaf of every tree.
        const SirenTreeTable& tree = siren_difference_tree_table(r);
        const SirenTreeTable::Entry e = tree.entries[siren_peek_bits(reader, frame, SirenTreeTable::BITS)];
        int16_t d;
        if (e.length > 0) {
            siren_skip_bits(reader, e.length);
            reader->bits_left = sub(reader->bits_left, e.length);
            d = e.value;
        } else {
            siren_skip_bits(reader, SirenTreeTable::BITS);
            reader->bits_left = sub(reader->bits_left, SirenTreeTable::BITS);
            int16_t node = e.value;
            do {
                node = tree.nodes[node][siren_read_bits(reader, frame, 1)];
                reader->bits_left = sub(reader->bits_left, 1);
            } while (node > 0);
            d = negate(node);
        }
        power_index[r] = low16(L_add(L_add(power_index[r - 1], d), SIREN_DIFF_OFFSET));
    }

    int16_t sum = 0;
    int16_t max = 0;
    for (int r = 0; r < n; ++r) {
        const int16_t i = low16(int32_t{power_index[r]} + SIREN_POWER_TABLE_OFFSET);
        if (i > max) max = i;
        sum = add(sum, std_dev_at(i));
    }

    // Scale so the largest region sits near the top of the 16-bit range; -1..9.
    int16_t shift = 9;
    while (shift >= 0 && (sub(sum, 8) >= 0 || sub(max, 28) > 0)) {
        shift = sub(shift, 1);
        sum = shr(sum, 1);
        max = sub(max, 2);
    }
    *mag_shift = shift;

    for (int r = 0; r < n; ++r) {
        std_dev[r] = std_dev_at(int32_t{power_index[r]} + SIREN_POWER_TABLE_OFFSET + 2 * int32_t{shift});
    }
}

int16_t siren_scale_available_bits(int16_t available_bits, int16_t n) {
    const int16_t coded = n == 14 ? int16_t{320} : int16_t{640};
    if (sub(available_bits, coded) > 0) {
        // Bits above one per coded coefficient count only 5/8.
        available_bits = add(shr(low16(L_mult0(static_cast<int16_t>(available_bits - coded), 5)), 3), coded);
    }
    return available_bits;
}

int16_t siren_category_offset(int16_t available_bits, int16_t n, const int16_t power_index[]) {
    int16_t answer = -32;
    int16_t delta = 32;
    do {
        const int16_t test = add(answer, delta);
        int16_t bits = 0;
        for (int r = 0; r < n; ++r) bits = add(bits, SIREN_EXPECTED_BITS[category_of(test, power_index[r])]);
        if (sub(bits, sub(available_bits, 32)) >= 0) answer = test;
        delta = shr(delta, 1);
    } while (delta > 0);
    return answer;
}

void siren_assign_categories(int16_t available_bits, int16_t n, int16_t possibilities,
                             const int16_t power_index[], int16_t category[], int16_t balance[]) {
    available_bits = siren_scale_available_bits(available_bits, n);
    const int16_t offset = siren_category_offset(available_bits, n, power_index);
    for (int r = 0; r < n; ++r) category[r] = category_of(offset, power_index[r]);

    int16_t expected = 0;
    for (int r = 0; r < n; ++r) expected = add(expected, SIREN_EXPECTED_BITS[category[r]]);
    int16_t max_bits = expected;
    int16_t min_bits = expected;
    int16_t max_cat[SIREN_MAX_REGIONS];
    int16_t min_cat[SIREN_MAX_REGIONS];
    for (int r = 0; r < n; ++r) max_cat[r] = min_cat[r] = category[r];

    // The value a region is ranked by, sub(offset - power, 2 * category), kept
    // per region and renewed when its category moves. A region that cannot
    // move further holds a value no search takes: the searches start at 99
    // and -99 and take strictly better values only.
    int16_t base[SIREN_MAX_REGIONS];
    int16_t max_value[SIREN_MAX_REGIONS];
    int16_t min_value[SIREN_MAX_REGIONS];
    const auto ranked = [&](int r, int16_t c) { return sub(base[r], static_cast<int16_t>(2 * c)); };
    for (int r = 0; r < n; ++r) {
        base[r] = sub(offset, power_index[r]);
        max_value[r] = max_cat[r] > 0 ? ranked(r, max_cat[r]) : int16_t{99};
        min_value[r] = min_cat[r] < 7 ? ranked(r, min_cat[r]) : int16_t{-99};
    }

    int16_t list[64];
    int max_ptr = possibilities;
    int min_ptr = possibilities;
    int16_t max_region = 0;
    int16_t min_region = 0;
    for (int step = 0; step < possibilities - 1; ++step) {
        if (sub(add(max_bits, min_bits), shl(available_bits, 1)) <= 0) {
            // Spend more: the region that gains most from one finer category.
            // The first region of the lowest value below 99.
            int16_t best = 99;
            for (int r = 0; r < n; ++r) best = std::min(best, max_value[r]);
            if (best < 99) {
                int16_t r = 0;
                while (max_value[r] != best) ++r;
                max_region = r;
            }
            list[--max_ptr] = max_region;
            // With no eligible region the remembered one is listed again but
            // its category stays within 0..7.
            int16_t& c = max_cat[max_region];
            if (c > 0) {
                max_bits = sub(max_bits, SIREN_EXPECTED_BITS[c]);
                c = sub(c, 1);
                max_bits = add(max_bits, SIREN_EXPECTED_BITS[c]);
                max_value[max_region] = c > 0 ? ranked(max_region, c) : int16_t{99};
            }
        } else {
            // Spend less: the region that loses least from one coarser category.
            // The last region of the highest value above -99.
            int16_t best = -99;
            for (int r = 0; r < n; ++r) best = std::max(best, min_value[r]);
            if (best > -99) {
                int16_t r = static_cast<int16_t>(n - 1);
                while (min_value[r] != best) --r;
                min_region = r;
            }
            list[min_ptr++] = min_region;
            int16_t& c = min_cat[min_region];
            if (c < 7) {
                min_bits = sub(min_bits, SIREN_EXPECTED_BITS[c]);
                c = add(c, 1);
                min_bits = add(min_bits, SIREN_EXPECTED_BITS[c]);
                min_value[min_region] = c < 7 ? ranked(min_region, c) : int16_t{-99};
            }
        }
    }
    for (int r = 0; r < n; ++r) category[r] = max_cat[r];
    for (int j = 0; j < possibilities - 1; ++j) balance[j] = list[max_ptr + j];
}

void siren_apply_rate_control(int16_t control, int16_t category[], const int16_t balance[]) {
    for (int i = 0; i < control; ++i) {
        int16_t& c = category[balance[i]];
        if (c < 7) c = add(c, 1);
    }
}

void siren_decode_frame(SirenDecoderState* state, const uint8_t* frame, int16_t n, int16_t coefs[640],
                        int16_t* mag_shift, int16_t* old_mag_shift, int16_t old_coefs[640],
                        int16_t frame_error_flag) {
    if (frame_error_flag == 0) {
        int16_t std_dev[SIREN_MAX_REGIONS];
        int16_t power_index[SIREN_MAX_REGIONS];
        int16_t category[SIREN_MAX_REGIONS];
        int16_t balance[32];
        siren_decode_region_powers(state, frame, n, std_dev, power_index, mag_shift);

        const int control_bits = n == 14 ? 4 : 5;
        const int16_t possibilities = n == 14 ? int16_t{16} : int16_t{32};
        const int16_t control = static_cast<int16_t>(siren_read_bits(&state->reader, frame, control_bits));
        state->reader.bits_left = sub(state->reader.bits_left, static_cast<int16_t>(control_bits));

        siren_assign_categories(state->reader.bits_left, n, possibilities, power_index, category, balance);
        siren_apply_rate_control(control, category, balance);
        siren_decode_mlt_vectors(state, frame, n, std_dev, category, coefs);
        siren_check_frame_errors(state, frame, n, possibilities, &frame_error_flag, control, power_index);
    }
    const int16_t frame_size = n == 14 ? int16_t{320} : int16_t{640};
    siren_repeat_on_error(frame_size, static_cast<int16_t>(SIREN_REGION_SIZE * n), &frame_error_flag, coefs,
                          old_coefs, mag_shift, old_mag_shift);
}
