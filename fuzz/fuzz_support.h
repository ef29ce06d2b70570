// What every fuzz target shares: the packet framing of its input, buffers
// whose bounds the address sanitizer sees exactly, the check of what a
// decoder reports against what it wrote, and the trap that turns the first
// NaN of a float path into a crash.
#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace fuzz {

using Bytes = std::span<const std::uint8_t>;

// Ends the run with a message when `condition` is false; the fuzzer keeps
// the input as a crash.
#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::fuzz::check_failed(__FILE__, __LINE__, #condition))
[[noreturn]] void check_failed(const char* file, int line, const char* condition);

// The input of a packet-level target: one byte of settings (0 when the input
// is empty), then packets, each behind its length: one byte up to 0x7F, else
// two bytes (0x80 | high seven bits, then the low eight). Length 0 is a lost
// packet; a packet that runs past the end of the input takes what is left.
inline constexpr std::size_t MAX_PACKET_BYTES = 0x7FFF;

class PacketReader {
public:
    PacketReader(const std::uint8_t* data, std::size_t size);
    std::uint8_t settings() const { return settings_; }
    // The next packet (empty for a lost one); false once the input is used up.
    bool next(Bytes& packet);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_;
    std::uint8_t settings_;
};

// The input of an encoder target: `settings_bytes` bytes of settings (zeros
// past the end of the input), then 16-bit little-endian samples handed out
// in frames of `frame_samples` (or of the count given); the last frame is
// padded with zeros. Each frame lies in a heap block of exactly its size, so
// an encoder reading past its input is caught.
class PcmReader {
public:
    PcmReader(const std::uint8_t* data, std::size_t size, std::size_t settings_bytes, std::size_t frame_samples);
    std::uint8_t setting(std::size_t i) const { return i < settings_.size() ? settings_[i] : 0; }
    // Bit `i` of the settings from byte `first` on, taken round the `bytes`
    // bytes there: a pattern that repeats every 8 * bytes calls.
    bool pattern_bit(std::size_t first, std::size_t bytes, std::size_t i) const
    {
        return (setting(first + i / 8 % bytes) >> (i % 8) & 1) != 0;
    }
    // The next frame; false once every sample was handed out.
    bool next(std::span<const std::int16_t>& frame) { return next(frame, frame_samples_); }
    bool next(std::span<const std::int16_t>& frame, std::size_t samples);

private:
    std::vector<std::uint8_t> settings_;
    std::vector<std::int16_t> samples_;
    std::size_t frame_samples_;
    std::size_t at_ = 0;
    std::unique_ptr<std::int16_t[]> block_;
    std::size_t block_size_ = 0;
};

// Appends one packet (empty: a lost one) in the framing above; a packet
// longer than MAX_PACKET_BYTES is cut.
void append_packet(std::vector<std::uint8_t>& input, Bytes packet);

// A copy of `source` in a heap block of exactly `size` bytes (cut, or padded
// with zeros), so a read past the bytes a decoder was given is caught. Size 0
// gives a block that cannot be read at all.
class ExactBytes {
public:
    ExactBytes(Bytes source, std::size_t size);
    explicit ExactBytes(Bytes source) : ExactBytes(source, source.size()) {}
    const std::uint8_t* data() const { return block_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t size_;
};

// An output buffer of exactly `capacity` samples, filled with a pattern
// before each call. `check` fails unless the decoder reported 0..capacity
// samples and left everything after them alone; it then fills the pattern
// in again.
template <typename T>
class GuardedOutput {
public:
    explicit GuardedOutput(std::size_t capacity)
        : block_(new T[capacity]), capacity_(capacity)
    {
        fill();
    }
    T* data() { return block_.get(); }
    std::size_t capacity() const { return capacity_; }
    void check(long reported)
    {
        FUZZ_CHECK(reported >= 0 && static_cast<std::size_t>(reported) <= capacity_);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block_.get());
        for (std::size_t i = static_cast<std::size_t>(reported) * sizeof(T); i < capacity_ * sizeof(T); ++i)
            FUZZ_CHECK(bytes[i] == pattern(i));
        fill();
    }

private:
    static std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i * 167 + 91); }
    void fill()
    {
        auto* bytes = reinterpret_cast<std::uint8_t*>(block_.get());
        for (std::size_t i = 0; i < capacity_ * sizeof(T); ++i)
            bytes[i] = pattern(i);
    }

    std::unique_ptr<T[]> block_;
    std::size_t capacity_;
};

// Fails when any sample is not a number.
void check_no_nan(std::span<const float> samples);

// While one is alive, an invalid float operation (the birth of every NaN)
// raises SIGFPE at the instruction that did it; with `infinities`, so do an
// overflow and a division by zero (the birth of every infinity). The float
// environment it found (flush-to-zero included) comes back when it goes.
class NanTrap {
public:
    explicit NanTrap(bool infinities = false);
    ~NanTrap();
    NanTrap(const NanTrap&) = delete;
    NanTrap& operator=(const NanTrap&) = delete;

private:
    std::fenv_t saved_;
};

}  // namespace fuzz
