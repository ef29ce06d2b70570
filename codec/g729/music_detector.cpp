// Music and stationarity detector: statistics of pitch stability, pitch gain
// and backward-mode use over blocks of 64 frames. At 11.8 kbit/s it keeps
// frames the VAD took for background active when they look like music.
#include <cmath>

#include "codec/g729/internal.h"

// Each call folds one frame into the running state in m, and block counters become means whenever
// the encoder's frame count is a multiple of 64. The encoder state is only read; the one result is
// *vad, which mode 3 may raise to 1 and no mode clears. The state must be initialised before the
// first frame, because every mean builds on its previous value.
void g729_music_init(G729MusicState* m)
{
    *m = G729MusicState{};
    m->pitch_gain_mean = 0.5f;
}

CodecResult g729_music_state_size(std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    *size = static_cast<std::int32_t>(sizeof(G729MusicState));
    return CODEC_OK;
}

void g729_music_detect(G729EncoderState* s, std::int32_t mode, float r0, const float* refl, std::int32_t* vad,
                       float energy, G729MusicState* m, float*)
{
    const std::int32_t n = s->frames_encoded;

    // 1. Distance to the background's reflection coefficients, and the
    // prediction error of a fourth-order fit in log10.
    float sd = 0.0f;
    // Measured before the means are updated below, so a background frame is compared with earlier
    // ones, not with itself.
    for (int i = 0; i < 10; ++i) {
        const float d = refl[i] - m->reflection_mean[i];
        sd += d * d;
    }
    double error = static_cast<double>(r0) / 240.0;
    for (int i = 0; i < 4; ++i)
        error *= 1.0 - static_cast<double>(refl[i]) * refl[i];
    // The tiny offset keeps the logarithm finite when the error is zero.
    const float lp = static_cast<float>(std::log10(std::fmax(error, 0.0) + 1.1754944e-38));

    // 2. Background means.
    if (*vad == 0) {
        for (int i = 0; i < 10; ++i)
            m->reflection_mean[i] = 0.9f * m->reflection_mean[i] + 0.1f * refl[i];
        // The new term has weight 1, not 0.1, so this mean settles at ten times lp: a constant lp
        // of 2 gives 20. The test in step 8 therefore compares it with 10 * lp.
        m->log_energy_mean = 0.9f * m->log_energy_mean + lp;
    }

    // 3. Pitch statistics of the last five frames.
    float mean = 0.0f;
    for (int i = 0; i < 5; ++i)
        mean += static_cast<float>(s->lag_history[i]);
    mean *= 0.2f;
    float spread = 0.0f;
    float gains = 0.0f;
    for (int i = 0; i < 5; ++i) {
        const float d = static_cast<float>(s->lag_history[i]) - mean;
        spread += d * d;
        gains += s->pitch_gain_history[i];
    }
    // Sample variance, dividing by 5 - 1. Lags 40, 40, 40, 40, 43 give a spread of 7.2 and a
    // deviation of 1.34, just too unsteady for the 1.3 limit.
    const float deviation = std::sqrt(0.25f * spread);
    // 0.04 is 0.2 / 5, as gains is a sum of five.
    m->pitch_gain_mean = 0.8f * m->pitch_gain_mean + 0.04f * gains;

    // 4., 5.
    const float threshold = mode == 2 ? 0.73f : 0.63f;
    const bool pitch_flag = deviation < 1.3f && m->pitch_gain_mean > 0.45f;
    if (refl[1] > 0.45f || refl[1] < 0.0f || m->pitch_gain_mean >= 0.5f)
        m->stationary_run = 0;
    else
        m->stationary_run += 1;

    // 6. Active frames coded backward.
    const bool block_end = n % 64 == 0;
    if (s->prev_filter_mode == 1 && *vad == 1)
        m->music_count += 1;
    if (block_end)
        m->music_count_mean =
            n == 64 ? static_cast<float>(m->music_count) : 0.9f * m->music_count_mean + 0.1f * m->music_count;
    // Must run before the block-end reset, or each block end would count as a frame without music.
    if (m->music_count == 0) {
        m->music_zero_run += 1;
        if (m->music_zero_run > 500)
            m->music_count_mean = 0.0f;
    } else {
        m->music_zero_run = 0;
    }
    if (m->stationary_run > 150)
        m->music_count_mean = 0.0f;
    if (block_end)
        m->music_count = 0;

    // 7. Frames with a steady, strong pitch.
    if ((pitch_flag && s->vad_previous == 1) || m->pitch_gain_mean > threshold)
        m->pitch_flag_count += 1;
    if (block_end) {
        const std::int32_t c = m->pitch_flag_count;
        const float cf = static_cast<float>(c);
        // The first block sets the mean directly; later, higher counts move it more slowly. From a
        // mean of 10, a count of 30 gives 10.4.
        if (n == 64)
            m->pitch_flag_count_mean = cf;
        else if (c > 25)
            m->pitch_flag_count_mean = 0.98f * m->pitch_flag_count_mean + 0.02f * cf;
        else if (c > 20)
            m->pitch_flag_count_mean = 0.95f * m->pitch_flag_count_mean + 0.05f * cf;
        else
            m->pitch_flag_count_mean = 0.9f * m->pitch_flag_count_mean + 0.1f * cf;
    }
    if (m->pitch_flag_count == 0) {
        m->pitch_flag_zero_run += 1;
        if (m->pitch_flag_zero_run > 100)
            m->pitch_flag_count_mean = 0.0f;
    } else {
        m->pitch_flag_zero_run = 0;
    }
    if (m->stationary_run > 150)
        m->pitch_flag_count_mean = 0.0f;
    if (block_end)
        m->pitch_flag_count = 0;

    // 8. At 11.8 kbit/s music stays coded.
    if (mode == 3) {
        // Both tests need enough energy, so quiet frames keep the VAD's decision.
        const bool changed = (sd > 0.38f || 10.0f * lp - m->log_energy_mean > 4.0f) && energy > 50.0f;
        const bool musical =
            (m->pitch_flag_count_mean >= 10.0f || m->music_count_mean >= 5.0f || n < 64) && energy > 7.0f;
        if (changed || musical)
            *vad = 1;
    }
}
