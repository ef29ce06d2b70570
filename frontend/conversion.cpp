#include "frontend/conversion.h"

#include "primitives/common/aligned.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include <sys/stat.h>

Conversion::Conversion(const char* source, const char* destination)
    : source_path_(source), destination_path_(destination)
{
}

Conversion::~Conversion()
{
    aligned_free(buffer_);
    if (dst_ != nullptr)
        std::fclose(dst_);
    if (src_ != nullptr)
        std::fclose(src_);
}

// Text-mode names are kept for the drivers that always used them; on this
// platform "r"/"rb" and "a"/"ab" behave alike.
int Conversion::open_source(Opening opening)
{
    if (opening == Opening::OneMessageForBoth) {
        src_ = std::fopen(source_path_, "r");
        return 0;
    }
    src_ = std::fopen(source_path_, "rb");
    if (src_ == nullptr) {
        std::printf("Error opening for read %s.\n", source_path_);
        return 1;
    }
    return 0;
}

int Conversion::test_source() const
{
    return src_ != nullptr ? 0 : unopened(Opening::OneMessageForBoth);
}

int Conversion::open_destination(Opening opening)
{
    dst_ = std::fopen(destination_path_, opening == Opening::OneMessageForBoth ? "a" : "ab");
    if (dst_ == nullptr)
        return unopened(opening);
    // Opening for appending writes nothing, so the file is still as it was.
    struct stat from {}, to {};
    if (fstat(fileno(src_), &from) == 0 && fstat(fileno(dst_), &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        std::fprintf(stderr, "Source %s and destination %s are the same file: nothing converted.\n",
                     source_path_, destination_path_);
        return 1;
    }
    return 0;
}

int Conversion::unopened(Opening opening) const
{
    if (opening == Opening::OneMessageForBoth)
        std::printf("One of files [%s] [%s] cannot be opened. Failed converting raw to wav\n", source_path_,
                    destination_path_);
    else
        std::printf("Error opening for write %s.\n", destination_path_);
    return 1;
}

int Conversion::read_source()
{
    // A folder opens for reading, but what ftell reports for it is no size
    // (LONG_MAX on some file systems). Like a source whose size cannot be
    // taken at all, it is a source that cannot be read.
    struct stat info {};
    long size = -1;
    if (fstat(fileno(src_), &info) == 0 && !S_ISDIR(info.st_mode) && std::fseek(src_, 0, SEEK_END) == 0)
        size = std::ftell(src_);
    if (size < 0 || std::fseek(src_, 0, SEEK_SET) != 0)
        return unreadable_source();
    size_ = static_cast<std::size_t>(size);
    if (size_ == 0)
        return 0;
    buffer_ = static_cast<std::uint8_t*>(aligned_alloc32(static_cast<std::ptrdiff_t>(size_)));
    if (buffer_ == nullptr) {
        std::fprintf(stderr, "Cannot allocate %zu bytes for %s.\n", size_, source_path_);
        size_ = 0;
        return 1;
    }
    if (std::fread(buffer_, size_, 1, src_) != 1)
        return unreadable_source();
    return 0;
}

int Conversion::unreadable_source() const
{
    std::fprintf(stderr, "Cannot read %s completely.\n", source_path_);
    return 1;
}

void Conversion::walk_groups(const std::function<void(Payload)>& on_group, NegativeCount negative)
{
    std::size_t at = 0;
    while (at < size_) {
        const std::size_t group = at;
        if (size_ - at < 2) {
            std::fprintf(stderr, "Damaged count group at byte offset %zu: conversion stopped there.\n", group);
            return;
        }
        const auto count = static_cast<std::int16_t>(buffer_[at] | (buffer_[at + 1] << 8));
        at += 2;
        if (count < 0 && negative == NegativeCount::SkipCountField)
            continue;
        if (count < 0 || static_cast<std::size_t>(count) > size_ - at) {
            std::fprintf(stderr, "Damaged count group at byte offset %zu: conversion stopped there.\n", group);
            return;
        }
        on_group(Payload(buffer_ + at, static_cast<std::size_t>(count)));
        at += static_cast<std::size_t>(count);
    }
}

void Conversion::walk_chunks(std::size_t chunk, bool whole_only, const std::function<void(Payload)>& on_chunk)
{
    for (std::size_t at = 0; at < size_; at += chunk) {
        const std::size_t length = std::min(chunk, size_ - at);
        if (length < chunk && whole_only)
            return;
        on_chunk(Payload(buffer_ + at, length));
    }
}

void Conversion::write_samples(const Pcm& samples)
{
    if (samples.empty())
        return;
    // Samples are stored little-endian, which is the machine's own order here.
    if (std::fwrite(samples.data(), sizeof(std::int16_t), samples.size(), dst_) != samples.size())
        write_failed_ = true;
}

int Conversion::finish()
{
    aligned_free(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    bool failed = write_failed_;
    if (dst_ != nullptr) {
        if (std::fflush(dst_) != 0 || std::ferror(dst_))
            failed = true;
        if (std::fclose(dst_) != 0)
            failed = true;
        dst_ = nullptr;
    }
    if (src_ != nullptr) {
        std::fclose(src_);
        src_ = nullptr;
    }
    if (failed) {
        std::fprintf(stderr, "Cannot write %s: the output is incomplete.\n", destination_path_);
        return 1;
    }
    return 0;
}

int parse_rate(const char* text)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}
