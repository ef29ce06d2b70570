// Quantised MLT vectors, noise fill of what the frame does not carry, the
// damage tests and the repetition of the last good frame.
#include "codec/g7221/basic_ops.h"
#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

using namespace siren;

int16_t siren_split_vector_index(int16_t index, int16_t digits[], int16_t category) {
    const int16_t base = static_cast<int16_t>(SIREN_MAX_BIN[category] + 1);
    const int16_t inverse = SIREN_MAX_BIN_PLUS_ONE_INVERSE[category];
    int16_t p = index;
    int16_t nonzero = 0;
    for (int j = SIREN_VECTOR_DIMENSION[category] - 1; j >= 0; --j) {
        const int16_t q = low16((int32_t{p} * inverse) >> 15);
        int16_t digit = static_cast<int16_t>(p - q * base);
        // Only an index outside the category's range gets here; keep it
        // inside the centroid row.
        if (digit < 0 || digit > 15) digit = 0;
        digits[j] = digit;
        p = q;
        if (digit != 0) ++nonzero;
    }
    return nonzero;
}

int16_t siren_next_random(int16_t noise[4]) {
    int16_t w = low16(int32_t{noise[0]} + noise[3]);
    if (w < 0) w = static_cast<int16_t>(w + 1);
    noise[3] = noise[2];
    noise[2] = noise[1];
    noise[1] = noise[0];
    noise[0] = w;
    return w;
}

namespace {

// Each half of the region takes its signs from a fresh noise word.
void noise_fill(int16_t* region, int16_t level, bool only_zeros, int16_t noise[4]) {
    const int16_t pos = level;
    const int16_t neg = negate(level);
    for (int half = 0; half < 2; ++half) {
        int16_t w = siren_next_random(noise);
        int16_t* v = region + 10 * half;
        if (!only_zeros) {
            for (int i = 0; i < 10; ++i) v[i] = ((w >> i) & 1) ? pos : neg;
            continue;
        }
        // A coefficient kept takes no bit of the word.
        for (int i = 0; i < 10; ++i) {
            if (v[i] != 0) continue;
            v[i] = (w & 1) ? pos : neg;
            w = static_cast<int16_t>(w >> 1);
        }
    }
}

}  // namespace

namespace {

// One symbol of a vector tree within the frame's bits_left; false when they
// run out inside the code, where a walk of one bit at a time would stop too.
bool decode_vector_index(const SirenTreeTable& tree, SirenBitReader* reader, const uint8_t* frame,
                         int16_t* symbol) {
    const SirenTreeTable::Entry e = tree.entries[siren_peek_bits(reader, frame, SirenTreeTable::BITS)];
    if (e.length > 0) {
        if (e.length > reader->bits_left) return false;
        siren_skip_bits(reader, e.length);
        reader->bits_left = static_cast<int16_t>(reader->bits_left - e.length);
        *symbol = e.value;
        return true;
    }
    if (reader->bits_left < SirenTreeTable::BITS) return false;
    siren_skip_bits(reader, SirenTreeTable::BITS);
    reader->bits_left = static_cast<int16_t>(reader->bits_left - SirenTreeTable::BITS);
    int16_t node = e.value;
    do {
        if (reader->bits_left <= 0) return false;
        node = tree.nodes[node][siren_peek_bits(reader, frame, 1)];
        siren_skip_bits(reader, 1);
        reader->bits_left = static_cast<int16_t>(reader->bits_left - 1);
    } while (node > 0);
    *symbol = negate(node);
    return true;
}

}  // namespace

void siren_decode_mlt_vectors(SirenDecoderState* state, const uint8_t* frame, int16_t n, const int16_t std_dev[],
                              int16_t category[], int16_t coefs[]) {
    // The reader lives in a local for the loop: the coefficient stores could
    // otherwise alias it and force it back to memory after each one.
    SirenBitReader local = state->reader;
    SirenBitReader* reader = &local;
    bool ran_out = false;
    for (int r = 0; r < n; ++r) {
        int16_t c = category[r];
        // Categories outside 0..7 come only from damaged frames: decode them as
        // noise-only regions.
        if (c < 0 || c > 7) c = category[r] = 7;
        const int16_t s = std_dev[r];
        int16_t* region = coefs + SIREN_REGION_SIZE * r;

        if (c < 7) {
            const SirenTreeTable& tree = siren_vector_tree_table(c);
            const uint32_t* digit_table = siren_vector_digit_table(c);
            const int dim = SIREN_VECTOR_DIMENSION[c];
            const int16_t* centroids = SIREN_CENTROIDS[c];
            int16_t* out = region;
            for (int v = 0; v < SIREN_VECTORS_PER_REGION[c]; ++v) {
                int16_t index;
                if (!decode_vector_index(tree, reader, frame, &index)) {
                    ran_out = true;
                    break;
                }
                const uint32_t digits = digit_table[index];
                const int sign_count = static_cast<int>(digits >> 20);
                if (reader->bits_left < sign_count) {
                    ran_out = true;
                    break;
                }
                uint32_t signs = 0;
                uint32_t mask = 0;
                if (sign_count > 0) {
                    signs = siren_peek_bits(reader, frame, sign_count);
                    siren_skip_bits(reader, sign_count);
                    reader->bits_left = static_cast<int16_t>(reader->bits_left - sign_count);
                    mask = 1u << (sign_count - 1);
                }
                for (int j = dim - 1; j >= 0; --j) {
                    const int digit = (digits >> (4 * j)) & 15;
                    const int16_t value = low16(L_shr(L_mult0(s, centroids[digit]), 12));
                    // A value that scales to 0 takes no sign position (and
                    // negating it changes nothing).
                    *out++ = (signs & mask) != 0 ? value : negate(value);
                    mask >>= value != 0 ? 1 : 0;
                }
            }
            if (ran_out) {
                for (int later = r + 1; later < n; ++later) category[later] = 7;
                c = 7;
            }
        }

        if (c == 5 || c == 6) noise_fill(region, mult(s, SIREN_NOISE_FACTOR[c]), true, state->noise);
        if (c == 7) noise_fill(region, mult(s, SIREN_NOISE_FACTOR[7]), false, state->noise);
    }
    if (ran_out) reader->bits_left = -1;
    state->reader = local;
}

void siren_check_frame_errors(SirenDecoderState* state, const uint8_t* frame, int16_t n, int16_t possibilities,
                              int16_t* flag, int16_t control, const int16_t power_index[]) {
    SirenBitReader* reader = &state->reader;
    if (reader->bits_left > 0) {
        // Fill bits are all ones in a sound frame.
        while (reader->bits_left > 0) {
            const int16_t n = reader->bits_left < 24 ? reader->bits_left : int16_t{24};
            if (siren_read_bits(reader, frame, n) != (1u << n) - 1u) *flag = 1;
            reader->bits_left = static_cast<int16_t>(reader->bits_left - n);
        }
    } else if (control < possibilities - 1 && reader->bits_left < 0) {
        // Running short is only expected at the coarsest categorisation.
        *flag = static_cast<int16_t>(*flag | 2);
    }
    for (int r = 0; r < n; ++r) {
        if (power_index[r] > 24 || power_index[r] < -15) {
            *flag = static_cast<int16_t>(*flag | 4);
            break;
        }
    }
}

void siren_repeat_on_error(int16_t frame_size, int16_t valid, int16_t* flag, int16_t coefs[],
                           int16_t old_coefs[], int16_t* mag_shift, int16_t* old_mag_shift) {
    if (*flag != 0) {
        // Repeat the last good frame once; a second bad frame finds it cleared.
        siren_copy_i16(coefs, old_coefs, valid);
        for (int i = 0; i < valid; ++i) old_coefs[i] = 0;
        *mag_shift = *old_mag_shift;
        *old_mag_shift = 0;
    } else {
        siren_copy_i16(old_coefs, coefs, valid);
        *old_mag_shift = *mag_shift;
    }
    for (int i = valid; i < frame_size; ++i) coefs[i] = 0;
}
