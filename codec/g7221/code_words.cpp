// Code words for writing frames, read off the decoder's own trees so that a
// writer and the reader can never disagree.
#include <array>

#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

// Entries above 0 name another node. Entries of 0 or less are leaves for symbol -entry, so 0 is
// symbol 0 and the root is never a child. With nodes {1, 0}, {-1, -2}, symbol 0 gets the word 1,
// symbol 1 gets 00 and symbol 2 gets 01, and the result is 3. After -1, words may be partly
// filled.
int siren_tree_code_words(const int16_t (*nodes)[2], int node_count, SirenCodeWord words[], int symbol_count) {
    for (int s = 0; s < symbol_count; ++s) words[s] = SirenCodeWord{0, 0};
    if (node_count <= 0) return -1;
    // Depth-first from the root; a word of at most 32 bits keeps the pending
    // nodes below 33.
    struct Pending {
        int16_t node;
        int16_t length;
        uint32_t bits;
    };
    std::array<Pending, 33> stack;
    int depth = 0;
    stack[depth++] = Pending{0, 0, 0};
    int leaves = 0;
    while (depth > 0) {
        const Pending at = stack[--depth];
        for (uint32_t b = 0; b < 2; ++b) {
            const int entry = nodes[at.node][b];
            const Pending next{static_cast<int16_t>(entry), static_cast<int16_t>(at.length + 1), (at.bits << 1) | b};
            // The length limit also ends the walk when entries form a loop.
            if (next.length > 32 || entry >= node_count) return -1;
            if (entry > 0) {
                stack[depth++] = next;
                continue;
            }
            const int symbol = -entry;
            // A length other than 0 marks a symbol already placed, so a second leaf for it refuses
            // the tree.
            if (symbol >= symbol_count || words[symbol].length != 0) return -1;
            words[symbol] = SirenCodeWord{next.bits, next.length};
            ++leaves;
        }
    }
    return leaves;
}

namespace {

constexpr int kDifferenceSymbols = 24;
constexpr int kVectorSymbols = 625;  // the most digit combinations of a category: 5^4 in category 3

// Each of the vector's digits runs from 0 to SIREN_MAX_BIN, hence the + 1 in the base.
int vector_symbol_count(int category) {
    int count = 1;
    for (int j = 0; j < SIREN_VECTOR_DIMENSION[category]; ++j) count *= SIREN_MAX_BIN[category] + 1;
    return count;
}

}  // namespace

SirenCodeWord siren_difference_code_word(int region, int index) {
    // Built once, on the first call. Row 0 stays empty because region 0 is sent as a plain 5-bit
    // value, not as a difference.
    static const auto words = [] {
        std::array<std::array<SirenCodeWord, kDifferenceSymbols>, SIREN_MAX_REGIONS> all{};
        for (int r = 1; r < SIREN_MAX_REGIONS; ++r) {
            siren_tree_code_words(SIREN_DIFF_TREES[r], 23, all[r].data(), kDifferenceSymbols);
        }
        return all;
    }();
    if (region < 1 || region >= SIREN_MAX_REGIONS || index < 0 || index >= kDifferenceSymbols) return {0, 0};
    return words[region][index];
}

SirenCodeWord siren_vector_code_word(int category, int index) {
    static const auto words = [] {
        std::array<std::array<SirenCodeWord, kVectorSymbols>, 7> all{};
        for (int c = 0; c < 7; ++c) {
            siren_tree_code_words(SIREN_VECTOR_TREES[c].nodes, SIREN_VECTOR_TREES[c].node_count, all[c].data(),
                                  vector_symbol_count(c));
        }
        return all;
    }();
    // An index under 625 but past its category's own count passes this test and still yields
    // length 0, from the zero-filled table.
    if (category < 0 || category >= 7 || index < 0 || index >= kVectorSymbols) return {0, 0};
    return words[category][index];
}
