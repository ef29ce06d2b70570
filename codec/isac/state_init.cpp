// Initialisers of the filter state records.
#include <cmath>
#include <cstring>

#include "codec/isac/internal.h"

// Besides clearing the record, this fills the shared cosine and sine tables that both transforms
// read, so it has to run before the first transform. A further call rewrites the tables with the
// same values.
void isac_masking_state_init(IsacMaskingState& s) {
    std::memset(&s, 0, sizeof s);
    s.old_energy = 10.0;
    isac_transform_tables_init();
}

void isac_prefilterbank_init(IsacAnalysisFilterbankState& s) { std::memset(&s, 0, sizeof s); }

void isac_postfilterbank_init(IsacSynthesisFilterbankState& s) { std::memset(&s, 0, sizeof s); }

void isac_pitch_filter_init(IsacPitchFilterState& s) {
    std::memset(&s, 0, sizeof s);
    s.old_lag = 50.0;
    s.old_gain = 0.0;
}

void isac_weighting_init(IsacWeightingState& s) {
    std::memset(&s, 0, sizeof s);
    // Warped sine-squared bump; the truncated pi is part of the window's shape.
    const double d = 0.004166666666666667;
    const double dd = d * d;
    double t = 0.5;
    // With u = (i + 0.5) / 240 the angle is pi * (0.3 * u + 0.7 * u * u), so the window leans
    // late: it peaks near sample 157, not at 120.
    for (int i = 0; i < 240; ++i) {
        double x = (t * 0.3 * d) + (t * 0.7 * t * dd);
        x = x * 3.14159265;
        const double v = std::sin(x);
        s.weighting_window[i] = v * v;
        t += 1.0;
    }
}

void isac_pitch_analysis_init(IsacPitchAnalysisState& s) {
    std::memset(s.decimated_buffer, 0, sizeof s.decimated_buffer);
    std::memset(s.decimator_state, 0, sizeof s.decimator_state);
    std::memset(s.hp_state, 0, sizeof s.hp_state);
    std::memset(s.weighted_tail, 0, sizeof s.weighted_tail);
    std::memset(s.input_tail, 0, sizeof s.input_tail);
    // The nested records have starting values other than zero, such as a lag of 50, so clearing
    // them is not enough.
    isac_pitch_filter_init(s.weighted_prefilter_state);
    isac_pitch_filter_init(s.lookahead_prefilter_state);
    isac_weighting_init(s.weighting_state);
}
