// What voipconv_quality tells its user about the rows it cannot run through
// the converter and about recordings it cannot measure.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

// Runs the built tool as a program of its own, so the tests see what a user sees: exit status,
// standard output and standard error.
testsupport::RunResult quality(const std::vector<std::string>& args)
{
    return testsupport::run_program(VOIPCONV_QUALITY, args);
}

// Appends the low bytes of v, least significant first, as WAV fields need: put(out, 36, 2) adds
// 0x24, then 0x00.
void put(Bytes& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One second of recorded speech at `rate`, as a WAV file.
fs::path speech_wav(const testsupport::ScratchDir& dir, const std::string& name, int rate)
{
    const auto pcm = testsupport::speech_at(rate, 1.0);
    const auto size = static_cast<std::uint32_t>(2 * pcm.size());
    Bytes wav{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file, so of the 44-byte header 36 count:
    // 8000 samples make 16000 data bytes and a field of 16036.
    put(wav, 36 + size, 4);
    for (char c : std::string("WAVEfmt "))
        wav.push_back(static_cast<std::uint8_t>(c));
    // The fmt chunk: 16 bytes long, format 1 (PCM), one channel, sample rate, bytes per second, 2
    // bytes per sample frame, 16 bits.
    put(wav, 16, 4), put(wav, 1, 2), put(wav, 1, 2), put(wav, static_cast<std::uint32_t>(rate), 4);
    put(wav, static_cast<std::uint32_t>(2 * rate), 4), put(wav, 2, 2), put(wav, 16, 2);
    for (char c : std::string("data"))
        wav.push_back(static_cast<std::uint8_t>(c));
    put(wav, size, 4);
    for (std::int16_t s : pcm)
        put(wav, static_cast<std::uint16_t>(s), 2);
    const fs::path path = dir.path(name);
    testsupport::write_file(path, wav);
    return path;
}

TEST(QualityTool, ListShowsTheRowsOutsideTheConverterAsInProcess)
{
    const auto run = quality({"--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    int in_process = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        if (name == "g729-mode2" || name == "g729-mode3") {
            ++in_process;
            EXPECT_NE(line.find("in-process"), std::string::npos) << line;
            EXPECT_EQ(line.find("voipconv g729"), std::string::npos) << line;
        } else {
            EXPECT_NE(line.find("voipconv "), std::string::npos) << line;
        }
    }
    // The loop judges the rows that are printed, so a row missing from the list would pass
    // unnoticed without this count.
    EXPECT_EQ(in_process, 2);
}

// Nobody should take a kept 6.4 kbit/s dump for one that voipconv g729 reads.
TEST(QualityTool, KeepNamesTheInProcessRowsInputApart)
{
    testsupport::ScratchDir dir;
    const fs::path wav = speech_wav(dir, "speech.wav", 8000);
    const fs::path kept = dir.path("kept");
    // One row of each kind in the same run: mode 0 goes through the converter and keeps the plain
    // .dump name, mode 2 must carry the marked one. The files land in a folder named after the
    // recording.
    const auto run = quality({"--keep", kept.string(), "--formats", "g729-mode0,g729-mode2", wav.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(kept / "speech" / "g729-mode0.dump"));
    EXPECT_TRUE(fs::exists(kept / "speech" / "g729-mode2.in-process.dump"));
    EXPECT_FALSE(fs::exists(kept / "speech" / "g729-mode2.dump"));
    EXPECT_TRUE(fs::exists(kept / "speech" / "g729-mode2.pcm"));
}

TEST(QualityTool, RecordingBelowEveryRowChosenIsToldWhy)
{
    testsupport::ScratchDir dir;
    const fs::path narrow = speech_wav(dir, "narrow.wav", 8000);
    // With no other recording given, nothing can be measured, so the run fails and the reason goes
    // to standard error.
    const auto alone = quality({"--formats", "isac", narrow.string()});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("recorded at 8 kHz"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("isac16k-16"), std::string::npos) << alone.err;

    // Beside a recording that can be measured, the report says it in its
    // place, and names a row that no recording reaches.
    const fs::path wide = speech_wav(dir, "wide.wav", 16000);
    // The 16 kHz recording serves g722-64, so the run succeeds although narrow.wav and silk24k-32
    // yield nothing. The reasons now stand in the report on standard output.
    const auto both = quality({"--formats", "g722-64,silk24k-32", narrow.string(), wide.string()});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.out.find("narrow: " + narrow.string() + " is recorded at 8 kHz"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("  g722-64 "), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("silk24k-32 not measured: no recording at 24 kHz"), std::string::npos) << both.out;
}

TEST(QualityTool, HeaderlessRecordingWithoutItsRateIsToldToGiveIt)
{
    testsupport::ScratchDir dir;
    const fs::path raw = dir.path("speech.raw");
    // Zero bytes carry no RIFF header, so the rate cannot be read from the file. The message must
    // show the path with a rate appended.
    testsupport::write_file(raw, Bytes(16000, 0));
    const auto run = quality({"--formats", "gsm", raw.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(raw.string() + ":16000"), std::string::npos) << run.err;
}

}  // namespace
