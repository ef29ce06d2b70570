/*
 * Checks the codec's constant tables for structure, for agreement with each other and against
 * known values. Decoding trees are turned into code words by siren_tree_code_words, and those
 * words then serve to prove each tree complete and to test the eight-bit look-up tables and the
 * packed digit table built for the same symbols. Numeric tables are compared with printed entries
 * and, where one holds, with a sine or cosine formula. The tree builder itself is tested with
 * small node lists, since the other tree tests rely on it to refuse bad input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"

namespace {

// The bits are right-aligned, so the length is needed to keep leading zeros: bits 2 with length 4
// gives "0010", with length 2 it gives "10".
std::string code_text(const SirenCodeWord& c) {
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) s += ((c.bits >> i) & 1u) ? '1' : '0';
    return s;
}

// Code words of a decoding tree by symbol; empty when the nodes are not a tree.
std::map<int, SirenCodeWord> codes_of(const int16_t (*nodes)[2], int node_count) {
    // Indexed by symbol, with room for symbols 0 to 32767. The entries start out zeroed, and a
    // length of 0 marks a symbol that has no code word.
    std::vector<SirenCodeWord> words(1 << 15);
    std::map<int, SirenCodeWord> out;
    // A refused tree gives an empty map, which the symbol count in expect_complete then reports.
    // Loops over the map alone would pass without checking anything.
    if (siren_tree_code_words(nodes, node_count, words.data(), static_cast<int>(words.size())) < 0) return out;
    for (size_t s = 0; s < words.size(); ++s) {
        if (words[s].length > 0) out[static_cast<int>(s)] = words[s];
    }
    return out;
}

// Every node reached exactly once from the root, and the code lengths fill
// the code space exactly (Kraft sum 1).
void expect_complete(const int16_t (*nodes)[2], int node_count, int symbols, int min_len, int max_len,
                     const std::string& what) {
    std::vector<int> reached(static_cast<size_t>(node_count), 0);
    // The root is counted in advance, because no entry can point to it: an entry of 0 means symbol
    // 0, not node 0.
    reached[0] = 1;
    for (int i = 0; i < node_count; ++i) {
        for (int b = 0; b < 2; ++b) {
            // A positive entry is the next node for bit b; zero or a negative entry is a leaf
            // holding symbol -e. The bound is asserted before e is used as an index.
            const int e = nodes[i][b];
            if (e > 0) {
                ASSERT_LT(e, node_count) << what;
                ++reached[static_cast<size_t>(e)];
            }
        }
    }
    for (int i = 0; i < node_count; ++i) EXPECT_EQ(reached[static_cast<size_t>(i)], 1) << what << " node " << i;
    const auto codes = codes_of(nodes, node_count);
    EXPECT_EQ(static_cast<int>(codes.size()), symbols) << what;
    // A full binary tree has one node fewer than it has leaves: 24 differences need 23 nodes.
    EXPECT_EQ(node_count, symbols - 1) << what;
    double kraft = 0;
    for (const auto& [symbol, code] : codes) {
        // Each word takes 2^-length of the code space: lengths 1, 2 and 2 give 0.5 + 0.25 + 0.25 =
        // 1. A lower sum would leave bit patterns without a symbol. With lengths up to 16 the sum
        // is exact in a double.
        kraft += std::ldexp(1.0, -code.length);
        EXPECT_GE(code.length, min_len) << what;
        EXPECT_LE(code.length, max_len) << what;
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << what;
}

TEST(SirenTables, DifferenceTreesAreCompleteAndKeepRowOne) {
    // To follow a word, start at node 0 and let each bit choose a column. Bits 1, 0, 1 go to node
    // 2, to node 5 and then to -12, so "101" is symbol 12, the index for an unchanged power.
    const int16_t row1[23][2] = {{1, 2},   {3, 4},     {5, 6},     {7, 8},    {9, 10},   {11, -12},
                                 {-11, -10}, {-8, -9}, {-7, -6},   {-13, 12}, {-5, -4},  {0, 13},
                                 {-3, -14}, {-2, 14},  {-1, 15},   {-15, 16}, {-16, 17}, {-17, 18},
                                 {19, 20},  {21, 22},  {-18, -19}, {-20, -21}, {-22, -23}};
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(SIREN_DIFF_TREES[1][i][0], row1[i][0]);
        EXPECT_EQ(SIREN_DIFF_TREES[1][i][1], row1[i][1]);
        // Row 0 stays zero because region 0 is sent as a plain 5-bit field. The rows stay indexed
        // by region, and the tree checks below start at 1.
        EXPECT_EQ(SIREN_DIFF_TREES[0][i][0], 0);
        EXPECT_EQ(SIREN_DIFF_TREES[0][i][1], 0);
    }
    for (int r = 1; r < 28; ++r) {
        expect_complete(SIREN_DIFF_TREES[r], 23, 24, 2, 16, "difference row " + std::to_string(r));
    }
    // Rows 1 to 13 must differ pairwise, so that a row pasted twice is found; such a copy would
    // still be a complete tree.
    for (int a = 1; a <= 12; ++a) {
        for (int b = a + 1; b <= 13; ++b) {
            EXPECT_NE(std::memcmp(SIREN_DIFF_TREES[a], SIREN_DIFF_TREES[b], sizeof(SIREN_DIFF_TREES[a])), 0)
                << a << " " << b;
        }
    }
    // From region 14 on the rows repeat row 13, so the higher regions share one code.
    for (int r = 14; r < 28; ++r) {
        EXPECT_EQ(std::memcmp(SIREN_DIFF_TREES[13], SIREN_DIFF_TREES[r], sizeof(SIREN_DIFF_TREES[r])), 0) << r;
    }
}

TEST(SirenTables, VectorTreesAreCompleteWithPrintedShortCodes) {
    // Number of code words by category. These can be fewer than the digit combinations, so the
    // loop below visits the coded symbols and not every number under the limit.
    const int counts[7] = {181, 94, 48, 520, 209, 192, 32};
    for (int c = 0; c < 7; ++c) {
        const SirenTree& tree = SIREN_VECTOR_TREES[c];
        expect_complete(tree.nodes, tree.node_count, counts[c], 1, 16, "category " + std::to_string(c));
        // Every codable index splits into digits within the category's bins.
        int limit = 1;
        // The digits run from 0 to SIREN_MAX_BIN[c], so this is the number of combinations, and
        // every index has to lie below it.
        for (int j = 0; j < SIREN_VECTOR_DIMENSION[c]; ++j) limit *= SIREN_MAX_BIN[c] + 1;
        for (const auto& [index, code] : codes_of(tree.nodes, tree.node_count)) {
            EXPECT_LT(index, limit);
            int16_t digits[5];
            siren_split_vector_index(static_cast<int16_t>(index), digits, static_cast<int16_t>(c));
            int rebuilt = 0;
            // Rebuilds the index with the first digit as the most significant. Digits returned in
            // reverse order would fail here for any index that is not symmetric.
            for (int j = 0; j < SIREN_VECTOR_DIMENSION[c]; ++j) rebuilt = rebuilt * (SIREN_MAX_BIN[c] + 1) + digits[j];
            EXPECT_EQ(rebuilt, index) << "category " << c;
        }
    }
    const struct {
        int category, index;
        const char* code;
    } printed[] = {{0, 0, "1"}, {0, 1, "0010"}, {0, 14, "0011"}, {3, 0, "11"},
                   {3, 125, "0110"}, {6, 0, "1"}, {6, 16, "0001"}};
    for (const auto& p : printed) {
        EXPECT_EQ(code_text(siren_vector_code_word(p.category, p.index)), p.code)
            << p.category << "/" << p.index;
    }
}

// The decoder reads the trees eight bits at a time: every eight-bit pattern
// must give the code word it begins with, or, for a longer word, the node
// from which its remaining bits lead to the same symbol.
void expect_table_matches_tree(const SirenTreeTable& table, const int16_t (*nodes)[2], int node_count,
                               const std::string& what) {
    constexpr int B = SirenTreeTable::BITS;
    for (const auto& [symbol, code] : codes_of(nodes, node_count)) {
        if (code.length <= B) {
            const int free = B - code.length;
            // A short word owns every entry that begins with it. "101" leaves 5 free bits, so all
            // 32 entries from 10100000 to 10111111, 160 to 191, must give its symbol and length 3.
            for (uint32_t rest = 0; rest < (1u << free); ++rest) {
                const SirenTreeTable::Entry e = table.entries[(code.bits << free) | rest];
                ASSERT_EQ(e.value, symbol) << what << " code " << code_text(code);
                ASSERT_EQ(e.length, code.length) << what << " code " << code_text(code);
            }
            continue;
        }
        // For a longer word only the first eight bits form the entry number. Length 0 marks the
        // word as unfinished, and value is then a node, not a symbol.
        const SirenTreeTable::Entry e = table.entries[code.bits >> (code.length - B)];
        ASSERT_EQ(e.length, 0) << what << " code " << code_text(code);
        int node = e.value;
        // Walks the remaining bits from the highest down: a 10-bit word takes bits 1 and 0. The
        // walk ends at the first entry that is not a node, and its negation is the symbol; this
        // holds for symbol 0 too.
        for (int i = code.length - B - 1; i >= 0 && node > 0; --i) node = table.nodes[node][(code.bits >> i) & 1u];
        ASSERT_EQ(-node, symbol) << what << " code " << code_text(code);
    }
}

TEST(SirenTables, LookUpTablesFollowTheirTrees) {
    for (int r = 1; r < 28; ++r) {
        expect_table_matches_tree(siren_difference_tree_table(r), SIREN_DIFF_TREES[r], 23,
                                  "region " + std::to_string(r));
    }
    for (int c = 0; c < 7; ++c) {
        const SirenTree& tree = SIREN_VECTOR_TREES[c];
        expect_table_matches_tree(siren_vector_tree_table(c), tree.nodes, tree.node_count,
                                  "category " + std::to_string(c));
        for (const auto& [index, code] : codes_of(tree.nodes, tree.node_count)) {
            int16_t digits[5];
            const int nonzero = siren_split_vector_index(static_cast<int16_t>(index), digits, static_cast<int16_t>(c));
            // Packed as four bits for each digit, the last digit lowest, with the result of the
            // split from bit 20 up. Digits 3 and 0 with a result of 1 make 0x100030. Five digits
            // fill exactly the 20 bits below it.
            const uint32_t packed = siren_vector_digit_table(c)[index];
            EXPECT_EQ(static_cast<int>(packed >> 20), nonzero) << "category " << c << " index " << index;
            for (int j = 0; j < SIREN_VECTOR_DIMENSION[c]; ++j) {
                EXPECT_EQ(static_cast<int>((packed >> (4 * (SIREN_VECTOR_DIMENSION[c] - 1 - j))) & 15u), digits[j])
                    << "category " << c << " index " << index << " digit " << j;
            }
        }
    }
}

// Code words come out first bit highest, and nodes that do not make a tree of
// the given size are refused rather than giving two symbols one word.
TEST(SirenTables, TreeCodeWordsRefuseNodesThatAreNotATree) {
    // In the valid list, bit 1 at the root is symbol 2 ("1"), and bit 0 leads to node 1, which
    // holds symbols 0 ("00") and 1 ("01"). In the last list every entry points to node 1, so each
    // index is in range and only the limit on the word length can end the walk.
    const struct {
        int16_t nodes[2][2];
        int leaves;
        const char* what;
    } cases[] = {
        {{{1, -2}, {0, -1}}, 3, "a tree"},
        {{{2, -2}, {0, -1}}, -1, "entry past the last node"},
        {{{1, -1}, {0, -1}}, -1, "symbol reached twice"},
        {{{1, -3}, {0, -1}}, -1, "symbol out of range"},
        {{{1, 1}, {1, 1}}, -1, "no leaves within 32 bits"},
    };
    for (const auto& c : cases) {
        // Room for symbols 0 to 2, matching the 3 passed below; this is what makes symbol 3 out of
        // range.
        SirenCodeWord words[3];
        EXPECT_EQ(siren_tree_code_words(c.nodes, 2, words, 3), c.leaves) << c.what;
        // The words are compared only for the accepted list; what a refused call leaves in the
        // array is not relied on.
        if (c.leaves > 0) {
            EXPECT_EQ(code_text(words[0]), "00");
            EXPECT_EQ(code_text(words[1]), "01");
            EXPECT_EQ(code_text(words[2]), "1");
        }
    }
}

TEST(SirenTables, PrintedConstantsAndFormulas) {
    // Entry 24 + p is 2^(p/2) rounded: entry 27 is 2.83, stored as 3, and entry 31 is 11.3, stored
    // as 11.
    const int16_t std_dev_start[] = {1, 1, 1, 1, 2, 3, 4, 6, 8, 11};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(SIREN_STD_DEV[22 + i], std_dev_start[i]);
    EXPECT_EQ(SIREN_STD_DEV[52], 16384);
    EXPECT_EQ(SIREN_STD_DEV[53], 23170);
    // The entries just outside 22 to 53 are zero, which pins both ends of the filled range and
    // would show a table shifted by one.
    EXPECT_EQ(SIREN_STD_DEV[21], 0);
    EXPECT_EQ(SIREN_STD_DEV[54], 0);

    const int16_t core0[] = {29400, 28676, 27246, 25145, 22425, 19153, 15409, 11286, 6885, 2314};
    const int16_t fcore0[] = {10453, 10196, 9688, 8941, 7973, 6810, 5479, 4013, 2448, 823};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(SIREN_DCT_CORE[0][k], core0[k]);
        EXPECT_EQ(SIREN_DCT_CORE_FORWARD[0][k], fcore0[k]);
    }
    // Rotations up to span 320 follow the rule exactly.
    for (int t = 0; t < 5; ++t) {
        const int span = 20 << t;
        for (int k = 0; k < span / 2; ++k) {
            const double a = M_PI * (k + 0.5) / (2.0 * span);
            // The sine is rounded first and negated afterwards, so its size is rounded like the
            // cosine's. The decoder's values must match exactly, while the forward ones may be off
            // by one.
            EXPECT_EQ(SIREN_ROTATIONS[t][k][0], static_cast<int>(std::floor(18427 * std::cos(a) + 0.5)));
            EXPECT_EQ(SIREN_ROTATIONS[t][k][1], -static_cast<int>(std::floor(18427 * std::sin(a) + 0.5)));
            EXPECT_NEAR(SIREN_ROTATIONS_FORWARD[t][k][0], 29828 * std::cos(a), 1.0);
            EXPECT_NEAR(SIREN_ROTATIONS_FORWARD[t][k][1], -29828 * std::sin(a), 1.0);
        }
    }
}

TEST(SirenTables, TransformTablesKeepPrintedValuesAndShapes) {
    const struct {
        const int16_t* table;
        int index;
        int16_t value;
    } printed[] = {
        {SIREN_WINDOW_320, 0, 44},      {SIREN_WINDOW_320, 3, 310},      {SIREN_WINDOW_320, 5, 488},
        {SIREN_WINDOW_320, 158, 12701}, {SIREN_WINDOW_320, 159, 12764},  {SIREN_WINDOW_320, 317, 18094},
        {SIREN_WINDOW_320, 319, 18095}, {SIREN_WINDOW_640, 0, 0},        {SIREN_WINDOW_640, 1, 43},
        {SIREN_WINDOW_640, 5, 219},     {SIREN_WINDOW_640, 318, 12731},  {SIREN_WINDOW_640, 319, 12763},
        {SIREN_WINDOW_640, 637, 18095}, {SIREN_ANALYSIS_WINDOW_320, 0, 44}, {SIREN_ANALYSIS_WINDOW_320, 5, 494},
        {SIREN_ANALYSIS_WINDOW_320, 317, 18316}, {SIREN_ANALYSIS_WINDOW_320, 319, 18317},
        {SIREN_ANALYSIS_WINDOW_640, 2, 89}, {SIREN_ANALYSIS_WINDOW_640, 5, 222},
        {SIREN_ANALYSIS_WINDOW_640, 639, 18317},
    };
    for (const auto& p : printed) EXPECT_EQ(p.table[p.index], p.value) << p.index;
    // The 320 windows follow a half-sample sine to within one: entry 3 works out at 310.9 and is
    // stored as 310. The 640 windows are held to printed points only, since their entry 0 is 0
    // where this formula would give about 22.
    for (int i = 0; i < 320; ++i) {
        EXPECT_NEAR(SIREN_WINDOW_320[i], 18095 * std::sin(M_PI * (i + 0.5) / 640), 1.0) << i;
        EXPECT_NEAR(SIREN_ANALYSIS_WINDOW_320[i], 18317 * std::sin(M_PI * (i + 0.5) / 640), 1.0) << i;
    }

    const int16_t d320[] = {1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0};
    const int16_t d640[] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1};
    const int16_t ana[] = {1, 1, 3, 1, 4, 1, 3, -2, 4, 3, 4, 1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(SIREN_DITHER_320[i], d320[i]);
        EXPECT_EQ(SIREN_DITHER_640[i], d640[i]);
        EXPECT_EQ(SIREN_ANALYSIS_BIAS[i], ana[i]);
    }
    // The sums cover the entries past the twelve compared above, so a single wrong value further
    // on still shows.
    int ones320 = 0, ones640 = 0;
    for (int16_t v : SIREN_DITHER_320) ones320 += v;
    for (int16_t v : SIREN_DITHER_640) ones640 += v;
    EXPECT_EQ(ones320, 172);
    EXPECT_EQ(ones640, 345);
    EXPECT_EQ(*std::min_element(SIREN_ANALYSIS_BIAS, SIREN_ANALYSIS_BIAS + 320), -5);
    EXPECT_EQ(*std::max_element(SIREN_ANALYSIS_BIAS, SIREN_ANALYSIS_BIAS + 320), 6);

    const int16_t rot640[][3] = {{0, 18426, -21}, {1, 18426, -66}, {2, 18426, -110},
                                 {318, 13314, -12739}, {319, 13283, -12772}};
    for (const auto& r : rot640) {
        EXPECT_EQ(SIREN_ROTATIONS[5][r[0]][0], r[1]);
        EXPECT_EQ(SIREN_ROTATIONS[5][r[0]][1], r[2]);
    }
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[0][0][0], 29805);
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[0][0][1], -1171);
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[0][1][0], 29621);
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[0][1][1], -3506);
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[5][0][0], 29827);
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[5][0][1], -34);
    EXPECT_EQ(SIREN_ROTATIONS_FORWARD[5][1][1], -106);
    for (int k = 0; k < 320; ++k) {
        // The constant is smaller than pi and must stay so. For k = 319 it gives an angle of about
        // 0.766 and a cosine term of 13283, the printed value; M_PI would give about 13046.
        const double a = 3.0679615757712823 * (k + 0.5) / 1280.0;
        EXPECT_NEAR(SIREN_ROTATIONS[5][k][0], 18427 * std::cos(a), 1.5) << k;
        EXPECT_NEAR(SIREN_ROTATIONS[5][k][1], -18427 * std::sin(a), 1.5) << k;
        // Wider than for the shorter spans: at k = 0 the sine term works out at -35.7, while the
        // table holds -34.
        EXPECT_NEAR(SIREN_ROTATIONS_FORWARD[5][k][0], 29828 * std::cos(a), 2.0) << k;
        EXPECT_NEAR(SIREN_ROTATIONS_FORWARD[5][k][1], -29828 * std::sin(a), 2.0) << k;
    }
}

}  // namespace
