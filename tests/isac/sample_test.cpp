// The committed sample dump (tools/isac/make_sample.cpp) decodes packet by
// packet through the codec interface, as the conversion driver walks it. A
// change of any coding table breaks it, which is the point: streams written
// with the old tables would no longer decode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "codec/isac/isac.h"
#include "tests/support/support.h"

namespace {

std::vector<std::int16_t> decode_dump(int rate_khz, int* failures) {
    const auto dump = testsupport::read_file(ISAC_TEST_DATA "/isac-32000.dump");
    IsacInstance* inst = nullptr;
    EXPECT_EQ(isac_create(&inst), 0);
    isac_set_decoder_rate(inst, rate_khz);
    EXPECT_EQ(isac_decoder_init(inst), 0);
    std::vector<std::int16_t> pcm;
    std::int16_t out[4096];
    *failures = 0;
    for (std::size_t pos = 0; pos + 2 <= dump.size();) {
        const int count = static_cast<std::int16_t>(dump[pos] | (dump[pos + 1] << 8));
        pos += 2;
        int n;
        if (count == 0) {
            n = isac_conceal(inst, out, 1);
        } else {
            std::int16_t type = -1;
            n = isac_decode(inst, dump.data() + pos, static_cast<std::int16_t>(count), out, &type);
        }
        if (n < 0)
            ++*failures;
        else
            pcm.insert(pcm.end(), out, out + n);
        pos += static_cast<std::size_t>(count > 0 ? count : 0);
    }
    isac_free(inst);
    return pcm;
}

class IsacSampleDump : public ::testing::TestWithParam<int> {};

TEST_P(IsacSampleDump, DecodesEveryPacketToThreeSeconds) {
    const int rate = GetParam();
    int failures = -1;
    const auto pcm = decode_dump(rate, &failures);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(pcm.size(), static_cast<std::size_t>(3 * rate * 1000));
    int peak = 0;
    for (std::int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 1000);
    int again_failures = -1;
    EXPECT_EQ(decode_dump(rate, &again_failures), pcm);
}

INSTANTIATE_TEST_SUITE_P(Rates, IsacSampleDump, ::testing::Values(16, 32));

}  // namespace
