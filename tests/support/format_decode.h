// What the converter should write for a list of payloads, from a format's
// own packet decoder: the reference the end-to-end driver tests compare the
// real binary's output with.
#pragma once

#include "frontend/conversion.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <vector>

namespace testsupport {

// Each payload (an empty one is a lost packet) through `format`'s packet
// decoder, from one session created for `rate`.
template <typename Session>
Pcm decode_directly(const Format<Session>& format, int rate, const std::vector<Bytes>& payloads)
{
    Session session{};
    EXPECT_EQ(format.create(session, rate), 0);
    Pcm out;
    for (const auto& p : payloads)
        decode_payload(format, session, p, out);
    return out;
}

}  // namespace testsupport
