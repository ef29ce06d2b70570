#include "tools/quality/rows.h"

#include "codec/g723/g723.h"
#include "tools/encoders/codec_payloads.h"

namespace quality {

namespace {

using encoders::Pcm;

Packets amrnb(const Pcm& pcm, int mode)
{
    Packets out;
    for (const encoders::Bytes& frame : encoders::amrnb_frames(pcm, mode))
        out.push_back(encoders::amr_octet_aligned(frame));
    return out;
}

Packets opus(const Pcm& pcm, int rate, int kbps)
{
    return encoders::opus_packets(pcm, rate, 20, kbps * 1000, 10);
}

Packets g729(const Pcm& pcm, int mode)
{
    return codec_payloads::g729_packets(pcm, mode);
}

// The high-pass filter on, as a caller would have it; no silence coding.
Packets g723(const Pcm& pcm, int rate)
{
    return codec_payloads::g723_frames(pcm, rate, G723_MODE_HIGHPASS);
}

Packets silk(const Pcm& pcm, int rate, int kbps)
{
    codec_payloads::SilkSettings settings;
    settings.api_rate = rate;
    settings.max_internal_rate = rate;
    settings.bitrate = kbps * 1000;
    return codec_payloads::silk_packets(pcm, settings);
}

// iSAC at `bps`: a fixed rate, or with `adaptive` the bottleneck its
// channel-adaptive mode starts from.
Row isac(const std::string& name, int rate, int bps, bool adaptive)
{
    return {name, rate,
            [rate, bps, adaptive](const Pcm& p) { return codec_payloads::isac_packets(p, rate, bps, adaptive); },
            "isac", std::to_string(rate)};
}

}  // namespace

// A row is a name, the rate of the speech, a function from that speech to
// packets, and the converter's keyword and rate argument, e.g.
//   {"g729-mode0", 8000, [](const Pcm& p) { return g729_packets(p, 0); }, "g729", ""},
// The library formats come first: they are the anchors the codecs of our own
// are read against.
std::vector<Row> all_rows()
{
    return {
        {"amrnb-4.75", 8000, [](const Pcm& p) { return amrnb(p, 0); }, "amrnb", ""},
        {"amrnb-7.95", 8000, [](const Pcm& p) { return amrnb(p, 4); }, "amrnb", ""},
        {"amrnb-12.2", 8000, [](const Pcm& p) { return amrnb(p, 7); }, "amrnb", ""},
        {"gsm", 8000, [](const Pcm& p) { return encoders::gsm_frames(p); }, "gsm", ""},
        {"speex-8", 8000, [](const Pcm& p) { return encoders::speex_packets(p, 1, 4); }, "speex", ""},
        {"speex-15", 8000, [](const Pcm& p) { return encoders::speex_packets(p, 1, 8); }, "speex", ""},
        {"g722-64", 16000, [](const Pcm& p) { return Packets{encoders::g722_stream(p, 64000)}; }, "g722", "64000",
         true},
        {"opus8k-8", 8000, [](const Pcm& p) { return opus(p, 8000, 8); }, "opus", "8000"},
        {"opus8k-16", 8000, [](const Pcm& p) { return opus(p, 8000, 16); }, "opus", "8000"},
        {"opus8k-32", 8000, [](const Pcm& p) { return opus(p, 8000, 32); }, "opus", "8000"},
        {"opus16k-8", 16000, [](const Pcm& p) { return opus(p, 16000, 8); }, "opus", "16000"},
        {"opus16k-16", 16000, [](const Pcm& p) { return opus(p, 16000, 16); }, "opus", "16000"},
        {"opus16k-32", 16000, [](const Pcm& p) { return opus(p, 16000, 32); }, "opus", "16000"},
        {"opus24k-8", 24000, [](const Pcm& p) { return opus(p, 24000, 8); }, "opus", "24000"},
        {"opus24k-16", 24000, [](const Pcm& p) { return opus(p, 24000, 16); }, "opus", "24000"},
        {"opus24k-32", 24000, [](const Pcm& p) { return opus(p, 24000, 32); }, "opus", "24000"},
        // The converter takes 10-byte frames only: 6.4 and 11.8 kbit/s are
        // decoded in-process by the same decoder.
        {"g729-mode0", 8000, [](const Pcm& p) { return g729(p, 0); }, "g729", ""},
        {"g729-mode1", 8000, [](const Pcm& p) { return g729(p, 1); }, "g729", ""},
        {"g729-mode2", 8000, [](const Pcm& p) { return g729(p, 2); }, "g729", "", false, codec_payloads::g729_decode},
        {"g729-mode3", 8000, [](const Pcm& p) { return g729(p, 3); }, "g729", "", false, codec_payloads::g729_decode},
        // iSAC in its channel-independent (instantaneous) mode at a fixed
        // rate, "i", and in its channel-adaptive mode started at the same
        // bottleneck, "a", whose rate control then sets bandwidth, frame
        // length and fill.
        isac("isac16k-16i", 16000, 16000, false),
        isac("isac16k-16a", 16000, 16000, true),
        isac("isac16k-32i", 16000, 32000, false),
        isac("isac16k-32a", 16000, 32000, true),
        isac("isac32k-32i", 32000, 32000, false),
        isac("isac32k-32a", 32000, 32000, true),
        isac("isac32k-48i", 32000, 48000, false),
        isac("isac32k-48a", 32000, 48000, true),
        {"g723-6.3", 8000, [](const Pcm& p) { return g723(p, 0); }, "g723", ""},
        {"g723-5.3", 8000, [](const Pcm& p) { return g723(p, 1); }, "g723", ""},
        {"silk8k-8", 8000, [](const Pcm& p) { return silk(p, 8000, 8); }, "silk", "8000"},
        {"silk16k-16", 16000, [](const Pcm& p) { return silk(p, 16000, 16); }, "silk", "16000"},
        {"silk16k-24", 16000, [](const Pcm& p) { return silk(p, 16000, 24); }, "silk", "16000"},
        {"silk24k-32", 24000, [](const Pcm& p) { return silk(p, 24000, 32); }, "silk", "24000"},
    };
}

}  // namespace quality
