/*
 * Turns one raw fuzz input into packets or PCM frames and aborts the process when a check fails.
 * Both readers are cursors to be drained until `next` returns false: a packet is a view into the
 * caller's input, which must outlive it, while a PCM frame is a view into a block that the
 * following call overwrites or replaces. `append_packet` writes the framing that
 * `PacketReader::next` parses.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

void check_failed(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

PacketReader::PacketReader(const std::uint8_t* data, std::size_t size)
    : data_(data), size_(size), at_(size > 0 ? 1 : 0), settings_(size > 0 ? data[0] : 0)
{
}

bool PacketReader::next(Bytes& packet)
{
    if (at_ >= size_)
        return false;
    std::size_t length = data_[at_++];
    // The bytes 0x81 0x05 give 0x105, or 261. If the input ends after the first byte, the clamp
    // below makes the packet empty, hence a lost one.
    if (length & 0x80) {
        length = (length & 0x7F) << 8;
        if (at_ < size_)
            length |= data_[at_++];
    }
    length = std::min(length, size_ - at_);
    packet = Bytes(data_ + at_, length);
    at_ += length;
    return true;
}

PcmReader::PcmReader(const std::uint8_t* data, std::size_t size, std::size_t settings_bytes,
                     std::size_t frame_samples)
    : settings_(data, data + std::min(size, settings_bytes)), frame_samples_(frame_samples)
{
    const std::size_t from = settings_.size();
    // An odd byte left at the end is dropped.
    samples_.resize((size - from) / 2);
    for (std::size_t i = 0; i < samples_.size(); ++i)
        samples_[i] = static_cast<std::int16_t>(data[from + 2 * i] | data[from + 2 * i + 1] << 8);
}

bool PcmReader::next(std::span<const std::int16_t>& frame, std::size_t samples)
{
    if (at_ >= samples_.size())
        return false;
    if (block_size_ != samples) {
        block_.reset(new std::int16_t[samples]);
        block_size_ = samples;
    }
    const std::size_t copied = std::min(samples, samples_.size() - at_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), copied, block_.get());
    std::fill(block_.get() + copied, block_.get() + samples, std::int16_t{0});
    // May step past the end: with 100 samples in frames of 80, the second call copies 20, pads 60
    // and leaves 160, so the test above must be `>=`.
    at_ += samples;
    frame = std::span<const std::int16_t>(block_.get(), samples);
    return true;
}

void append_packet(std::vector<std::uint8_t>& input, Bytes packet)
{
    const std::size_t length = std::min(packet.size(), MAX_PACKET_BYTES);
    // The cap keeps the high part within seven bits, clear of the marker: 300 becomes 0x81 0x2C.
    if (length > 0x7F)
        input.push_back(static_cast<std::uint8_t>(0x80 | (length >> 8)));
    input.push_back(static_cast<std::uint8_t>(length & 0xFF));
    input.insert(input.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length));
}

ExactBytes::ExactBytes(Bytes source, std::size_t size) : block_(new std::uint8_t[size]), size_(size)
{
    const std::size_t copied = std::min(size, source.size());
    // An empty source may have a null pointer, which `memcpy` must not be given.
    if (copied > 0)
        std::memcpy(block_.get(), source.data(), copied);
    if (size > copied)
        std::memset(block_.get() + copied, 0, size - copied);
}

void check_no_nan(std::span<const float> samples)
{
    for (float x : samples)
        FUZZ_CHECK(!std::isnan(x));
}

// Flags raised before the trap is armed would fire at the next x87
// instruction, so they are cleared first.
NanTrap::NanTrap(bool infinities)
{
    std::fegetenv(&saved_);
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(infinities ? FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO : FE_INVALID);
}

NanTrap::~NanTrap()
{
    // Puts back the saved flags and trap mask without raising exceptions.
    std::fesetenv(&saved_);
}

}  // namespace fuzz
