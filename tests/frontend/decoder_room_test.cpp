// The room a decoder is given, driven through the real conversion frame with
// a stand-in decoder that reports how many samples it wrote: what fits is
// kept exactly, and a report beyond the room ends the process at once.
#include "frontend/conversion.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr std::size_t kRoom = 160;

// A decoder that writes nothing and reports `reported` samples for every
// payload, and refuses none: the room alone is under test.
struct StandIn {
    int reported = 0;
};

bool decode(StandIn& session, Payload, Pcm& out)
{
    append_decoded(out, kRoom, "stand-in", [&](std::int16_t*) { return session.reported; });
    return true;
}

template <int Reported>
int create_reporting(StandIn& session, int)
{
    session.reported = Reported;
    return 0;
}

template <int Reported>
constexpr Format<StandIn> kReporting{
    .keyword = "stand-in", .create = create_reporting<Reported>, .decode = decode};

// Converts one payload through the frame and returns the status and the samples.
template <int Reported>
std::pair<int, std::size_t> convert_one_payload()
{
    ScratchDir dir;
    write_file(dir.path("in"), dump_of({{1, 2, 3}}));
    const int status =
        convert_payload_dump(dir.path("in").c_str(), dir.path("out").c_str(), 0, kReporting<Reported>);
    return {status, read_pcm(dir.path("out")).size()};
}

TEST(DecoderRoom, KeepsWhatTheDecoderReportsWithinTheRoom)
{
    EXPECT_EQ(convert_one_payload<static_cast<int>(kRoom)>(), std::make_pair(0, kRoom));
    EXPECT_EQ(convert_one_payload<static_cast<int>(kRoom) - 1>(), std::make_pair(0, kRoom - 1));
    EXPECT_EQ(convert_one_payload<0>(), std::make_pair(0, std::size_t{0}));
    EXPECT_EQ(convert_one_payload<-1>(), std::make_pair(0, std::size_t{0}));
}

TEST(DecoderRoomDeathTest, ReportBeyondTheRoomEndsTheProcessWithAMessage)
{
    EXPECT_EXIT(convert_one_payload<static_cast<int>(kRoom) + 1>(), ::testing::ExitedWithCode(1),
                "^The \"stand-in\" decoder reported 161 samples written into room for 160: it wrote past its "
                "buffer, so the conversion stops\\.\n$");
}

}  // namespace
