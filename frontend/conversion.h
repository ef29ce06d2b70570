// The frame every conversion driver shares: the two files, the whole source in
// one buffer, the walk over count groups or raw chunks, the appended output
// and every message about them. A format supplies only a `Format` record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using Payload = std::span<const std::uint8_t>;
using Pcm = std::vector<std::int16_t>;

// What the walk does with a negative count. Only the G.729 driver steps over
// such a count and goes on; for every other driver the group is damaged.
enum class NegativeCount { Damaged, SkipCountField };

// How the two files are opened and a failure to open them is told. Either
// way the destination is opened last, once the source has been read and the
// decoder made, so a conversion refused before it writes anything leaves no
// new file behind and an existing one as it was.
enum class Opening {
    // "r" and "a"; the source is tested after the rate check, and one message
    // names both files whichever of them failed.
    OneMessageForBoth,
    // "rb", tested at once, and "ab", each with a message of its own.
    MessagePerFile,
};

// When the decoder is made. Its failure is reported at that point, so the
// choice decides which message wins when the decoder and a file both fail.
enum class SetUp { AfterOpening, AfterTesting, AfterReading };

// Which walk a session serves. Before the destination is opened, a probe
// walks the source with a session of its own up to the first payload that
// decodes; the conversion then walks it again from the start. Whatever the
// probe's session would say, the conversion's says again, so a probe's
// session says nothing.
enum class Walk { Conversion, Probe };

// One format as the frame sees it. `Session` is a default-constructible record
// of the decoder's state that releases whatever `create` gave it when it goes
// out of scope; the frame keeps it in one place for the whole run, so it may
// point into itself.
// Callbacks that can fail print their own message and return the exit status
// to end with; 0 goes on.
template <typename Session>
struct Format {
    // The keyword that chooses the format, for messages that name it.
    const char* keyword = nullptr;
    Opening opening = Opening::OneMessageForBoth;
    // Optional; checked before any file is opened when `rate_checked_first`,
    // else right after opening.
    int (*check_rate)(int rate) = nullptr;
    bool rate_checked_first = false;
    SetUp set_up = SetUp::AfterOpening;
    int (*create)(Session& session, int rate) = nullptr;
    // Optional; sees the whole source once, just before the walk.
    void (*start)(Session& session, Payload source, Walk walk) = nullptr;

    // The input: count groups (`chunk_bytes` 0), or raw chunks of `chunk_bytes`
    // where the last chunk holds what remains unless `whole_chunks_only`.
    std::size_t chunk_bytes = 0;
    bool whole_chunks_only = false;
    NegativeCount negative_count = NegativeCount::Damaged;
    // Optional: whether the decoder can make anything of a payload (never
    // empty); without it every payload is taken. `takes_what` says which
    // payloads are taken, for the message that a run converted nothing. The
    // decoder still sees every payload: the frame only counts those it would
    // not take, to refuse a run that converts nothing and to tell what was
    // stepped over.
    bool (*takes)(Payload payload) = nullptr;
    const char* takes_what = nullptr;
    // Optional: how many bytes of a payload it takes lie after its last whole
    // frame, where the decoder stops; counted for the warning at the end.
    std::size_t (*bytes_after_frames)(Payload payload) = nullptr;

    // Appends to `out` the samples of one payload (a packet or a chunk, never
    // empty) and returns true; or returns false when the decoder refuses the
    // payload, having appended nothing and left the count of its `LastPacket`
    // as it was. A packet is refused when not one of its frames decodes; one
    // of which some frames decode is taken. The frame conceals a refused
    // packet as a lost one, so the output keeps the call's time.
    bool (*decode)(Session& session, Payload payload, Pcm& out) = nullptr;
    // Append to `out` the samples of one lost packet (optional: a loss gives
    // nothing) and of what is still held once the walk is over (optional).
    void (*lost)(Session& session, Pcm& out) = nullptr;
    void (*flush)(Session& session, Pcm& out) = nullptr;
};

// A decoder's library state, released by `Release` when its owner goes.
template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* state) const
    {
        Release(state);
    }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// The longest a lost packet lasts. A dump gives a loss no length of its own,
// and one huge packet before a run of losses would otherwise make each of
// them as long as it was: a 32 KB G.729 payload holds nearly 33 seconds.
constexpr std::size_t LONGEST_LOSS_MS = 200;

// The whole frames of `frame_ms` a lost packet lasts at most.
constexpr std::size_t loss_frames_at_most(std::size_t frame_ms)
{
    return LONGEST_LOSS_MS / frame_ms;
}

// A lost packet lasts as long as the packet it replaces: a driver counts the
// frames of each packet it receives, and a lost one is concealed (or filled
// with silence) for as many frames as the last packet received held, but no
// more than `most`. Before any packet that is one frame; a packet that gave
// no frame leaves the count as it was.
struct LastPacket {
    // Set by each driver whose packets can outlast LONGEST_LOSS_MS, with
    // `loss_frames_at_most(frame_ms)`.
    std::size_t most = SIZE_MAX;
    std::size_t frames = 1;

    void received(std::size_t count)
    {
        if (count > 0)
            frames = std::min(count, most);
    }
};

// Appends `count` zero samples to `out` for a decoder to write into; returns
// where they start.
inline std::int16_t* append_zeros(Pcm& out, std::size_t count)
{
    const std::size_t at = out.size();
    out.resize(at + count);
    return out.data() + at;
}

// Says on standard error that the decoder of `keyword` reported `samples`
// written into room for `room`, and ends the process with status 1 at once:
// the decoder has already written past its buffer, so the heap may be damaged
// and nothing may run after it, not even destructors.
[[noreturn]] void decoder_overran(const char* keyword, int samples, std::size_t room);

// Gives a decoder `room` zero samples at the end of `out` to write into and
// keeps as many as `decode` (called with where they start) reports writing:
// none for a failure (a negative result). A report beyond the room ends the
// process (decoder_overran) rather than being cut to fit, which would hide
// the overrun. Returns the decoder's result.
template <typename Decode>
int append_decoded(Pcm& out, std::size_t room, const char* keyword, Decode&& decode)
{
    const std::size_t at = out.size();
    const int samples = decode(append_zeros(out, room));
    if (samples > 0 && static_cast<std::size_t>(samples) > room)
        decoder_overran(keyword, samples, room);
    out.resize(at + (samples > 0 ? static_cast<std::size_t>(samples) : 0));
    return samples;
}

// Points standard error at the null device for as long as it lives, for a
// library that prints notices of its own there. Without a null device, or
// without a standard error to put back, it leaves standard error alone.
class StandardErrorDropped {
public:
    explicit StandardErrorDropped(bool drop);
    ~StandardErrorDropped();
    StandardErrorDropped(const StandardErrorDropped&) = delete;
    StandardErrorDropped& operator=(const StandardErrorDropped&) = delete;

private:
    int saved_ = -1;
};

enum class Outcome { Decoded, Lost, Refused };

// What one count group (an empty payload is a lost packet) or one raw chunk
// gives, exactly as the conversion handles it: a payload the decoder refuses
// is concealed as a lost packet is.
template <typename Session>
Outcome decode_payload(const Format<Session>& format, Session& session, Payload payload, Pcm& out)
{
    if (!payload.empty() && format.decode(session, payload, out))
        return Outcome::Decoded;
    if (format.lost != nullptr)
        format.lost(session, out);
    return payload.empty() ? Outcome::Lost : Outcome::Refused;
}

// Walks the count groups of `source` in order, handing each payload to
// `on_group` (an empty payload is a lost packet). Returns the byte offset of
// the first group that does not fit what is left of the source, if one does
// not; the walk ends there.
std::optional<std::size_t> walk_count_groups(Payload source, NegativeCount negative,
                                             const std::function<void(Payload)>& on_group);

// What a walk over the source would hand the decoder, counted without
// decoding anything.
struct Survey {
    std::size_t packets = 0;  // payloads (or chunks), lost packets aside
    std::size_t lost = 0;
    // The payloads the format does not take, and their smallest and largest size.
    std::size_t stepped_over = 0;
    std::size_t fewest_bytes = SIZE_MAX;
    std::size_t most_bytes = 0;
    // Bytes after the last whole chunk, which a walk of whole chunks steps over.
    std::size_t left_over = 0;
    // Where the first count group lies that does not fit the file, if one does not.
    std::optional<std::size_t> damaged_at;
};

// What the walk that converts counts: the payloads the decoder refused, and
// the payloads that converted with bytes after their last whole frame, and
// those bytes.
struct Tally {
    std::size_t refused = 0;
    std::size_t with_bytes_after = 0;
    std::size_t bytes_after = 0;
};

// The files and the input buffer of one conversion.
class Conversion {
public:
    Conversion(const char* source, const char* destination);
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Opens the source. Returns 0, or 1 after "Error opening for read %s." on
    // standard output when MessagePerFile opening fails.
    int open_source(Opening opening);
    // Returns 0, or 1 after "One of files [..] [..] cannot be opened..." on
    // standard output when the source is not open.
    int test_source() const;
    // Returns 0, or 1 after a message on standard error when the destination
    // path names the source itself (the same file, maybe through a link): the
    // conversion would append to its own input. A destination that does not
    // exist yet is not the source.
    int refuse_same_file() const;
    // Opens the destination for appending. Returns 0, or 1 after the opening's
    // message when it cannot be opened.
    int open_destination(Opening opening);

    // Reads the whole source into one 32-byte-aligned buffer. Returns 0, or 1
    // after a message on standard error when the source has no size that can
    // be taken (a folder, a pipe), the buffer cannot be had or the read comes
    // up short.
    int read_source();
    Payload data() const { return {buffer_, size_}; }

    // Walks the count groups in order. `on_group` receives each payload; an
    // empty payload is a lost packet. A group that does not fit what is left of
    // the buffer ends the walk with one warning on standard error.
    void walk_groups(const std::function<void(Payload)>& on_group, NegativeCount negative) const;
    // Walks the raw input in steps of `chunk` bytes; the last chunk holds what
    // remains unless `whole_only` asks to skip a short one.
    void walk_chunks(std::size_t chunk, bool whole_only, const std::function<void(Payload)>& on_chunk) const;

    // Walks the input as `format` reads it, with no message: the count groups
    // up to the first that does not fit, or the chunks.
    template <typename Session>
    void walk_quietly(const Format<Session>& format, const std::function<void(Payload)>& on_payload) const
    {
        if (format.chunk_bytes == 0)
            walk_count_groups(data(), format.negative_count, on_payload);
        else
            walk_chunks(format.chunk_bytes, format.whole_chunks_only, on_payload);
    }

    // Counts what the walk of `format`'s input would hand its decoder.
    template <typename Session>
    Survey survey(const Format<Session>& format) const
    {
        return survey(format.chunk_bytes, format.whole_chunks_only, format.negative_count, format.takes);
    }
    // Returns 0, or 1 after a message on standard error when a source that
    // is not empty would give the decoder nothing it takes: no payload of a
    // size it takes (lost packets alone do convert), a first count group that
    // does not fit the file, or less than one whole chunk.
    int refuse_nothing_converted(const Survey& survey, const char* keyword, const char* takes_what,
                                 std::size_t chunk) const;
    // Returns 1 after a message on standard error: the decoder refused every
    // payload of a size it takes.
    int refuse_all_refused(const Survey& survey, const char* keyword, const char* takes_what) const;
    // One warning on standard error for each of these, if any: the payloads
    // stepped over for their size, the bytes after the last whole frame of
    // payloads that converted, the payloads the decoder refused (concealed as
    // lost), and the bytes after the last whole chunk.
    void warn_at_end(const Survey& survey, const Tally& tally, const char* keyword, const char* takes_what,
                     std::size_t chunk) const;

    void write_samples(const Pcm& samples);

    // Closes the destination, then the source. Returns 0, or 1 after a message
    // on standard error when any write or the close of the destination failed.
    int finish();

private:
    Survey survey(std::size_t chunk, bool whole_only, NegativeCount negative, bool (*takes)(Payload)) const;
    int unreadable_source() const;
    int unopened(Opening opening) const;

    const char* source_path_;
    const char* destination_path_;
    std::FILE* src_ = nullptr;
    std::FILE* dst_ = nullptr;
    std::uint8_t* buffer_ = nullptr;
    std::size_t size_ = 0;
    bool write_failed_ = false;
};

// Whether any payload of a size `format` takes decodes: only its decoder can
// tell. A session of its own, made as the conversion's was, walks the source
// as the conversion will, up to the first such payload, and its output is
// dropped; for a source that converts, that is its first packet or so.
// Returns the status `create` ended with, or 0 with `decodes` set.
template <typename Session>
int probe(const Format<Session>& format, int rate, const Conversion& conv, bool& decodes)
{
    decodes = false;
    Session session{};
    if (int status = format.create(session, rate))
        return status;
    if (format.start != nullptr)
        format.start(session, conv.data(), Walk::Probe);
    Pcm out;
    conv.walk_quietly(format, [&](Payload payload) {
        if (decodes)
            return;
        out.clear();
        decodes = decode_payload(format, session, payload, out) == Outcome::Decoded &&
                  (format.takes == nullptr || format.takes(payload));
    });
    return 0;
}

// One whole conversion: open, check the rate, make the decoder, read, look
// over the source, walk, write, close; returns the exit status. A run that
// would convert nothing is refused before the destination is opened, so it
// leaves no new file behind.
template <typename Session>
int convert_payload_dump(const char* source, const char* destination, int rate, const Format<Session>& format)
{
    if (format.check_rate != nullptr && format.rate_checked_first)
        if (int status = format.check_rate(rate))
            return status;
    Conversion conv(source, destination);
    if (int status = conv.open_source(format.opening))
        return status;
    if (format.check_rate != nullptr && !format.rate_checked_first)
        if (int status = format.check_rate(rate))
            return status;

    Session session{};
    auto create_at = [&](SetUp when) { return format.set_up == when ? format.create(session, rate) : 0; };
    if (int status = create_at(SetUp::AfterOpening))
        return status;
    if (int status = conv.test_source())
        return status;
    if (int status = create_at(SetUp::AfterTesting))
        return status;
    if (int status = conv.read_source())
        return status;
    if (int status = create_at(SetUp::AfterReading))
        return status;
    if (int status = conv.refuse_same_file())
        return status;
    const Survey survey = conv.survey(format);
    if (int status = conv.refuse_nothing_converted(survey, format.keyword, format.takes_what, format.chunk_bytes))
        return status;
    if (survey.packets > 0) {
        bool decodes = false;
        if (int status = probe(format, rate, conv, decodes))
            return status;
        if (!decodes)
            return conv.refuse_all_refused(survey, format.keyword, format.takes_what);
    }
    if (int status = conv.open_destination(format.opening))
        return status;
    if (format.start != nullptr)
        format.start(session, conv.data(), Walk::Conversion);

    // Each group's samples go out before the next group is decoded. A payload
    // of a size the format does not take is counted as stepped over already.
    Pcm out;
    Tally tally;
    auto decode = [&](Payload payload) {
        out.clear();
        const Outcome outcome = decode_payload(format, session, payload, out);
        if (outcome != Outcome::Lost && (format.takes == nullptr || format.takes(payload))) {
            if (outcome == Outcome::Refused) {
                ++tally.refused;
            } else if (format.bytes_after_frames != nullptr) {
                const std::size_t after = format.bytes_after_frames(payload);
                tally.with_bytes_after += after > 0 ? 1 : 0;
                tally.bytes_after += after;
            }
        }
        conv.write_samples(out);
    };
    if (format.chunk_bytes == 0)
        conv.walk_groups(decode, format.negative_count);
    else
        conv.walk_chunks(format.chunk_bytes, format.whole_chunks_only, decode);
    if (format.flush != nullptr) {
        out.clear();
        format.flush(session, out);
        conv.write_samples(out);
    }
    conv.warn_at_end(survey, tally, format.keyword, format.takes_what, format.chunk_bytes);
    return conv.finish();
}

// The rate argument: leading blanks, an optional sign and the leading decimal
// digits, as atoi reads them; 0 without digits. Values beyond the int range
// are clamped instead of overflowing.
int parse_rate(const char* text);
