// Initialisers of the filter state records.
#include <cstring>

#include "codec/isac/internal.h"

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
