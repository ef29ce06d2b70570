// The harness encodes one buffer of speech for many rows at once, so no
// library encoder may write into the samples it is given.
#include "tools/encoders/encoders.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <functional>

TEST(LibraryEncoders, LeaveTheirInputAlone)
{
    using encoders::Pcm;
    struct Case {
        const char* name;
        int rate;
        std::function<void(const Pcm&)> encode;
    };
    const Case cases[] = {
        {"amrnb", 8000, [](const Pcm& p) { encoders::amrnb_frames(p, 7); }},
        {"gsm", 8000, [](const Pcm& p) { encoders::gsm_frames(p); }},
        {"speex", 8000, [](const Pcm& p) { encoders::speex_packets(p, 1, 8); }},
        {"g722", 16000, [](const Pcm& p) { encoders::g722_stream(p, 64000); }},
        {"opus", 16000, [](const Pcm& p) { encoders::opus_packets(p, 16000, 20, 16000, 10); }},
    };
    for (const Case& c : cases) {
        const Pcm speech = testsupport::speech_at(c.rate, 0.2);
        Pcm given = speech;
        c.encode(given);
        EXPECT_TRUE(given == speech) << c.name;
    }
}
