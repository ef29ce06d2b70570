// Arithmetic coder: histogram models (bisection and stepping searches) and
// the logistic model of the spectrum samples. All interval arithmetic is
// unsigned 32-bit and wraps on purpose.
#include <cstring>

#include "codec/isac/internal.h"
#include "codec/isac/tables.h"

namespace {

// floor(W * c / 2^16). The format splits the product into two 32-bit ones,
// (W >> 16) c + ((W & 0xFFFF) c >> 16), which is the same value as long as
// c stays within 16 bits, as every table and the logistic model do.
inline std::uint32_t scale(std::uint32_t w, std::uint32_t c) {
    return static_cast<std::uint32_t>((std::uint64_t{w} * c) >> 16);
}

// A corrupt stream may ask for bytes past the buffer; they read as zero.
inline std::uint32_t byte_at(const IsacBitstream& bs, std::int32_t pos) {
    return (pos >= 0 && pos < ISAC_STREAM_BYTES) ? bs.stream[pos] : 0u;
}

inline void put_byte(IsacBitstream& bs, std::int32_t pos, std::uint8_t v) {
    if (pos >= 0 && pos < ISAC_STREAM_BYTES) bs.stream[pos] = v;
}

void propagate_carry(IsacBitstream& bs, std::int32_t pos) {
    std::int32_t i = pos - 1;
    while (i >= 0 && i < ISAC_STREAM_BYTES) {
        bs.stream[i] = static_cast<std::uint8_t>(bs.stream[i] + 1);
        if (bs.stream[i] != 0) break;
        --i;
    }
}

// Codes one interval [low, high] of the scaled model; returns false when a
// byte landed at `stop_at` (the logistic coder's 400-byte limit).
bool encode_interval(IsacBitstream& bs, std::uint32_t& w, std::uint32_t& value, std::int32_t& pos,
                     std::uint32_t c_lo, std::uint32_t c_hi, std::int32_t stop_at) {
    std::uint32_t low = scale(w, c_lo);
    const std::uint32_t high = scale(w, c_hi);
    low += 1;
    w = high - low;
    value += low;
    if (value < low) propagate_carry(bs, pos);
    while (w < (1u << 24)) {
        put_byte(bs, pos, static_cast<std::uint8_t>(value >> 24));
        const bool hit = pos == stop_at;
        ++pos;
        value <<= 8;
        w <<= 8;
        if (hit) return false;
    }
    return true;
}

struct DecodeCursor {
    std::uint32_t w;
    std::uint32_t value;
    std::int32_t pos;
};

DecodeCursor open_cursor(const IsacBitstream& bs) {
    DecodeCursor c{bs.range_width, bs.stream_value, bs.stream_index};
    if (bs.stream_index == 0) {
        c.value = (byte_at(bs, 0) << 24) | (byte_at(bs, 1) << 16) | (byte_at(bs, 2) << 8) |
                  byte_at(bs, 3);
        c.pos = 3;
    }
    return c;
}

// Takes the whole bytes the width now lacks to be 2^24 or more again: as
// many as its leading zero bytes, read in one step while four bytes lie within
// the buffer. The width is not zero.
inline void renormalise(const IsacBitstream& bs, DecodeCursor& c) {
    const int bytes = __builtin_clz(c.w) >> 3;
    if (c.pos + 4 < ISAC_STREAM_BYTES) {
        const std::uint8_t* p = bs.stream + c.pos + 1;
        const std::uint64_t next = (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) |
                                   (std::uint64_t{p[2]} << 8) | p[3];
        const std::uint64_t joined = (std::uint64_t{c.value} << 32) | next;
        c.value = static_cast<std::uint32_t>((joined << (8 * bytes)) >> 32);
        c.w <<= 8 * bytes;
        c.pos += bytes;
        return;
    }
    while (c.w < (1u << 24)) {
        ++c.pos;
        c.w <<= 8;
        c.value = (c.value << 8) | byte_at(bs, c.pos);
    }
}

// Narrows to (lo, hi] and renormalises. A width of zero would never leave the
// loop, so it is reported instead (false).
inline bool narrow(const IsacBitstream& bs, DecodeCursor& c, std::uint32_t lo, std::uint32_t hi) {
    c.w = hi - (lo + 1);
    c.value -= lo + 1;
    if (c.w == 0) return false;
    renormalise(bs, c);
    return true;
}

int close_cursor(IsacBitstream& bs, const DecodeCursor& c) {
    bs.range_width = c.w;
    bs.stream_value = c.value;
    bs.stream_index = c.pos;
    return c.w > 0x01FFFFFFu ? c.pos - 2 : c.pos - 1;
}

}  // namespace

void isac_stream_reset(IsacBitstream& bs) {
    bs.range_width = 0xFFFFFFFFu;
    bs.stream_value = 0;
    bs.stream_index = 0;
}

void isac_range_encode(IsacBitstream& bs, const std::int32_t* symbols,
                       const std::uint16_t* const* cdfs, int n) {
    std::uint32_t w = bs.range_width;
    std::uint32_t value = bs.stream_value;
    std::int32_t pos = bs.stream_index;
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* t = cdfs[i];
        encode_interval(bs, w, value, pos, t[symbols[i]], t[symbols[i] + 1], -1);
    }
    bs.range_width = w;
    bs.stream_value = value;
    bs.stream_index = pos;
}

int isac_range_encode_finish(IsacBitstream& bs) {
    const std::int32_t p = bs.stream_index;
    if (bs.range_width > 0x01FFFFFFu) {
        bs.stream_value += 0x01000000u;
        if (bs.stream_value <= 0x00FFFFFFu) propagate_carry(bs, p);
        put_byte(bs, p, static_cast<std::uint8_t>(bs.stream_value >> 24));
        return p + 1;
    }
    bs.stream_value += 0x00010000u;
    if (bs.stream_value <= 0x0000FFFFu) propagate_carry(bs, p);
    put_byte(bs, p, static_cast<std::uint8_t>(bs.stream_value >> 24));
    put_byte(bs, p + 1, static_cast<std::uint8_t>(bs.stream_value >> 16));
    return p + 2;
}

int isac_range_decode_bisect(std::int32_t* symbols, IsacBitstream& bs,
                             const std::uint16_t* const* cdfs, const std::uint16_t* sizes, int n) {
    if (bs.range_width == 0) return -2;
    DecodeCursor c = open_cursor(bs);
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* t = cdfs[i];
        int k = sizes[i] >> 1;
        int idx = k - 1;
        std::uint32_t lo = 0, hi = c.w;
        std::uint32_t w;
        for (;;) {
            w = scale(c.w, t[idx]);
            k >>= 1;
            if (k == 0) break;
            if (c.value > w) {
                lo = w;
                idx += k;
            } else {
                hi = w;
                idx -= k;
            }
        }
        if (c.value > w) {
            symbols[i] = idx;
            lo = w;
        } else {
            symbols[i] = idx - 1;
            hi = w;
        }
        if (!narrow(bs, c, lo, hi)) return -2;
    }
    return close_cursor(bs, c);
}

int isac_range_decode_step(std::int32_t* symbols, IsacBitstream& bs,
                           const std::uint16_t* const* cdfs, const std::uint16_t* init, int n) {
    if (bs.range_width == 0) return -2;
    DecodeCursor c = open_cursor(bs);
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* t = cdfs[i];
        int idx = init[i];
        std::uint32_t w = scale(c.w, t[idx]);
        std::uint32_t lo, hi;
        if (c.value > w) {
            lo = w;
            for (;;) {
                if (t[idx] == 65535) return -3;
                ++idx;
                const std::uint32_t w2 = scale(c.w, t[idx]);
                if (c.value <= w2) {
                    hi = w2;
                    symbols[i] = idx - 1;
                    break;
                }
                lo = w2;
            }
        } else {
            hi = w;
            for (;;) {
                --idx;
                if (idx < 0) return -3;
                const std::uint32_t w2 = scale(c.w, t[idx]);
                if (c.value > w2) {
                    lo = w2;
                    symbols[i] = idx;
                    break;
                }
                hi = w2;
            }
        }
        // A zero width can only come from a corrupt stream; the plain loop
        // would never finish renormalising it.
        if (!narrow(bs, c, lo, hi)) return -2;
    }
    return close_cursor(bs, c);
}

namespace {
// The model without its clamp, for an argument already within +-327680.
inline std::uint32_t logistic_cdf_within(std::int32_t x) {
    const int i = ((x + 327680) * 5) >> 16;
    return static_cast<std::uint32_t>(
        (((x - ISAC_LOGISTIC_EDGES_Q15[i]) * ISAC_LOGISTIC_SLOPES[i]) >> 15) +
        ISAC_LOGISTIC_CDF_Q16[i]);
}

// Sample (Q7) times envelope (Q8); the model saturates at +-10 long before
// the int32 range, so clamping the exact product keeps every result.
inline std::uint32_t model_at(std::int32_t x, std::int32_t e) {
    std::int64_t p = static_cast<std::int64_t>(x) * e;
    if (p > 327680) p = 327680;
    if (p < -327680) p = -327680;
    return logistic_cdf_within(static_cast<std::int32_t>(p));
}

inline std::int16_t saturate16(std::int32_t x) {
    return static_cast<std::int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

inline bool envelope_advances(int k, std::int16_t is_12khz) {
    return is_12khz ? (k & 1) == 1 : (k & 3) == 3;
}

}  // namespace

std::uint32_t isac_logistic_cdf(std::int32_t x) {
    if (x < -327680) x = -327680;
    if (x > 327680) x = 327680;
    return logistic_cdf_within(x);
}

int isac_encode_logistic(IsacBitstream& bs, std::int16_t* samples, const std::uint16_t* envelope,
                         int n, std::int16_t is_12khz) {
    std::uint32_t w = bs.range_width;
    std::uint32_t value = bs.stream_value;
    std::int32_t pos = bs.stream_index;
    const std::uint16_t* env = envelope;
    for (int k = 0; k < n; ++k) {
        std::int32_t x = samples[k];
        const std::int32_t e = *env;
        std::uint32_t lo = model_at(x - 64, e);
        std::uint32_t hi = model_at(x + 64, e);
        int moves = 0;
        while (lo + 1 >= hi) {
            // A flat envelope gives no interval anywhere; without this bound
            // the sample would swing around zero for ever.
            if (++moves > 1024) {
                bs.stream_value = value;
                return ISAC_SPECTRUM_FULL;
            }
            if (x > 0) {
                x -= 128;
                hi = lo;
                lo = model_at(x - 64, e);
            } else {
                x += 128;
                lo = hi;
                hi = model_at(x + 64, e);
            }
        }
        samples[k] = static_cast<std::int16_t>(x);
        if (envelope_advances(k, is_12khz)) ++env;
        if (!encode_interval(bs, w, value, pos, lo, hi, 399)) {
            bs.stream_value = value;
            return ISAC_SPECTRUM_FULL;
        }
    }
    bs.range_width = w;
    bs.stream_value = value;
    bs.stream_index = pos;
    return 0;
}

namespace {

// The plain search for one sample: from the dithered point b0 = 64 - d
// nearest zero, one lattice point (128) at a time towards the value. False
// where the model is flat (no interval) or the interval is empty.
bool walk(std::int16_t* sample, const IsacBitstream& bs, DecodeCursor& c, std::int32_t e,
          std::int32_t b) {
    std::uint32_t lo, hi;
    const std::uint32_t w = scale(c.w, model_at(b, e));
    if (c.value > w) {
        lo = w;
        b += 128;
        hi = scale(c.w, model_at(b, e));
        while (c.value > hi) {
            b += 128;
            const std::uint32_t w2 = scale(c.w, model_at(b, e));
            if (w2 == hi) return false;
            lo = hi;
            hi = w2;
        }
        *sample = saturate16(b - 64);
    } else {
        hi = w;
        b -= 128;
        lo = scale(c.w, model_at(b, e));
        while (c.value <= lo) {
            b -= 128;
            const std::uint32_t w2 = scale(c.w, model_at(b, e));
            if (w2 == lo) return false;
            hi = lo;
            lo = w2;
        }
        *sample = saturate16(b + 64);
    }
    return narrow(bs, c, lo, hi);
}

// The model at x, |x| < 2^31, clamped in 32 bits.
inline std::uint32_t model_within(std::int32_t x) {
    x = x < -327680 ? -327680 : x;
    x = x > 327680 ? 327680 : x;
    return logistic_cdf_within(x);
}

// Samples of PER envelope value each. The search starts from the dithered
// point b0 = 64 - d nearest zero; the sample is b0 - 64 (the interval between
// b0 - 128 and b0) far more often than not, and nearly always within one
// lattice step of it. So the model is evaluated at those points at once and
// the interval picked without a jump: at the two points only where the
// envelope is large (narrow spectra, where the sample is that one almost
// always), else at the four from b0 - 256 to b0 + 128. Only a sample further
// out (or an out-of-range dither, which the codec never makes) takes the
// plain search.
template <int PER>
int decode_logistic(std::int16_t* samples, IsacBitstream& bs, const std::uint16_t* envelope,
                    const std::int16_t* dither, int n) {
    DecodeCursor c = open_cursor(bs);
    for (int k = 0; k < n; ++k) {
        const std::int32_t e = envelope[k / PER];
        const std::int32_t b0 = 64 - dither[k];
        // The codec's dither keeps b0 within 0..128. Within this range the
        // points' products stay below 2^31, and with an envelope under 512
        // below 327680, where the model saturates.
        if (b0 >= -64 && b0 <= 192) {
            const std::int32_t mid = b0 * e, step = e * 128;
            if (e >= 512) {
                const std::uint32_t lo = scale(c.w, model_within(mid - step));
                const std::uint32_t hi = scale(c.w, model_within(mid));
                if (c.value > lo && c.value <= hi) {
                    samples[k] = static_cast<std::int16_t>(b0 - 64);
                    c.w = hi - (lo + 1);
                    c.value -= lo + 1;
                    if (c.w == 0) return -1;
                    renormalise(bs, c);
                    continue;
                }
            } else {
                const std::uint32_t w0 = scale(c.w, logistic_cdf_within(mid - 2 * step));
                const std::uint32_t w1 = scale(c.w, logistic_cdf_within(mid - step));
                const std::uint32_t w2 = scale(c.w, logistic_cdf_within(mid));
                const std::uint32_t w3 = scale(c.w, logistic_cdf_within(mid + step));
                if (c.value > w0 && c.value <= w3) {
                    // The narrowed width and value of each of the three
                    // intervals are formed before the comparisons are known
                    // and picked by masks, which keeps them off the chain from
                    // one sample to the next. The model never decreases:
                    // above w2 means above w1.
                    const std::uint32_t above1 = 0u - static_cast<std::uint32_t>(c.value > w1);
                    const std::uint32_t above2 = 0u - static_cast<std::uint32_t>(c.value > w2);
                    const std::uint32_t width0 = w1 - (w0 + 1), value0 = c.value - (w0 + 1);
                    const std::uint32_t width1 = w2 - (w1 + 1), value1 = c.value - (w1 + 1);
                    const std::uint32_t width2 = w3 - (w2 + 1), value2 = c.value - (w2 + 1);
                    const std::uint32_t width01 = width0 ^ ((width0 ^ width1) & above1);
                    const std::uint32_t value01 = value0 ^ ((value0 ^ value1) & above1);
                    c.w = width01 ^ ((width01 ^ width2) & above2);
                    c.value = value01 ^ ((value01 ^ value2) & above2);
                    const std::uint32_t steps = (above1 & 128u) + (above2 & 128u);
                    samples[k] =
                        static_cast<std::int16_t>(b0 - 192 + static_cast<std::int32_t>(steps));
                    if (c.w == 0) return -1;
                    renormalise(bs, c);
                    continue;
                }
            }
        }
        // Through a copy: the cursor itself never has its address taken,
        // so that it stays in registers.
        DecodeCursor t = c;
        if (!walk(samples + k, bs, t, e, b0)) return -1;
        c = t;
    }
    return close_cursor(bs, c);
}

}  // namespace

// A stream from this encoder only holds int16 samples; the search of a
// damaged one may walk far past them, and such a sample saturates instead of
// wrapping to the other sign.
int isac_decode_logistic(std::int16_t* samples, IsacBitstream& bs, const std::uint16_t* envelope,
                         const std::int16_t* dither, int n, std::int16_t is_12khz) {
    if (bs.range_width == 0) return -1;
    return is_12khz ? decode_logistic<2>(samples, bs, envelope, dither, n)
                    : decode_logistic<4>(samples, bs, envelope, dither, n);
}
