// Look-up tables over the decoding trees and the vector digits, built once
// from the trees and siren_split_vector_index themselves, so they can never
// disagree with a walk of the trees one bit at a time.
#include <array>

#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

namespace {

constexpr int VECTOR_SYMBOLS = 625;  // the most digit combinations of a category: 5^4 in category 3

void fill(SirenTreeTable& table, const int16_t (*nodes)[2]) {
    table.nodes = nodes;
    for (int pattern = 0; pattern < (1 << SirenTreeTable::BITS); ++pattern) {
        int16_t node = 0;
        int16_t length = 0;
        do {
            const int bit = (pattern >> (SirenTreeTable::BITS - 1 - length)) & 1;
            node = nodes[node][bit];
            ++length;
        } while (node > 0 && length < SirenTreeTable::BITS);
        if (node > 0) {
            table.entries[pattern] = {node, 0};
        } else {
            table.entries[pattern] = {static_cast<int16_t>(-node), length};
        }
    }
}

}  // namespace

const SirenTreeTable& siren_difference_tree_table(int region) {
    static const auto tables = [] {
        std::array<SirenTreeTable, SIREN_MAX_REGIONS> all{};
        for (int r = 1; r < SIREN_MAX_REGIONS; ++r) fill(all[r], SIREN_DIFF_TREES[r]);
        return all;
    }();
    return tables[region];
}

const SirenTreeTable& siren_vector_tree_table(int category) {
    static const auto tables = [] {
        std::array<SirenTreeTable, 7> all{};
        for (int c = 0; c < 7; ++c) fill(all[c], SIREN_VECTOR_TREES[c].nodes);
        return all;
    }();
    return tables[category];
}

const uint32_t* siren_vector_digit_table(int category) {
    static const auto digits = [] {
        std::array<std::array<uint32_t, VECTOR_SYMBOLS>, 7> all{};
        for (int c = 0; c < 7; ++c) {
            const int dim = SIREN_VECTOR_DIMENSION[c];
            for (int i = 0; i < VECTOR_SYMBOLS; ++i) {
                int16_t d[5];
                const int16_t nonzero = siren_split_vector_index(static_cast<int16_t>(i), d, static_cast<int16_t>(c));
                uint32_t packed = static_cast<uint32_t>(nonzero) << 20;
                for (int j = 0; j < dim; ++j) packed |= static_cast<uint32_t>(d[j]) << (4 * (dim - 1 - j));
                all[c][i] = packed;
            }
        }
        return all;
    }();
    return digits[category].data();
}
