// Formats whose decoders are not part of this build yet.
#include "frontend/drivers.h"

#include <cstdio>

namespace {
int unavailable(const char* name)
{
    std::fprintf(stderr, "%s decoding is not available in this build.\n", name);
    return 1;
}
}  // namespace

int decode_isac_dump(const char*, const char*, int) { return unavailable("iSAC"); }
