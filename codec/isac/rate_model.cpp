// Rate control pieces the frame encoders use: the frame length that suits a
// bottleneck, and the signal-to-noise ratio the LPC analysis aims at.
#include "codec/isac/internal.h"

std::int32_t isac_choose_frame_length(double bottleneck, std::int32_t frame_samples) {
    switch (frame_samples) {
        case 480:
            if (bottleneck < 18000.0) return 960;
            if (bottleneck > 1000000.0) return 320;
            break;
        case 960:
            if (bottleneck >= 27000.0) return 480;
            break;
        case 320:
            if (bottleneck < 20000.0) return 480;
            break;
        default:
            break;
    }
    return frame_samples;
}

double isac_target_snr_db(double bottleneck, std::int32_t frame_samples) {
    switch (frame_samples) {
        case 320:
            return bottleneck * 0.8 * 0.001 - 30.0;
        case 480:
            return bottleneck * 0.48 * 0.001 - 23.0;
        case 960:
            return bottleneck * 0.53 * 0.001 - 23.0;
        default:
            return 0.0;
    }
}
