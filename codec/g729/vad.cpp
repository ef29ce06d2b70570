// Voice activity detection: the frame's full-band and low-band energies,
// spectral distortion against the background LSF and zero-crossing rate are
// compared with running background means; hangover and energy rules smooth
// the decision.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "codec/g729/internal.h"

namespace {

// Classifies one frame per call as active (1) or inactive (0) while its model of the background
// follows the frames that resemble it. g729_vad_init must run first; g729_vad then expects n to
// rise by one per frame from 1, because n selects the start phase and the slots of the minimum
// history. A call measures the frame, compares it with the stored means through decide, and lets a
// chain of later rules overturn the answer. After the start phase a frame is judged before it can
// change the means it is judged against.
constexpr float kTiny = 1.1754944e-38f;  // keeps log10 of silence finite

float decibels(double x) { return static_cast<float>(10.0 * std::log10(x)); }

// Smoothing factors of the background by the number of updates / 10.
struct UpdateRow {
    float a_e, b_e, a_z, b_z, a_l, b_l;
};
// Each old/new pair sums to 1, so an update is a weighted mean. Later rows give the new frame less
// weight: the energy share falls from 0.25 to 0.005 as the background settles.
constexpr UpdateRow kUpdate[7] = {
    {0.75f, 0.25f, 0.8f, 0.2f, 0.6f, 0.4f},     {0.75f, 0.25f, 0.8f, 0.2f, 0.6f, 0.4f},
    {0.95f, 0.05f, 0.92f, 0.08f, 0.65f, 0.35f}, {0.97f, 0.03f, 0.94f, 0.06f, 0.7f, 0.3f},
    {0.99f, 0.01f, 0.96f, 0.04f, 0.75f, 0.25f}, {0.995f, 0.005f, 0.99f, 0.01f, 0.75f, 0.25f},
    {0.995f, 0.005f, 0.998f, 0.002f, 0.75f, 0.25f},
};

// The multi-boundary decision in the space of the differences from the background.
std::int32_t decide(float sd, float d_ef, float d_el, float d_zc)
{
    // Differences are background minus frame, so a louder frame gives negative d_ef and d_el.
    // Crossing any one boundary is enough: d_ef = -6 is active whatever the rest. A frame equal to
    // the background crosses none and yields 0.
    if (sd > 0.00175f * d_zc + 0.00085f || sd > -0.004545455f * d_zc + 0.001159091f ||
        d_ef < -25.0f * d_zc - 5.0f || d_ef < 20.0f * d_zc - 6.0f || d_ef < -4.7f ||
        d_ef < 8800.0f * sd - 12.2f || sd > 0.0009f || d_ef < 25.0f * d_zc - 7.0f ||
        d_ef < -29.09091f * d_zc - 4.8182f || d_ef < -5.3f || d_el < 14000.0f * sd - 15.5f ||
        d_el > 0.928571f * d_ef + 1.14285f || d_el < -1.5f * d_ef - 9.0f)
        return 1;
    return d_el < 0.714285f * d_ef - 2.142857f ? 1 : 0;
}

}  // namespace

void g729_vad_init(G729VadState* v)
{
    *v = G729VadState{};
    v->floor_energy = FLT_MAX;
    v->hangover_allowed = 1;
}

CodecResult g729_vad_state_size(std::int32_t* size)
{
    if (size == nullptr)
        return CODEC_ERR_NULL;
    *size = static_cast<std::int32_t>(sizeof(G729VadState));
    return CODEC_OK;
}

void g729_vad(float k1, float* lsf, const float* r, const float* speech, std::int32_t n,
              std::int32_t vad_previous, std::int32_t vad_before_previous, std::int32_t* vad, float* energy,
              G729VadState* v, float*)
{
    // 1. Energies.
    const float ef = decibels(static_cast<double>(r[0]) / 240.0 + kTiny);
    double x = 0.0;
    for (int i = 0; i < 13; ++i)
        x += static_cast<double>(r[i]) * G729_VAD_LOWBAND_TAPS[i];
    // Some taps are negative, so the weighted sum can drop below zero, where the logarithm is
    // undefined. The constant is what decibels(kTiny) gives, the same level as a sum of exactly
    // zero.
    const float el = x < 0.0 ? -379.297791f : decibels(x / 120.0 + kTiny);
    *energy = ef;

    // 2. Spectral distortion and zero crossings.
    float sd = 0.0f;
    for (int i = 0; i < 10; ++i) {
        // Scales by 1/(2 pi), from radians to cycles per sample. This changes the caller's array,
        // and the stored LSF means are in the same unit.
        lsf[i] *= 0.15915494f;
        const float d = v->noise_lsf_mean[i] - lsf[i];
        sd += d * d;
    }
    float zc = 0.0f;
    zero_crossings_f32(speech + G729_SPEECH_FRAME, 81, &zc);
    // 81 samples have 80 neighbouring pairs and 0.0125 is 1/80, so 20 crossings become 0.25.
    zc *= 0.0125f;

    // 3. Minimum tracking over blocks of 8 frames.
    if (n <= 128) {
        if (ef < v->running_min) {
            v->running_min = ef;
            v->floor_energy = ef;
        }
        if (n % 8 == 0) {
            // Frames 8, 16 .. 128 fill slots 0 .. 15; n = 0 would index before the array.
            v->block_minima[n / 8 - 1] = v->running_min;
            // Until the next frame lowers it, this huge value also keeps step 10 from pulling the
            // background down on a block's last frame.
            v->running_min = FLT_MAX;
            v->floor_energy = *std::min_element(v->block_minima, v->block_minima + 15);
        }
    } else {
        if (n % 8 == 1) {
            // A new block starts from the floor of the stored blocks, so running_min covers that
            // history plus the current block, while block_min covers the current block alone.
            v->running_min = v->floor_energy;
            v->block_min = FLT_MAX;
        }
        v->running_min = std::min(v->running_min, ef);
        v->block_min = std::min(v->block_min, ef);
        if (n % 8 == 0) {
            v->floor_energy = *std::min_element(v->block_minima, v->block_minima + 15);
            // Drops the oldest block. Copying forwards is valid on this overlap because the
            // destination starts before the source. Sixteen slots of 8 frames give a history of
            // 128 frames.
            std::copy(v->block_minima + 1, v->block_minima + 16, v->block_minima);
            v->block_minima[15] = v->block_min;
            v->floor_energy = *std::min_element(v->block_minima, v->block_minima + 16);
        }
    }

    // 4. Start phase: the means of the first 32 frames that are not quiet.
    std::int32_t decision = 0;
    if (n <= 32) {
        if (ef < 21.0f) {
            v->quiet_frames += 1;
            decision = 0;
        } else {
            decision = 1;
            // Counts the frames that were not quiet, this one included. With n = 10 and 4 quiet
            // frames m is 6, so the old mean weighs 5/6 and the new frame 1/6.
            const float m = static_cast<float>(n - v->quiet_frames);
            v->energy_mean = (v->energy_mean * (m - 1.0f) + ef) / m;
            v->noise_crossings_mean = (v->noise_crossings_mean * (m - 1.0f) + zc) / m;
            for (int i = 0; i < 10; ++i)
                v->noise_lsf_mean[i] = (v->noise_lsf_mean[i] * (m - 1.0f) + lsf[i]) / m;
        }
        if (n < 32) {
            v->previous_energy = ef;
            *vad = decision;
            return;
        }
        // Reached once, at n = 32: the background is seeded below the mean level of the start
        // phase, and the steps below then decide this frame afresh.
        v->noise_energy_mean = v->energy_mean - 10.0f;
        v->noise_lowband_mean = v->energy_mean - 12.0f;
    }

    // 5. Decision.
    const float d_ef = v->noise_energy_mean - ef;
    const float d_el = v->noise_lowband_mean - el;
    const float d_zc = v->noise_crossings_mean - zc;
    decision = ef < 21.0f ? 0 : decide(sd, d_ef, d_el, d_zc);

    // 6. A frame right after speech that is clearly above the background stays active.
    v->energy_raise_flag = 0;
    if (vad_previous == 1 && decision == 0 && ef > v->noise_energy_mean + 2.0f && ef > 21.0f) {
        decision = 1;
        v->energy_raise_flag = 1;
    }

    // 7. Hangover.
    if (v->hangover_allowed == 1 && vad_previous == 1 && vad_before_previous == 1 && decision == 0 &&
        std::fabs(v->previous_energy - ef) <= 3.0f) {
        // The count is cleared only on reaching 5, so it carries over between pauses: two held
        // frames now leave three for the next pause.
        v->hangover_frames += 1;
        decision = 1;
        v->energy_raise_flag = 1;
        if (v->hangover_frames == 5) {
            v->hangover_allowed = 0;
            v->hangover_frames = 0;
        }
    } else if (v->hangover_allowed == 1 && vad_previous == 1 && vad_before_previous == 1 && decision == 0) {
        v->silent_frames += 1;
    } else {
        // Rearms the hangover on the first frame that does not qualify, including the one right
        // after the fifth held frame.
        v->hangover_allowed = 1;
        if (decision == 0)
            v->silent_frames += 1;
    }
    if (decision == 1) {
        // After more than 10 inactive frames, activity needs a rise of over 3 dB: from 30 dB, 32
        // is rejected and 34 accepted. The counter is cleared either way, so a second active frame
        // in a row is not rejected here.
        if (v->silent_frames > 10 && ef - v->previous_energy <= 3.0f)
            decision = 0;
        v->silent_frames = 0;
    }

    // 8. Quiet frames with a flat spectrum are background.
    if (ef < v->noise_energy_mean + 3.0f && n > 128 && v->energy_raise_flag == 0 && k1 < 0.6f)
        decision = 0;

    // 9. Background update.
    if (ef < v->noise_energy_mean + 3.0f && k1 < 0.75f && sd < 0.00253295898f) {
        v->update_count += 1;
        // The count was just raised, so updates 1 to 9 use row 0, 10 to 19 row 1, and from 60 on
        // the last row.
        const UpdateRow& u = kUpdate[std::min(v->update_count / 10, 6)];
        for (int i = 0; i < 10; ++i)
            v->noise_lsf_mean[i] = u.a_l * v->noise_lsf_mean[i] + u.b_l * lsf[i];
        v->noise_energy_mean = u.a_e * v->noise_energy_mean + u.b_e * ef;
        v->noise_lowband_mean = u.a_e * v->noise_lowband_mean + u.b_e * el;
        v->noise_crossings_mean = u.a_z * v->noise_crossings_mean + u.b_z * zc;
    }

    // 10. The background may not stay far above the running minimum.
    if ((n > 128 && v->noise_energy_mean < v->running_min && sd < 0.00253295898f) ||
        v->noise_energy_mean > v->running_min + 10.0f) {
        v->noise_energy_mean = v->running_min;
        // Returns to the fast factors so that the means can adapt quickly from the new level.
        v->update_count = 0;
    }
    v->previous_energy = ef;
    *vad = decision;
}
