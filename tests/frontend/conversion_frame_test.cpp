// The frame every driver shares, seen through the converter binary: files,
// messages, statuses, appending and damaged dumps.
#include "tests/support/support.h"
#include "tools/encoders/encoders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

struct KeywordRate {
    std::string keyword;
    std::string rate;  // empty: no RATE argument
};

// Every keyword at every rate it takes.
std::vector<KeywordRate> every_keyword_and_rate()
{
    std::vector<KeywordRate> all;
    for (const std::string rate : {"48000", "56000", "64000"})
        all.push_back({"g722", rate});
    for (const std::string keyword : {"g723", "g729", "gsm", "speex", "ilbc", "amrnb"})
        all.push_back({keyword, ""});
    for (const std::string rate : {"8000", "12000", "16000", "24000"})
        all.push_back({"silk", rate});
    for (const std::string rate : {"16000", "32000"}) {
        all.push_back({"isac", rate});
        all.push_back({"siren", rate});
    }
    for (const std::string rate : {"8000", "12000", "16000", "24000", "48000"})
        all.push_back({"opus", rate});
    return all;
}

bool counts_groups(const std::string& keyword)
{
    return keyword != "g722" && keyword != "ilbc";
}

std::vector<std::string> arguments(const KeywordRate& k, const std::string& in, const std::string& out)
{
    std::vector<std::string> args{k.keyword, in, out};
    if (!k.rate.empty())
        args.push_back(k.rate);
    return args;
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
    for (const auto& k : every_keyword_and_rate()) {
        SCOPED_TRACE(k.keyword + " " + k.rate);
        const fs::path out = dir.path(k.keyword + k.rate);
        RunResult r = run_voipconv(arguments(k, dir.path("in").string(), out.string()));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(fs::file_size(out), 0u);
    }
}

// Lost packets alone hold no payload the decoder could refuse: each is
// concealed for one frame, as a loss before any packet is.
TEST(ConversionFrame, LostPacketsAloneConvertToConcealment)
{
    Bytes dump;
    for (int i = 0; i < 3; ++i)
        append_lost(dump);
    for (const auto& k : every_keyword_and_rate()) {
        if (!counts_groups(k.keyword))
            continue;
        SCOPED_TRACE(k.keyword + " " + k.rate);
        const int rate = k.rate.empty() ? 8000 : std::stoi(k.rate);
        const int frame_ms = k.keyword == "g729" ? 10 : k.keyword == "g723" || k.keyword == "isac" ? 30 : 20;
        const Converted c = convert_input(k.keyword, dump, k.rate);
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.err, "");
        EXPECT_EQ(c.pcm.size(), 3u * static_cast<std::size_t>(rate / 1000 * frame_ms));
    }
}

// A source that holds something, but nothing the decoder takes, is refused
// before the destination is opened: no file appears, an existing one stays as
// it was, and one message says why. "{in}" stands for the source's path.
struct NothingCase {
    const char* name;
    const char* keyword;
    const char* rate;
    Bytes input;
    std::string message;
};

void PrintTo(const NothingCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes packets_of(std::size_t count, std::size_t bytes)
{
    return dump_of(std::vector<Bytes>(count, Bytes(bytes, 0x5A)));
}

std::string replaced(std::string text, const std::string& in)
{
    const std::string mark = "{in}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + in.size()))
        text.replace(at, mark.size(), in);
    return text;
}

class NothingConverted : public ::testing::TestWithParam<NothingCase> {};

TEST_P(NothingConverted, IsRefusedWithOneMessageAndNoDestination)
{
    const NothingCase& c = GetParam();
    ScratchDir dir;
    const auto in = dir.path("in").string();
    write_file(in, c.input);
    std::vector<std::string> args{c.keyword, in, dir.path("out").string()};
    if (*c.rate != 0)
        args.push_back(c.rate);
    const RunResult r = run_refused(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, replaced(c.message, in) + "\n");
}

const Bytes kPcapHeader = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0};

// First bytes whose low two bits ask for a 24-, 20- and 4-byte G.723.1 frame,
// each in a payload one byte too short for it.
Bytes g723_short_first_frames()
{
    Bytes rate63(23, 0), rate53(19, 0), sid(3, 0);
    rate53[0] = 1;
    sid[0] = 2;
    return dump_of({rate63, rate53, sid});
}

Bytes with_lost_between(const Bytes& first, const Bytes& second)
{
    Bytes dump;
    append_group(dump, first);
    append_lost(dump);
    append_group(dump, second);
    return dump;
}

const NothingCase kNothingCases[] = {
    {"GsmGivenPcapCapture", "gsm", "", kPcapHeader,
     "Nothing converted: {in} is not a payload dump: its first count group, at byte offset 0, does not fit the file."},
    {"SpeexGivenLoneByte", "speex", "", {7},
     "Nothing converted: {in} is not a payload dump: its first count group, at byte offset 0, does not fit the file."},
    {"Siren16000Given60ByteFrames", "siren", "16000", packets_of(3, 60),
     "Nothing converted: none of the 3 packets in {in} has a size \"siren\" takes (whole 80-byte frames); they "
     "hold 60 bytes each."},
    {"Siren32000Given60ByteFrames", "siren", "32000", packets_of(3, 60),
     "Nothing converted: none of the 3 packets in {in} has a size \"siren\" takes (whole 80-byte frames); they "
     "hold 60 bytes each."},
    {"GsmGivenOneShortPacket", "gsm", "", packets_of(1, 32),
     "Nothing converted: the one packet in {in} has a size \"gsm\" does not take (whole 33-byte frames); it holds "
     "32 bytes."},
    // Lost packets among them do not make the run convert something.
    {"GsmShortPacketsAroundLoss", "gsm", "", with_lost_between(Bytes(20, 1), Bytes(32, 1)),
     "Nothing converted: none of the 2 packets in {in} has a size \"gsm\" takes (whole 33-byte frames); they hold "
     "20 to 32 bytes."},
    {"G723FirstFramesDoNotFit", "g723", "", g723_short_first_frames(),
     "Nothing converted: none of the 3 packets in {in} has a size \"g723\" takes (a whole first frame, of 24, 20, "
     "4 or 1 bytes as the low two bits of its first byte say); they hold 3 to 23 bytes."},
    {"IlbcLessThanOneFrame", "ilbc", "", Bytes(30, 0),
     "Nothing converted: {in} holds 30 bytes, less than one 50-byte frame of \"ilbc\"."},
    {"IlbcOneByteShortOfAFrame", "ilbc", "", Bytes(49, 0),
     "Nothing converted: {in} holds 49 bytes, less than one 50-byte frame of \"ilbc\"."},
    {"G729GivenAnnexDFrames", "g729", "", packets_of(3, 8),
     "Nothing converted: none of the 3 packets in {in} has a size \"g729\" takes (whole 10-byte frames, or a "
     "2-byte silence descriptor); they hold 8 bytes each."},
    {"AmrnbGivenPayloadsOfNeitherForm", "amrnb", "", packets_of(3, 5),
     "Nothing converted: none of the 3 packets in {in} has a size \"amrnb\" takes (a whole AMR-NB frame in "
     "either payload form, or an octet-aligned one cut short); they hold 5 bytes each."},
    // Only the decoder can tell that it takes none of them; the message counts
    // those of a size it takes apart from the others.
    {"IsacOneRefusedPacket", "isac", "32000", dump_of({{0xFF, 0xFF}}),
     "Nothing converted: the \"isac\" decoder refused the one packet in {in}."},
    {"GsmRefusedBesideShortPacket", "gsm", "", with_lost_between(Bytes(33, 0x5A), Bytes(20, 1)),
     "Nothing converted: of the 2 packets in {in}, the \"gsm\" decoder refused the one of a size it takes (whole "
     "33-byte frames), and the other one holds 20 bytes."},
    {"GsmRefusedBesideShortPackets", "gsm", "", dump_of({Bytes(66, 0x5A), Bytes(10, 1), Bytes(33, 0), Bytes(10, 1)}),
     "Nothing converted: of the 4 packets in {in}, the \"gsm\" decoder refused the 2 of a size it takes (whole "
     "33-byte frames), and the other 2 hold 10 bytes each."},
    // "g729" steps over a negative count and reads the next one.
    {"G729OnlyNegativeCounts", "g729", "", {0xFF, 0xFF, 0xFE, 0xFF},
     "Nothing converted: {in} holds no count group, only negative counts, which are stepped over."},
    {"G729DamagedGroupAfterNegativeCount", "g729", "", {0xFF, 0xFF, 5},
     "Nothing converted: {in} is not a payload dump: its first count group, at byte offset 2, does not fit the "
     "file."},
};

INSTANTIATE_TEST_SUITE_P(Inputs, NothingConverted, ::testing::ValuesIn(kNothingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NothingConverted, FirstCountGroupThatDoesNotFitIsNoPayloadDumpForEveryKeywordAndRate)
{
    ScratchDir dir;
    const auto in = dir.path("in").string();
    write_file(in, {0xFF, 0x7F, 1, 2, 3});
    for (const auto& k : every_keyword_and_rate()) {
        if (!counts_groups(k.keyword))
            continue;
        SCOPED_TRACE(k.keyword + " " + k.rate);
        const RunResult r = run_refused(arguments(k, in, dir.path("out").string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Nothing converted: " + in +
                             " is not a payload dump: its first count group, at byte offset 0, does not fit the "
                             "file.\n");
    }
}

// Where some payloads convert, the others are stepped over as before, and one
// warning at the end says how many and how large.
struct SteppedCase {
    const char* name;
    const char* keyword;
    const char* rate;
    std::function<Bytes()> input;
    std::size_t samples;
    std::string warning;
};

void PrintTo(const SteppedCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes gsm_with_short_packets()
{
    const auto frames = gsm_speech_frames(3);
    Bytes dump = dump_of({frames[0], frames[1], Bytes(20, 1)});
    append_lost(dump);
    append_group(dump, Bytes(10, 1));
    append_group(dump, frames[2]);
    return dump;
}

Bytes g723_with_short_packet()
{
    Bytes rate53(10, 0);
    rate53[0] = 1;
    return dump_of({Bytes(24, 0), rate53});
}

Bytes siren_with_short_packet()
{
    return dump_of({Bytes(80, 0), Bytes(80, 0), Bytes(60, 0), Bytes(80, 0)});
}

// Payloads whose frames convert, with bytes after the last whole one; and,
// for "gsm", one whose frames the library refuses, which is concealed and
// whose bytes after its frames are not counted, as nothing of it converted.
Bytes g729_with_bytes_after_frames()
{
    // Two frames and 3 bytes; one frame; a frame and a silence descriptor; a
    // frame and 7 bytes.
    return dump_of({Bytes(23, 1), Bytes(10, 2), Bytes(12, 3), Bytes(17, 4)});
}

Bytes gsm_with_bytes_after_frames()
{
    const auto frames = gsm_speech_frames(3);
    Bytes one_and_more = frames[0];
    one_and_more.insert(one_and_more.end(), 32, 7);
    Bytes two_and_one = frames[1];
    two_and_one.insert(two_and_one.end(), frames[2].begin(), frames[2].end());
    two_and_one.push_back(7);
    Bytes refused(33 + 5, 0x5A);  // no frame with the GSM signature
    return dump_of({one_and_more, two_and_one, refused});
}

Bytes siren_with_bytes_after_frames()
{
    return dump_of({Bytes(100, 0), Bytes(80, 0), Bytes(90, 0)});
}

Bytes g723_with_bytes_after_frames()
{
    // A 6.3 kbit/s frame, then 10 bytes that begin one; a 4-byte silence
    // frame, then 3 bytes that begin a 6.3 kbit/s one.
    Bytes active(34, 0);
    Bytes sid = {2, 0, 0, 0, 0, 0, 0};
    return dump_of({active, sid});
}

class SteppedOver : public ::testing::TestWithParam<SteppedCase> {};

TEST_P(SteppedOver, ConvertsTheRestAndWarnsOnceAtTheEnd)
{
    const SteppedCase& c = GetParam();
    ScratchDir dir;
    const auto in = dir.path("in").string();
    write_file(in, c.input());
    std::vector<std::string> args{c.keyword, in, dir.path("out").string()};
    if (*c.rate != 0)
        args.push_back(c.rate);
    const RunResult r = run_voipconv(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, replaced(c.warning, in) + "\n");
    EXPECT_EQ(read_pcm(dir.path("out")).size(), c.samples);
}

const SteppedCase kSteppedCases[] = {
    // Two frames, a loss as long as the last packet that held one, a frame.
    {"GsmShortPackets", "gsm", "", gsm_with_short_packets, 4 * 160,
     "Stepped over 2 of the 5 packets in {in}: not of a size \"gsm\" takes (whole 33-byte frames); they hold 10 to "
     "20 bytes."},
    // A pair of frames, then the last one alone.
    {"Siren16000ShortPacket", "siren", "16000", siren_with_short_packet,
     3 * 320,
     "Stepped over 1 of the 4 packets in {in}: not of a size \"siren\" takes (whole 80-byte frames); it holds 60 "
     "bytes."},
    {"Siren32000ShortPacket", "siren", "32000", siren_with_short_packet,
     3 * 640,
     "Stepped over 1 of the 4 packets in {in}: not of a size \"siren\" takes (whole 80-byte frames); it holds 60 "
     "bytes."},
    {"G723ShortFirstFrame", "g723", "", g723_with_short_packet, 240,
     "Stepped over 1 of the 2 packets in {in}: not of a size \"g723\" takes (a whole first frame, of 24, 20, 4 or 1 "
     "bytes as the low two bits of its first byte say); it holds 10 bytes."},
    {"IlbcBytesAfterLastFrame", "ilbc", "", [] { return Bytes(130, 0); }, 2 * 240,
     "Stepped over the last 30 bytes of {in}: less than one 50-byte frame of \"ilbc\"."},
    {"G729BytesAfterFrames", "g729", "", g729_with_bytes_after_frames, 6 * 80,
     "Stepped over 10 bytes after the last whole frame in 2 of the 4 packets in {in}: too few for another frame of "
     "\"g729\"."},
    // The refused packet lasts as long as the two frames before it.
    {"GsmBytesAfterFrames", "gsm", "", gsm_with_bytes_after_frames, 5 * 160,
     "Stepped over 33 bytes after the last whole frame in 2 of the 3 packets in {in}: too few for another frame of "
     "\"gsm\".\nConcealed 1 of the 3 packets in {in} as lost: the \"gsm\" decoder refused it."},
    {"Siren16000BytesAfterFrames", "siren", "16000", siren_with_bytes_after_frames, 3 * 320,
     "Stepped over 30 bytes after the last whole frame in 2 of the 3 packets in {in}: too few for another frame of "
     "\"siren\"."},
    {"Siren32000BytesAfterFrames", "siren", "32000", siren_with_bytes_after_frames, 3 * 640,
     "Stepped over 30 bytes after the last whole frame in 2 of the 3 packets in {in}: too few for another frame of "
     "\"siren\"."},
    {"G723BytesAfterFrames", "g723", "", g723_with_bytes_after_frames, 2 * 240,
     "Stepped over 13 bytes after the last whole frame in 2 of the 2 packets in {in}: too few for another frame of "
     "\"g723\"."},
};

INSTANTIATE_TEST_SUITE_P(Inputs, SteppedOver, ::testing::ValuesIn(kSteppedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionFrame, MissingSourceLeavesNoDestination)
{
    ScratchDir dir;
    const auto in = dir.path("missing").string();
    for (const auto& keyword : kKeywords) {
        const auto out = dir.path(keyword).string();
        RunResult r = run_refused({keyword, in, out, rate_for(keyword)});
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
        RunResult r = run_refused({keyword, folder, dir.path("out").string(), rate_for(keyword)});
        EXPECT_EQ(r.status, 1) << keyword;
        EXPECT_EQ(r.out, "") << keyword;
        EXPECT_EQ(r.err, "Cannot read " + folder + " completely.\n") << keyword;
    }
}

// Reading and writing one file at once would append the decoded speech to the
// input itself; so would a hard link or a symbolic link to it.
// The check comes first: a source that would convert nothing (a lone byte)
// still gets this message.
TEST(ConversionFrame, SameFileAsSourceAndDestinationIsRefusedAndLeftAlone)
{
    ScratchDir dir;
    const auto in = dir.path("in").string();
    write_file(in, {});
    fs::create_hard_link(in, dir.path("hard"));
    fs::create_symlink(in, dir.path("soft"));
    for (const Bytes& dump : {encoders::make_dump(gsm_speech_frames(3)), Bytes{7}})
        for (const auto& keyword : kKeywords)
            for (const std::string& destination : {in, dir.path("hard").string(), dir.path("soft").string()}) {
                SCOPED_TRACE(keyword + " into " + destination + ", " + std::to_string(dump.size()) + " bytes");
                write_file(in, dump);  // in place: the links keep pointing at it
                RunResult r = run_voipconv({keyword, in, destination, rate_for(keyword)});
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "Source " + in + " and destination " + destination +
                                     " are the same file: nothing converted.\n");
                EXPECT_EQ(read_file(in), dump);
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
        RunResult r = run_refused({c.keyword, dir.path("in").string(), dir.path("out").string(), c.rate});
        EXPECT_EQ(r.status, 1) << c.keyword << " " << c.rate;
        EXPECT_EQ(r.out, c.message);
    }
    // atoi reads the leading digits: 8000x is 8000, which "opus" takes.
    write_file(dir.path("in"), {});
    EXPECT_EQ(run_voipconv({"opus", dir.path("in").string(), dir.path("out").string(), "8000x"}).status, 0);
}

}  // namespace
