// The frame every driver shares, seen through the converter binary: files,
// messages, statuses, appending and damaged dumps.
#include "tests/support/support.h"
#include "tools/encoders/encoders.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::vector<Bytes> gsm_speech_frames(std::size_t count)
{
    auto frames = encoders::gsm_frames(speech_at(8000, 0.02 * static_cast<double>(count)));
    frames.resize(count);
    return frames;
}

TEST(ConversionFrame, EmptySourceCreatesDestinationAndWritesNothing)
{
    ScratchDir dir;
    write_file(dir.path("in"), {});
    for (const std::string keyword : {"gsm", "speex", "opus", "amrnb", "g722"}) {
        RunResult r = run_voipconv({keyword, dir.path("in").string(), dir.path(keyword).string(), "16000"});
        EXPECT_EQ(r.status, 0) << keyword << r.err;
        ASSERT_TRUE(fs::exists(dir.path(keyword))) << keyword;
        EXPECT_EQ(fs::file_size(dir.path(keyword)), 0u) << keyword;
    }
}

TEST(ConversionFrame, MissingSourceStillCreatesDestination)
{
    ScratchDir dir;
    const auto in = dir.path("missing").string();
    const auto out = dir.path("out").string();
    RunResult r = run_voipconv({"gsm", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "One of files [" + in + "] [" + out + "] cannot be opened. Failed converting raw to wav\n");
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fs::file_size(out), 0u);
}

TEST(ConversionFrame, AmrOpensSourceFirstAndLeavesNoDestination)
{
    ScratchDir dir;
    RunResult r = run_voipconv({"amrnb", dir.path("missing").string(), dir.path("out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir.path("out")));
    write_file(dir.path("in"), {});
    const auto unwritable = dir.path("no/such/folder/out").string();
    r = run_voipconv({"amrnb", dir.path("in").string(), unwritable});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error opening for write " + unwritable + ".\n");
}

TEST(ConversionFrame, OutputIsAppendedToWhatTheDestinationHolds)
{
    ScratchDir dir;
    write_file(dir.path("in"), encoders::make_dump(gsm_speech_frames(3)));
    write_file(dir.path("out"), {1, 2, 3});
    ASSERT_EQ(run_voipconv({"gsm", dir.path("in").string(), dir.path("out").string()}).status, 0);
    const Bytes once = read_file(dir.path("out"));
    ASSERT_EQ(once.size(), 3u + 3 * 320);
    EXPECT_EQ(Bytes(once.begin(), once.begin() + 3), (Bytes{1, 2, 3}));
    ASSERT_EQ(run_voipconv({"gsm", dir.path("in").string(), dir.path("out").string()}).status, 0);
    const Bytes twice = read_file(dir.path("out"));
    ASSERT_EQ(twice.size(), 3u + 6 * 320);
    EXPECT_TRUE(std::equal(once.begin() + 3, once.end(), twice.begin() + 3 + 3 * 320));
}

// A group that does not fit what is left ends the walk with one warning that
// names where it starts; everything before it is converted and the run succeeds.
struct DamageCase {
    const char* name;
    Bytes tail;
};

class DamagedDump : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedDump, StopsAtDamagedGroupKeepingWhatCameBefore)
{
    ScratchDir dir;
    Bytes dump = encoders::make_dump(gsm_speech_frames(2));
    const std::size_t damaged_at = dump.size();
    dump.insert(dump.end(), GetParam().tail.begin(), GetParam().tail.end());
    write_file(dir.path("in"), dump);
    RunResult r = run_voipconv({"gsm", dir.path("in").string(), dir.path("out").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Damaged count group at byte offset " + std::to_string(damaged_at) +
                         ": conversion stopped there.\n");
    EXPECT_EQ(fs::file_size(dir.path("out")), 2u * 320);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedDump,
    ::testing::Values(DamageCase{"NegativeCount", {0xFE, 0xFF, 1, 2, 3}},
                      DamageCase{"CountPastEnd", {33, 0, 1, 2, 3}},
                      DamageCase{"HugeCount", {0xFF, 0x7F}},
                      DamageCase{"LoneByte", {7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionFrame, FolderAsSourceIsReportedAsUnreadable)
{
    // A folder opens for reading but has no size to take: every driver must
    // say it cannot be read instead of allocating or decoding anything.
    ScratchDir dir;
    const auto folder = dir.path("folder").string();
    fs::create_directory(folder);
    for (const std::string keyword :
         {"g722", "g723", "g729", "gsm", "speex", "ilbc", "silk", "isac", "opus", "siren", "amrnb"}) {
        const auto out = dir.path(keyword).string();
        RunResult r = run_voipconv({keyword, folder, out, keyword == "g722" ? "64000" : "16000"});
        EXPECT_EQ(r.status, 1) << keyword;
        EXPECT_EQ(r.out, "") << keyword;
        EXPECT_EQ(r.err, "Cannot read " + folder + " completely.\n") << keyword;
        ASSERT_TRUE(fs::exists(out)) << keyword;
        EXPECT_EQ(fs::file_size(out), 0u) << keyword;
    }
}

TEST(ConversionFrame, FullDiskIsReportedAsFailure)
{
    ScratchDir dir;
    write_file(dir.path("in"), encoders::make_dump(gsm_speech_frames(20)));
    RunResult r = run_voipconv({"gsm", dir.path("in").string(), "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write /dev/full: the output is incomplete.\n");
}

TEST(ConversionFrame, RejectedOpusRateLeavesEmptyDestinationAndFails)
{
    ScratchDir dir;
    write_file(dir.path("in"), {});
    for (const std::string rate : {"44100", "8000x", "abc"}) {
        fs::remove(dir.path("out"));
        RunResult r = run_voipconv({"opus", dir.path("in").string(), dir.path("out").string(), rate});
        const std::string shown = rate == "abc" ? "0" : rate == "8000x" ? "8000" : rate;
        if (rate == "8000x") {
            EXPECT_EQ(r.status, 0);  // atoi reads the leading digits: 8000 is accepted
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "sample rate has to be 8000 or 12000 or 16000 or 24000 or 48000, not " + shown + "\n");
        EXPECT_TRUE(fs::exists(dir.path("out")));
    }
}

}  // namespace
