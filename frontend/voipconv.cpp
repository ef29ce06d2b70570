/*
 * Picks a decoder by keyword and runs it on the source and destination paths from the command
 * line. voipconv_main searches kKeywords and returns the chosen driver's result as its own. Too
 * few arguments print the usage and return 0, while an unknown keyword returns 1.
 */
#include "frontend/voipconv.h"

#include "frontend/conversion.h"
#include "frontend/drivers.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "ver 1.1 usage - voipconv [g722|g723|g729|gsm|ilbc|speex|silk|isac|opus|siren|amrnb] srcfile dstfile "
    "samplerate\n";

using Driver = int (*)(const char*, const char*, int);

// Gives a two-argument driver the Driver signature by dropping the rate, so one table holds both
// kinds.
template <int (*F)(const char*, const char*)>
int without_rate(const char* source, const char* destination, int)
{
    return F(source, destination);
}

struct Keyword {
    const char* text;
    Driver driver;
};

// Tried in this order; the first keyword found anywhere in the argument wins.
constexpr Keyword kKeywords[] = {
    {"g722", decode_g722_dump},
    {"g723", without_rate<decode_g723_dump>},
    {"g729", without_rate<decode_g729_dump>},
    {"gsm", without_rate<decode_gsm_dump>},
    {"speex", without_rate<decode_speex_dump>},
    {"ilbc", without_rate<decode_ilbc_dump>},
    {"silk", decode_silk_dump},
    {"isac", decode_isac_dump},
    {"opus", decode_opus_dump},
    {"siren", decode_siren_dump},
    {"amrnb", without_rate<decode_amrnb_dump>},
};

}  // namespace

int voipconv_main(int argc, char** argv)
{
    if (argc < 4) {
        std::puts(kUsage);
        return 0;
    }
    const char* keyword = argv[1];
    const char* source = argv[2];
    const char* destination = argv[3];
    const int rate = argc > 4 ? parse_rate(argv[4]) : 8000;

    const std::size_t length = std::strlen(keyword);
    for (const Keyword& k : kKeywords) {
        // A substring test: "-g729" selects g729, and an argument holding both "silk" and "gsm"
        // selects gsm, which stands earlier in the table. An empty argument matches nothing.
        if (memmem(keyword, length, k.text, std::strlen(k.text)) != nullptr)
            return k.driver(source, destination, rate);
    }
    // No format matched: say how to call the converter instead of ending silently.
    std::fputs(kUsage, stderr);
    std::fputs("\n", stderr);
    return 1;
}
