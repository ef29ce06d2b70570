// Pre-processing: the new samples enter the analysis buffer through a
// second-order high-pass that removes DC and rumble before any analysis.
#include "codec/g729/internal.h"

void g729_preprocess_init(G729EncoderState* s, void* tail)
{
    static const float kTaps[6] = {0.927274346f, -1.854494095f, 0.927274346f,
                                   1.0f,         -1.905946493f, 0.911402404f};
    IirState* iir = nullptr;
    iir_init_f32(&iir, kTaps, 2, nullptr, tail);
    s->highpass_offset = static_cast<std::int32_t>(reinterpret_cast<char*>(iir) - reinterpret_cast<char*>(s));
}

void g729_preprocess(G729EncoderState* s, const std::int16_t* pcm)
{
    float* fresh = s->speech + G729_SPEECH_SIZE - 80;
    convert_i16_f32(pcm, fresh, 80);
    iir_filter_inplace_f32(fresh, 80, g729_highpass(s));
}
