/*
 * Runs the converter binary with too few arguments, unknown keywords and keywords buried in longer
 * text, and checks its status, messages and files. Each such test works in its own scratch folder,
 * so a stray output file shows up. The last test calls the rate parser directly, without starting
 * a process.
 */
#include "frontend/conversion.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string kUsage =
    "ver 1.1 usage - voipconv [g722|g723|g729|gsm|ilbc|speex|silk|isac|opus|siren|amrnb] srcfile dstfile "
    "samplerate\n\n";

TEST(CommandLine, FewerThanThreeArgumentsPrintUsageAndTouchNothing)
{
    ScratchDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"gsm"}, {"gsm", dir.path("in").string()}}) {
        RunResult r = run_voipconv(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kUsage);
    }
    // No source was written either, so even one new file fails this.
    EXPECT_TRUE(fs::is_empty(dir.dir()));
}

TEST(CommandLine, UnknownKeywordPrintsUsageOnStandardErrorAndFails)
{
    ScratchDir dir;
    // The source exists, so a failure here cannot come from a missing file.
    write_file(dir.path("in"), {});
    // Matching is case-sensitive and needs a whole keyword: "g72" is only the start of one.
    for (const std::string keyword : {"G729", "", "mp3", "g72"}) {
        RunResult r = run_voipconv({keyword, dir.path("in").string(), dir.path("out").string()});
        EXPECT_EQ(r.status, 1) << keyword;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kUsage) << keyword;
        EXPECT_FALSE(fs::exists(dir.path("out")));
    }
}

// The keyword is searched for inside the argument, in a fixed order of
// formats; which driver ran shows in its own way of failing on a missing source.
struct KeywordCase {
    std::string argument;
    std::string driver_output;  // what the chosen driver prints for a missing source
};

class KeywordSelection : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordSelection, FirstKeywordInSearchOrderWins)
{
    ScratchDir dir;
    const auto missing = dir.path("missing").string();
    const auto out = dir.path("out").string();
    RunResult r = run_voipconv({GetParam().argument, missing, out, "16000"});
    // "open" and "read" are shorthand, expanded here because the messages contain paths known only
    // at run time.
    std::string expected = GetParam().driver_output;
    if (expected == "open")
        expected = "One of files [" + missing + "] [" + out + "] cannot be opened. Failed converting raw to wav\n";
    else if (expected == "read")
        expected = "Error opening for read " + missing + ".\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
}

// "amrnb-g722" and "opus_amrnb" each hold two keywords and expect "open", so "amrnb" loses whether
// it stands first or last.
INSTANTIATE_TEST_SUITE_P(Keywords, KeywordSelection,
                         ::testing::Values(KeywordCase{"gsm", "open"}, KeywordCase{"xspeex.bin", "open"},
                                           KeywordCase{"amrnb", "read"}, KeywordCase{"amrnb-g722", "open"},
                                           KeywordCase{"opus_amrnb", "open"}, KeywordCase{"pre-opus", "open"},
                                           KeywordCase{"g722", "open"}));

// Text without leading digits gives 0, and values beyond int are clamped to its limits instead of
// wrapping.
TEST(RateArgument, ReadsLeadingDigitsLikeAtoi)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"16000", 16000}, {"16000Hz", 16000},  {"abc", 0},          {"", 0},
        {"  -5", -5},     {"+48000", 48000},   {"99999999999999", INT_MAX},
        {"-99999999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_rate(c.text), c.value) << c.text;
}

}  // namespace
