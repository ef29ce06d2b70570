// Helpers shared by the test programs: running the real converter, scratch
// folders, whole-file I/O and recorded speech.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
    int status = -1;          // exit status, or -1 when the process did not exit normally
    std::string out;          // standard output
    std::string err;          // standard error
};

// Runs the voipconv binary that the build produced with these arguments.
RunResult run_voipconv(const std::vector<std::string>& args);
// Runs the program at `bin` with these arguments.
RunResult run_program(const std::string& bin, const std::vector<std::string>& args);
// Runs a conversion that must be refused before it writes anything, once
// without a destination (args[2]) and once with a destination that holds three
// bytes: the first run may leave no new file behind, the second must leave the
// bytes as they were. Returns the result of the first run; both must agree.
RunResult run_refused(const std::vector<std::string>& args);

// A fresh folder removed again when the object goes out of scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// One conversion in a scratch folder: `input` written as the source, then
// `voipconv KEYWORD SOURCE DESTINATION [RATE]` (no RATE when `rate` is empty);
// the run and the samples the destination holds.
struct Converted {
    RunResult run;
    std::vector<std::int16_t> pcm;
};
Converted convert_input(const std::string& keyword, const std::vector<std::uint8_t>& input,
                        const std::string& rate = "");

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
std::vector<std::int16_t> read_pcm(const std::filesystem::path& path);
std::vector<std::int16_t> to_samples(const Bytes& bytes);

// One count group of a payload dump: a 16-bit little-endian count, then the bytes.
void append_group(Bytes& dump, const Bytes& payload);
void append_lost(Bytes& dump);
// A dump of one count group per payload.
Bytes dump_of(const std::vector<Bytes>& payloads);
// Frames joined `per_packet` to a packet; frames left over at the end are dropped.
std::vector<Bytes> grouped(const std::vector<Bytes>& frames, std::size_t per_packet);

// Real recorded speech, 16-bit mono at 16 kHz, from the pocketsphinx test data.
// `seconds` of speech are returned (the recordings are joined and repeated as needed).
std::vector<std::int16_t> speech16k(double seconds);
// The same speech brought to another rate by simple band-limited decimation or
// linear interpolation; good enough to feed an encoder.
std::vector<std::int16_t> speech_at(int rate, double seconds);

// The recording of one spoken word of ktuberling-data (Ogg, 44.1 kHz, full
// band): `word` in `language` (en, de, da, uk, gl or el), for speech::recording.
std::string spoken_word(const std::string& language, const std::string& word);

}  // namespace testsupport
