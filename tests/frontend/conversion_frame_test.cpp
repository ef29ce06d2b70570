// The frame every driver shares, seen through the converter binary: files,
// messages, statuses, appending and damaged dumps.
#include "tests/support/support.h"
#include "tools/encoders/encoders.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kKeywords[] = {"g722", "g723", "g729", "gsm",  "speex", "ilbc",
                                 "silk", "isac", "opus", "siren", "amrnb"};

// A RATE argument every keyword takes ("g722" its bit rate; the keywords
// without a rate ignore it).
std::string rate_for(const std::string& keyword)
{
    return keyword == "g722" ? "64000" : "16000";
}

// Runs a conversion that must be refused before it writes anything, once
// without a destination and once with a destination that holds three bytes:
// the first run may leave no new file behind, the second must leave the
// bytes as they were. Returns the result of the first run; both must agree.
RunResult refused(const std::vector<std::string>& args)
{
    const fs::path out = args.at(2);
    fs::remove(out);
    const RunResult first = run_voipconv(args);
    EXPECT_FALSE(fs::exists(out)) << args[0];
    write_file(out, {1, 2, 3});
    const RunResult second = run_voipconv(args);
    EXPECT_EQ(read_file(out), (Bytes{1, 2, 3})) << args[0];
    EXPECT_EQ(second.status, first.status) << args[0];
    EXPECT_EQ(second.err, first.err) << args[0];
    fs::remove(out);
    return first;
}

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
    for (const auto& keyword : kKeywords) {
        RunResult r = run_voipconv({keyword, dir.path("in").string(), dir.path(keyword).string(), rate_for(keyword)});
        EXPECT_EQ(r.status, 0) << keyword << r.err;
        ASSERT_TRUE(fs::exists(dir.path(keyword))) << keyword;
        EXPECT_EQ(fs::file_size(dir.path(keyword)), 0u) << keyword;
    }
}

TEST(ConversionFrame, MissingSourceLeavesNoDestination)
{
    ScratchDir dir;
    const auto in = dir.path("missing").string();
    for (const auto& keyword : kKeywords) {
        const auto out = dir.path(keyword).string();
        RunResult r = refused({keyword, in, out, rate_for(keyword)});
        EXPECT_EQ(r.status, 1) << keyword;
        const std::string message =
            keyword == "siren" || keyword == "amrnb"
                ? "Error opening for read " + in + ".\n"
                : "One of files [" + in + "] [" + out + "] cannot be opened. Failed converting raw to wav\n";
        EXPECT_EQ(r.out, message) << keyword;
    }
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
    for (const auto& keyword : kKeywords) {
        RunResult r = refused({keyword, folder, dir.path("out").string(), rate_for(keyword)});
        EXPECT_EQ(r.status, 1) << keyword;
        EXPECT_EQ(r.out, "") << keyword;
        EXPECT_EQ(r.err, "Cannot read " + folder + " completely.\n") << keyword;
    }
}

// Reading and writing one file at once would append the decoded speech to the
// input itself; so would a hard link or a symbolic link to it.
TEST(ConversionFrame, SameFileAsSourceAndDestinationIsRefusedAndLeftAlone)
{
    ScratchDir dir;
    const Bytes dump = encoders::make_dump(gsm_speech_frames(3));
    const auto in = dir.path("in").string();
    write_file(in, dump);
    fs::create_hard_link(in, dir.path("hard"));
    fs::create_symlink(in, dir.path("soft"));
    for (const auto& keyword : kKeywords)
        for (const std::string& destination : {in, dir.path("hard").string(), dir.path("soft").string()}) {
            write_file(in, dump);  // in place: the links keep pointing at it
            RunResult r = run_voipconv({keyword, in, destination, rate_for(keyword)});
            EXPECT_EQ(r.status, 1) << keyword << " " << destination;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Source " + in + " and destination " + destination +
                                 " are the same file: nothing converted.\n");
            EXPECT_EQ(read_file(in), dump) << keyword << " " << destination;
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

TEST(ConversionFrame, RejectedRateLeavesNoDestination)
{
    struct Case {
        std::string keyword, rate, message;
    } cases[] = {
        {"opus", "44100", "sample rate has to be 8000 or 12000 or 16000 or 24000 or 48000, not 44100\n"},
        {"opus", "abc", "sample rate has to be 8000 or 12000 or 16000 or 24000 or 48000, not 0\n"},
        {"silk", "48000", "sample rate has to be 8000 or 12000 or 16000 or 24000, not 48000\n"},
        {"isac", "8000", "sample rate has to be 16000 or 32000, not 8000\n"},
        {"siren", "8000", "Error. Sample rate must be 16000 or 32000 and is 8000\n"},
    };
    ScratchDir dir;
    write_file(dir.path("in"), encoders::make_dump(gsm_speech_frames(3)));
    for (const auto& c : cases) {
        RunResult r = refused({c.keyword, dir.path("in").string(), dir.path("out").string(), c.rate});
        EXPECT_EQ(r.status, 1) << c.keyword << " " << c.rate;
        EXPECT_EQ(r.out, c.message);
    }
    // atoi reads the leading digits: 8000x is 8000, which "opus" takes.
    write_file(dir.path("in"), {});
    EXPECT_EQ(run_voipconv({"opus", dir.path("in").string(), dir.path("out").string(), "8000x"}).status, 0);
}

}  // namespace
