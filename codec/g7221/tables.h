// Constant tables of the G.722.1 decoder and its forward transforms.
#pragma once

#include <cstdint>

inline constexpr int SIREN_REGION_SIZE = 20;
inline constexpr int SIREN_NUM_CATEGORIES = 8;
inline constexpr int SIREN_MAX_REGIONS = 28;
inline constexpr int SIREN_MAX_FRAME = 640;
inline constexpr int16_t SIREN_POWER_ADJUST = 7;      // subtracted from the 5-bit region 0 field
inline constexpr int16_t SIREN_DIFF_OFFSET = -12;     // added to every difference index
inline constexpr int16_t SIREN_POWER_TABLE_OFFSET = 24;

// A decoding tree: node pairs (bit 0 child, bit 1 child); a positive entry is
// the next node, an entry e <= 0 a leaf for symbol -e.
struct SirenTree {
    const int16_t (*nodes)[2];
    int16_t node_count;
};

// Printed constants (tables.cpp).
extern const int16_t SIREN_EXPECTED_BITS[8];
extern const int16_t SIREN_VECTOR_DIMENSION[8];
extern const int16_t SIREN_VECTORS_PER_REGION[8];
extern const int16_t SIREN_MAX_BIN[8];
extern const int16_t SIREN_MAX_BIN_PLUS_ONE_INVERSE[8];  // Q15
extern const int16_t SIREN_CENTROIDS[8][16];               // Q12 of the standard deviation
extern const int16_t SIREN_NOISE_FACTOR[8];                // Q15, categories 5 to 7 only

// Closed-formula tables (tables_formula.cpp, generated).
extern const int16_t SIREN_STD_DEV[64];
extern const int16_t SIREN_DCT_CORE[10][10];
extern const int16_t SIREN_DCT_CORE_FORWARD[10][10];
// Spans 20, 40, 80, 160, 320, 640: span / 2 pairs (cosine, minus sine).
extern const int16_t (*const SIREN_ROTATIONS[6])[2];

// Designed tables (tables_designed.cpp, generated).
extern const int16_t SIREN_DIFF_TREES[28][23][2];
extern const SirenTree SIREN_VECTOR_TREES[7];
extern const int16_t SIREN_WINDOW_320[320];
extern const int16_t SIREN_WINDOW_640[640];
extern const int16_t SIREN_ANALYSIS_WINDOW_320[320];
extern const int16_t SIREN_ANALYSIS_WINDOW_640[640];
extern const int16_t SIREN_DITHER_320[320];
extern const int16_t SIREN_DITHER_640[640];
extern const int16_t SIREN_ANALYSIS_BIAS[320];
extern const int16_t SIREN_ROTATION_640[320][2];
extern const int16_t (*const SIREN_ROTATIONS_FORWARD[6])[2];
