#include "frontend/conversion.h"

#include "primitives/common/aligned.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int Conversion::refuse_same_file() const
{
    // stat follows symbolic links, so a link to the source is the source.
    struct stat from {}, to {};
    if (fstat(fileno(src_), &from) == 0 && stat(destination_path_, &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino) {
        std::fprintf(stderr, "Source %s and destination %s are the same file: nothing converted.\n",
                     source_path_, destination_path_);
        return 1;
    }
    return 0;
}

int Conversion::open_destination(Opening opening)
{
    dst_ = std::fopen(destination_path_, opening == Opening::OneMessageForBoth ? "a" : "ab");
    return dst_ != nullptr ? 0 : unopened(opening);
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

void Conversion::walk_groups(const std::function<void(Payload)>& on_group, NegativeCount negative) const
{
    if (const auto damaged = walk_count_groups(data(), negative, on_group))
        std::fprintf(stderr, "Damaged count group at byte offset %zu: conversion stopped there.\n", *damaged);
}

std::optional<std::size_t> walk_count_groups(Payload source, NegativeCount negative,
                                             const std::function<void(Payload)>& on_group)
{
    const std::size_t size = source.size();
    std::size_t at = 0;
    while (at < size) {
        const std::size_t group = at;
        if (size - at < 2)
            return group;
        const auto count = static_cast<std::int16_t>(source[at] | (source[at + 1] << 8));
        at += 2;
        if (count < 0 && negative == NegativeCount::SkipCountField)
            continue;
        if (count < 0 || static_cast<std::size_t>(count) > size - at)
            return group;
        on_group(source.subspan(at, static_cast<std::size_t>(count)));
        at += static_cast<std::size_t>(count);
    }
    return std::nullopt;
}

void Conversion::walk_chunks(std::size_t chunk, bool whole_only, const std::function<void(Payload)>& on_chunk) const
{
    for (std::size_t at = 0; at < size_; at += chunk) {
        const std::size_t length = std::min(chunk, size_ - at);
        if (length < chunk && whole_only)
            return;
        on_chunk(Payload(buffer_ + at, length));
    }
}

Survey Conversion::survey(std::size_t chunk, bool whole_only, NegativeCount negative,
                          bool (*takes)(Payload)) const
{
    Survey s;
    auto count = [&](Payload payload) {
        if (payload.empty()) {
            ++s.lost;
            return;
        }
        ++s.packets;
        if (takes != nullptr && !takes(payload)) {
            ++s.stepped_over;
            s.fewest_bytes = std::min(s.fewest_bytes, payload.size());
            s.most_bytes = std::max(s.most_bytes, payload.size());
        }
    };
    if (chunk == 0) {
        s.damaged_at = walk_count_groups(data(), negative, count);
    } else {
        walk_chunks(chunk, whole_only, count);
        if (whole_only)
            s.left_over = size_ % chunk;
    }
    return s;
}

namespace {

const char* named(const char* keyword)
{
    return keyword != nullptr ? keyword : "?";
}

// "8 bytes each", "8 to 60 bytes", or for one packet "8 bytes".
std::string sizes_held(const Survey& survey)
{
    if (survey.fewest_bytes != survey.most_bytes)
        return std::to_string(survey.fewest_bytes) + " to " + std::to_string(survey.most_bytes) + " bytes";
    const char* unit = survey.most_bytes == 1 ? " byte" : " bytes";
    return std::to_string(survey.most_bytes) + unit + (survey.stepped_over == 1 ? "" : " each");
}

std::string bytes(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string taken_as(const char* takes_what)
{
    return takes_what != nullptr ? std::string(" (") + takes_what + ")" : std::string();
}

}  // namespace

int Conversion::refuse_nothing_converted(const Survey& survey, const char* keyword, const char* takes_what,
                                         std::size_t chunk) const
{
    if (size_ == 0 || survey.packets > survey.stepped_over || (survey.packets == 0 && survey.lost > 0))
        return 0;
    if (survey.packets > 0) {
        const std::string sizes = sizes_held(survey);
        if (survey.packets == 1)
            std::fprintf(stderr,
                         "Nothing converted: the one packet in %s has a size \"%s\" does not take%s; it holds %s.\n",
                         source_path_, named(keyword), taken_as(takes_what).c_str(), sizes.c_str());
        else
            std::fprintf(stderr,
                         "Nothing converted: none of the %zu packets in %s has a size \"%s\" takes%s; they hold %s.\n",
                         survey.packets, source_path_, named(keyword), taken_as(takes_what).c_str(), sizes.c_str());
    } else if (chunk != 0) {
        std::fprintf(stderr, "Nothing converted: %s holds %zu bytes, less than one %zu-byte frame of \"%s\".\n",
                     source_path_, size_, chunk, named(keyword));
    } else if (survey.damaged_at) {
        std::fprintf(stderr,
                     "Nothing converted: %s is not a payload dump: its first count group, at byte offset %zu, does "
                     "not fit the file.\n",
                     source_path_, *survey.damaged_at);
    } else {
        // Only a walk that steps over negative counts gets here.
        std::fprintf(stderr,
                     "Nothing converted: %s holds no count group, only negative counts, which are stepped over.\n",
                     source_path_);
    }
    return 1;
}

int Conversion::refuse_all_refused(const Survey& survey, const char* keyword, const char* takes_what) const
{
    const std::size_t taken = survey.packets - survey.stepped_over;
    if (survey.stepped_over == 0) {
        if (taken == 1)
            std::fprintf(stderr, "Nothing converted: the \"%s\" decoder refused the one packet in %s.\n",
                         named(keyword), source_path_);
        else
            std::fprintf(stderr, "Nothing converted: the \"%s\" decoder refused all %zu packets in %s.\n",
                         named(keyword), taken, source_path_);
        return 1;
    }
    const std::string refused = taken == 1 ? "the one" : "the " + std::to_string(taken);
    const std::string others = survey.stepped_over == 1 ? "one holds" : std::to_string(survey.stepped_over) + " hold";
    std::fprintf(stderr,
                 "Nothing converted: of the %zu packets in %s, the \"%s\" decoder refused %s of a size it takes%s, "
                 "and the other %s %s.\n",
                 survey.packets, source_path_, named(keyword), refused.c_str(), taken_as(takes_what).c_str(),
                 others.c_str(), sizes_held(survey).c_str());
    return 1;
}

void Conversion::warn_at_end(const Survey& survey, const Tally& tally, const char* keyword,
                             const char* takes_what, std::size_t chunk) const
{
    if (survey.stepped_over > 0)
        std::fprintf(stderr, "Stepped over %zu of the %zu packets in %s: not of a size \"%s\" takes%s; %s %s.\n",
                     survey.stepped_over, survey.packets, source_path_, named(keyword), taken_as(takes_what).c_str(),
                     survey.stepped_over == 1 ? "it holds" : "they hold", sizes_held(survey).c_str());
    if (tally.with_bytes_after > 0)
        std::fprintf(stderr,
                     "Stepped over %s after the last whole frame in %zu of the %zu packets in %s: too few for "
                     "another frame of \"%s\".\n",
                     bytes(tally.bytes_after).c_str(), tally.with_bytes_after, survey.packets, source_path_,
                     named(keyword));
    if (tally.refused > 0)
        std::fprintf(stderr, "Concealed %zu of the %zu packets in %s as lost: the \"%s\" decoder refused %s.\n",
                     tally.refused, survey.packets, source_path_, named(keyword), tally.refused == 1 ? "it" : "them");
    if (survey.left_over > 0)
        std::fprintf(stderr, "Stepped over the last %zu bytes of %s: less than one %zu-byte frame of \"%s\".\n",
                     survey.left_over, source_path_, chunk, named(keyword));
}

StandardErrorDropped::StandardErrorDropped(bool drop)
{
    if (!drop)
        return;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    std::fflush(stderr);
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0 && dup2(null, STDERR_FILENO) < 0) {
        close(saved_);
        saved_ = -1;
    }
    close(null);
}

StandardErrorDropped::~StandardErrorDropped()
{
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
}

void decoder_overran(const char* keyword, int samples, std::size_t room)
{
    std::fprintf(stderr,
                 "The \"%s\" decoder reported %d samples written into room for %zu: it wrote past its buffer, so "
                 "the conversion stops.\n",
                 named(keyword), samples, room);
    std::_Exit(1);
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
