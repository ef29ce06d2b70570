// The frame every conversion driver shares: the two files, the whole source in
// one buffer, the walk over count groups or raw chunks, and the appended output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>

using Payload = std::span<const std::uint8_t>;

// What the walk does with a negative count. Only the G.729 driver steps over
// such a count and goes on; for every other driver the group is damaged.
enum class NegativeCount { Damaged, SkipCountField };

class Conversion {
public:
    Conversion(const char* source, const char* destination);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Text-mode names are kept for the drivers that always used them; on this
    // platform "r"/"rb" and "a"/"ab" behave alike.
    void open_both(const char* source_mode = "r", const char* destination_mode = "a");
    bool open_source(const char* mode = "rb");
    bool open_destination(const char* mode = "ab");
    bool both_open() const { return src_ != nullptr && dst_ != nullptr; }

    // "One of files [..] [..] cannot be opened..." on standard output; returns 1.
    int open_failure() const;
    // "Error opening for read/write %s." on standard output; returns 1.
    int read_open_failure() const;
    int write_open_failure() const;

    // Reads the whole source into one 32-byte-aligned buffer. Returns 0, or 1
    // after a message on standard error when the size cannot be found, the
    // buffer cannot be had or the read comes up short.
    int read_source();
    Payload data() const { return {buffer_, size_}; }

    // Walks the count groups in order. `on_group` receives each payload; an
    // empty payload is a lost packet. A group that does not fit what is left of
    // the buffer ends the walk with one warning on standard error.
    void walk_groups(const std::function<void(Payload)>& on_group,
                     NegativeCount negative = NegativeCount::Damaged);
    // Walks the raw input in steps of `chunk` bytes; the last chunk holds what
    // remains unless `whole_only` asks to skip a short one.
    void walk_chunks(std::size_t chunk, bool whole_only, const std::function<void(Payload)>& on_chunk);

    void write(const void* bytes, std::size_t count);
    void write_samples(const std::int16_t* samples, std::size_t count);
    void write_silence(std::size_t samples);

    // Closes the destination, then the source. Returns 0, or 1 after a message
    // on standard error when any write or the close of the destination failed.
    int finish();

private:
    const char* source_path_;
    const char* destination_path_;
    std::FILE* src_ = nullptr;
    std::FILE* dst_ = nullptr;
    std::uint8_t* buffer_ = nullptr;
    std::size_t size_ = 0;
    bool write_failed_ = false;
};

// The rate argument: leading blanks, an optional sign and the leading decimal
// digits, as atoi reads them; 0 without digits. Values beyond the int range
// are clamped instead of overflowing.
int parse_rate(const char* text);
