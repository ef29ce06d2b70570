// Constants of the G.723.1 decoder, typed in once; std::to_array fixes each
// row count at compile time.
#include "codec/g723/internal.h"

// Long-term mean of the LSP vector; prediction works on the distance from it.
const std::array<std::int16_t, 10> G723_LSP_DC =
    std::to_array<std::int16_t>({3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718});

const std::array<std::int16_t, 24> G723_FCB_GAINS = std::to_array<std::int16_t>(
    {1, 2, 3, 4, 6, 9, 13, 18, 26, 38, 55, 80, 115, 166, 240, 348, 502, 726, 1050, 1517, 2193, 3170, 4582, 6623});

const std::array<std::int16_t, 4> G723_PULSE_COUNT = std::to_array<std::int16_t>({6, 5, 6, 5});

// Ways to place 6 or 5 pulses on 30 grid positions: C(30, 6) and C(30, 5).
const std::array<std::int32_t, 4> G723_POSITION_LIMIT = std::to_array<std::int32_t>({593775, 142506, 593775, 142506});

namespace {

constexpr std::int32_t binomial(int n, int k)
{
    if (k < 0 || n < k) {
        return 0;
    }
    std::int64_t r = 1;
    for (int i = 1; i <= k; ++i) {
        r = r * (n - k + i) / i;
    }
    return static_cast<std::int32_t>(r);
}

constexpr std::array<std::array<std::int32_t, 30>, 6> make_combinatorial()
{
    std::array<std::array<std::int32_t, 30>, 6> c{};
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 30; ++j) {
            c[i][j] = binomial(29 - j, 5 - i);
        }
    }
    return c;
}

}  // namespace

// Row i, column j: C(29 - j, 5 - i), the ways to place the 5 - i pulses still
// to come after position j; a multipulse position code is a sum of these.
const std::array<std::array<std::int32_t, 30>, 6> G723_COMBINATORIAL = make_combinatorial();
static_assert(make_combinatorial()[0][0] == 118755 && make_combinatorial()[0][2] == 80730);

// 5.3 kbit/s pitch sharpening by adaptive-codebook gain index: (lag offset, Q15 gain).
const std::array<G723SharpenRow, 170> G723_SHARPEN = std::to_array<G723SharpenRow>({
        // Rows 0-9
        {60, 0}, {0, 2489}, {60, 0}, {0, 5217}, {1, 6171}, {0, 3953}, {0, 10364}, {1, 9357}, {-1, 8843}, {1, 9396},
        // Rows 10-19
        {0, 5794}, {-1, 10816}, {2, 11606}, {-2, 12072}, {0, 8616}, {1, 12170}, {0, 14440}, {0, 7787}, {-1, 13721}, {0, 18205},
        // Rows 20-29
        {0, 14471}, {0, 15807}, {1, 15275}, {0, 13480}, {-1, 18375}, {-1, 0}, {1, 11194}, {-1, 13010}, {1, 18836}, {-2, 20354},
        // Rows 30-39
        {1, 16233}, {-1, 0}, {60, 0}, {0, 12130}, {0, 13385}, {1, 17834}, {1, 20875}, {0, 21996}, {1, 0}, {1, 18277},
        // Rows 40-49
        {-1, 21321}, {1, 13738}, {-1, 19094}, {-1, 20387}, {-1, 0}, {0, 21008}, {60, 0}, {-2, 22807}, {0, 15900}, {1, 0},
        // Rows 50-59
        {0, 17989}, {-1, 22259}, {1, 24395}, {1, 23138}, {0, 23948}, {1, 22997}, {2, 22604}, {-1, 25942}, {0, 26246}, {1, 25321},
        // Rows 60-69
        {0, 26423}, {0, 24061}, {0, 27247}, {60, 0}, {-1, 25572}, {1, 23918}, {1, 25930}, {2, 26408}, {-1, 19049}, {1, 27357},
        // Rows 70-79
        {-1, 24538}, {60, 0}, {-1, 25093}, {0, 28549}, {1, 0}, {0, 22793}, {-1, 25659}, {0, 29377}, {0, 30276}, {0, 26198},
        // Rows 80-89
        {1, 22521}, {-1, 28919}, {0, 27384}, {1, 30162}, {-1, 0}, {0, 24237}, {-1, 30062}, {0, 21763}, {1, 30917}, {60, 0},
        // Rows 90-99
        {0, 31284}, {0, 29433}, {1, 26821}, {1, 28655}, {0, 31327}, {2, 30799}, {1, 31389}, {0, 32322}, {1, 31760}, {-2, 31830},
        // Rows 100-109
        {0, 26936}, {-1, 31180}, {1, 30875}, {0, 27873}, {-1, 30429}, {1, 31050}, {0, 0}, {0, 31912}, {1, 31611}, {0, 31565},
        // Rows 110-119
        {0, 25557}, {0, 31357}, {60, 0}, {1, 29536}, {1, 28985}, {-1, 26984}, {-1, 31587}, {2, 30836}, {-2, 31133}, {0, 30243},
        // Rows 120-129
        {-1, 30742}, {-1, 32090}, {60, 0}, {2, 30902}, {60, 0}, {0, 30027}, {0, 29042}, {60, 0}, {0, 31756}, {0, 24553},
        // Rows 130-139
        {0, 25636}, {-2, 30501}, {60, 0}, {-1, 29617}, {0, 30649}, {60, 0}, {0, 29274}, {2, 30415}, {0, 27480}, {0, 31213},
        // Rows 140-149
        {-1, 28147}, {0, 30600}, {1, 31652}, {2, 29068}, {60, 0}, {1, 28571}, {1, 28730}, {1, 31422}, {0, 28257}, {0, 24797},
        // Rows 150-159
        {60, 0}, {0, 0}, {60, 0}, {0, 22105}, {0, 27852}, {60, 0}, {60, 0}, {-1, 24214}, {0, 24642}, {0, 23305},
        // Rows 160-169
        {60, 0}, {60, 0}, {1, 22883}, {0, 21601}, {60, 0}, {2, 25650}, {60, 0}, {-2, 31253}, {-2, 25144}, {0, 17998},
});

// Post-filter weights 0.65^k and 0.75^k, k = 1 to 10, Q15.
const std::array<std::int16_t, 10> G723_PF_ZERO_WEIGHTS =
    std::to_array<std::int16_t>({21299, 13844, 8999, 5849, 3802, 2471, 1606, 1044, 679, 441});
const std::array<std::int16_t, 10> G723_PF_POLE_WEIGHTS =
    std::to_array<std::int16_t>({24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2460, 1845});

// SID gain segment bases, and the Q15 averaging factors by energy count.
const std::array<std::int16_t, 3> G723_SID_BASE = std::to_array<std::int16_t>({0, 32, 96});
const std::array<std::int16_t, 4> G723_SID_FACTOR = std::to_array<std::int16_t>({273, 998, 499, 333});
