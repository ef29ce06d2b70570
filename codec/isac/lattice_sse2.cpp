// SSE2 body of the lower band's two lattice syntheses (orders 12 and 6),
// run side by side as two wavefronts.
//
// A lattice of order 2P becomes P lanes, lane j holding stages 2j and 2j+1.
// Stage i of sample n needs f(i+1) of sample n, from the stage above, and
// b(i) of sample n-1, from the stage below: so when lane j works on sample
// k - (P-1-j) in round k, every lane's inputs are ready at the start of its
// half of the round, and all lanes step at once: first the upper stages
// (2j+1) of every lane, then the lower ones (2j). Each lane does the scalar
// body's multiplications and additions in its order, so the results are the
// same to the bit. The first and last P-1 rounds, where some lanes have no
// sample yet or none left, keep those lanes' memories as they are; in the
// rounds around a sub-frame boundary each lane takes its own sample's
// coefficients.
//
// Lane layout: order 6 uses lanes 0-2 of one vector; order 12 uses all of a
// first vector for pairs 0-3 and lanes 0 and 2 of a second for pairs 4 and
// 5, which lets every shift between neighbouring pairs take one or two
// shuffles.
#if defined(__SSE2__)
#include <emmintrin.h>

#include "codec/isac/bodies.h"

namespace {

constexpr int BLOCK = 240;
constexpr int SUBFRAME = 40;

inline __m128 blend(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

template <int P>
struct Layout;

template <>
struct Layout<3> {
    static constexpr int V = 1;
    static constexpr int vec[3] = {0, 0, 0};
    static constexpr int lane[3] = {0, 1, 2};
    // Stages 2j (even) and 2j+1 (odd) of a row of coefficients into lanes.
    static void split(const float* row, __m128* even, __m128* odd) {
        const __m128 a = _mm_loadu_ps(row), b = _mm_loadu_ps(row + 4);
        even[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 2, 0));
        odd[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 3, 1));
    }
    static void first_samples(__m128i* n) { n[0] = _mm_setr_epi32(-2, -1, 0, -BLOCK); }
    // y[j] = fl[j + 1], y[2] = the new input (lane 0 of x).
    static void down(const __m128* fl, __m128 x, __m128* y) {
        y[0] = _mm_shuffle_ps(fl[0], x, _MM_SHUFFLE(0, 0, 2, 1));
    }
    // x[0] = fl0 (lane 0), x[j] = bh[j - 1].
    static void up(const __m128* bh, __m128 fl0, __m128* x) {
        const __m128 t = _mm_shuffle_ps(fl0, bh[0], _MM_SHUFFLE(0, 0, 0, 0));
        x[0] = _mm_shuffle_ps(t, bh[0], _MM_SHUFFLE(2, 1, 2, 0));
    }
};

template <>
struct Layout<6> {
    static constexpr int V = 2;
    static constexpr int vec[6] = {0, 0, 0, 0, 1, 1};
    static constexpr int lane[6] = {0, 1, 2, 3, 0, 2};
    static void split(const float* row, __m128* even, __m128* odd) {
        const __m128 a = _mm_loadu_ps(row), b = _mm_loadu_ps(row + 4);
        const __m128 c = _mm_loadu_ps(row + 8);
        even[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd[0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        even[1] = c;
        odd[1] = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 1, 1));
    }
    static void first_samples(__m128i* n) {
        n[0] = _mm_setr_epi32(-5, -4, -3, -2);
        n[1] = _mm_setr_epi32(-1, -BLOCK, 0, -BLOCK);
    }
    static void down(const __m128* fl, __m128 x, __m128* y) {
        const __m128 t = _mm_shuffle_ps(fl[0], fl[1], _MM_SHUFFLE(0, 0, 3, 3));
        y[0] = _mm_shuffle_ps(fl[0], t, _MM_SHUFFLE(2, 0, 2, 1));
        y[1] = _mm_shuffle_ps(fl[1], x, _MM_SHUFFLE(0, 0, 0, 2));
    }
    static void up(const __m128* bh, __m128 fl0, __m128* x) {
        const __m128 t = _mm_shuffle_ps(fl0, bh[0], _MM_SHUFFLE(0, 0, 0, 0));
        x[0] = _mm_shuffle_ps(t, bh[0], _MM_SHUFFLE(2, 1, 2, 0));
        x[1] = _mm_shuffle_ps(bh[0], bh[1], _MM_SHUFFLE(0, 0, 3, 3));
    }
};

template <int P>
class Wavefront {
    using Lay = Layout<P>;
    static constexpr int V = Lay::V;

public:
    explicit Wavefront(const IsacLatticeBlock& blk) : blk_(blk) {
        const IsacLatticeCoefficients& lc = *blk.coefficients;
        for (int u = 0; u < 6; ++u) {
            Lay::split(lc.cth[u], cl_[u], ch_[u]);
            Lay::split(lc.sth[u], sl_[u], sh_[u]);
        }
        alignas(16) float state[4][V][4] = {};
        for (int j = 0; j < P; ++j) {
            const int v = Lay::vec[j], l = Lay::lane[j];
            state[0][v][l] = j == 0 ? blk.g[0] : blk.f[2 * j];  // f(0) of sample -1 is b(0)
            state[1][v][l] = blk.f[2 * j + 1];
            state[2][v][l] = blk.g[2 * j + 1];
            state[3][v][l] = blk.g[2 * j + 2];
        }
        for (int v = 0; v < V; ++v) {
            fl_[v] = _mm_load_ps(state[0][v]);
            fh_[v] = _mm_load_ps(state[1][v]);
            bl_[v] = _mm_load_ps(state[2][v]);
            bh_[v] = _mm_load_ps(state[3][v]);
        }
        Lay::first_samples(sample_);
    }

    // The memories, for a run of rounds kept in registers.
    struct State {
        __m128 fl[V], fh[V], bl[V], bh[V];
    };
    State state() const {
        State st;
        for (int v = 0; v < V; ++v)
            st.fl[v] = fl_[v], st.fh[v] = fh_[v], st.bl[v] = bl_[v], st.bh[v] = bh_[v];
        return st;
    }
    void set_state(const State& st) {
        for (int v = 0; v < V; ++v)
            fl_[v] = st.fl[v], fh_[v] = st.fh[v], bl_[v] = st.bl[v], bh_[v] = st.bh[v];
    }
    // Whether round k has every lane on a sample of sub-frame u.
    static bool steady(int k, int u) {
        const int lowest = k - (P - 1);
        return lowest >= u * SUBFRAME && k < (u + 1) * SUBFRAME;
    }
    // The two halves of a steady round on st, with sub-frame u's
    // coefficients; returns f(0) of sample k - (P-1).
    float steady_round(State& st, int k, int u) const {
        const __m128 x = _mm_set_ss(static_cast<float>(blk_.in[k]) *
                                    blk_.coefficients->inverse_gain[u]);
        const __m128 *cl = cl_[u], *sl = sl_[u], *ch = ch_[u], *sh = sh_[u];
        __m128 y[V], z[V];
        Lay::down(st.fl, x, y);
        for (int v = 0; v < V; ++v) {
            st.fh[v] = _mm_sub_ps(_mm_mul_ps(ch[v], y[v]), _mm_mul_ps(sh[v], st.bl[v]));
            st.bh[v] = _mm_add_ps(_mm_mul_ps(sh[v], y[v]), _mm_mul_ps(ch[v], st.bl[v]));
        }
        Lay::up(st.bh, st.fl[0], z);
        for (int v = 0; v < V; ++v) {
            st.fl[v] = _mm_sub_ps(_mm_mul_ps(cl[v], st.fh[v]), _mm_mul_ps(sl[v], z[v]));
            st.bl[v] = _mm_add_ps(_mm_mul_ps(sl[v], st.fh[v]), _mm_mul_ps(cl[v], z[v]));
        }
        return _mm_cvtss_f32(st.fl[0]);
    }
    void advance(int rounds) {
        for (int v = 0; v < V; ++v)
            sample_[v] = _mm_add_epi32(sample_[v], _mm_set1_epi32(rounds));
    }
    float* out() const { return blk_.out; }

    // Round k: lane j on sample k - (P-1-j), the top lane taking input k.
    void round(int k) {
        const int lowest = k - (P - 1);
        __m128 x = _mm_setzero_ps();
        if (k < BLOCK)
            x = _mm_set_ss(static_cast<float>(blk_.in[k]) *
                           blk_.coefficients->inverse_gain[k / SUBFRAME]);
        if (lowest >= 0 && k < BLOCK) {
            const int u = k / SUBFRAME;
            if (lowest / SUBFRAME == u) {
                step(cl_[u], sl_[u], ch_[u], sh_[u], x);
            } else {
                // Lanes on samples of sub-frame u take its coefficients, the
                // others those of u - 1.
                __m128 cl[V], sl[V], ch[V], sh[V];
                for (int v = 0; v < V; ++v) {
                    const __m128 later = _mm_castsi128_ps(
                        _mm_cmpgt_epi32(sample_[v], _mm_set1_epi32(u * SUBFRAME - 1)));
                    cl[v] = blend(later, cl_[u][v], cl_[u - 1][v]);
                    sl[v] = blend(later, sl_[u][v], sl_[u - 1][v]);
                    ch[v] = blend(later, ch_[u][v], ch_[u - 1][v]);
                    sh[v] = blend(later, sh_[u][v], sh_[u - 1][v]);
                }
                step(cl, sl, ch, sh, x);
            }
        } else {
            edge_step(k < BLOCK ? 0 : 5, x);
        }
        if (lowest >= 0 && lowest < BLOCK) blk_.out[lowest] = _mm_cvtss_f32(fl_[0]);
        for (int v = 0; v < V; ++v) sample_[v] = _mm_add_epi32(sample_[v], _mm_set1_epi32(1));
    }

    void finish() {
        alignas(16) float state[4][V][4];
        for (int v = 0; v < V; ++v) {
            _mm_store_ps(state[0][v], fl_[v]);
            _mm_store_ps(state[1][v], fh_[v]);
            _mm_store_ps(state[2][v], bl_[v]);
            _mm_store_ps(state[3][v], bh_[v]);
        }
        for (int j = 0; j < P; ++j) {
            const int v = Lay::vec[j], l = Lay::lane[j];
            blk_.f[2 * j] = state[0][v][l];
            blk_.f[2 * j + 1] = state[1][v][l];
            blk_.g[2 * j + 1] = state[2][v][l];
            blk_.g[2 * j + 2] = state[3][v][l];
        }
        blk_.g[0] = state[0][0][0];
        blk_.f[2 * P] = static_cast<float>(blk_.in[BLOCK - 1]) *
                        blk_.coefficients->inverse_gain[(BLOCK - 1) / SUBFRAME];
    }

private:
    // f(i) = c f(i+1) - s b(i) and b(i+1) = s f(i+1) + c b(i), upper stages
    // then lower stages.
    void step(const __m128* cl, const __m128* sl, const __m128* ch, const __m128* sh, __m128 x) {
        __m128 y[V], z[V];
        Lay::down(fl_, x, y);
        for (int v = 0; v < V; ++v) {
            fh_[v] = _mm_sub_ps(_mm_mul_ps(ch[v], y[v]), _mm_mul_ps(sh[v], bl_[v]));
            bh_[v] = _mm_add_ps(_mm_mul_ps(sh[v], y[v]), _mm_mul_ps(ch[v], bl_[v]));
        }
        Lay::up(bh_, fl_[0], z);
        for (int v = 0; v < V; ++v) {
            fl_[v] = _mm_sub_ps(_mm_mul_ps(cl[v], fh_[v]), _mm_mul_ps(sl[v], z[v]));
            bl_[v] = _mm_add_ps(_mm_mul_ps(sl[v], fh_[v]), _mm_mul_ps(cl[v], z[v]));
        }
    }

    // A round of the first or last P-1, with idle lanes: all in sub-frame u
    // (the first or the last), the idle ones keeping their memories.
    void edge_step(int u, __m128 x) {
        const __m128 *cl = cl_[u], *sl = sl_[u], *ch = ch_[u], *sh = sh_[u];
        __m128 active[V];
        __m128 old[4][V];
        for (int v = 0; v < V; ++v) {
            const __m128i n = sample_[v];
            active[v] = _mm_castsi128_ps(
                _mm_and_si128(_mm_cmpgt_epi32(n, _mm_set1_epi32(-1)),
                              _mm_cmplt_epi32(n, _mm_set1_epi32(BLOCK))));
            old[0][v] = fl_[v], old[1][v] = fh_[v], old[2][v] = bl_[v], old[3][v] = bh_[v];
        }
        // The upper stages' results are what the lower stages read, so idle
        // lanes are restored after each half.
        __m128 y[V], z[V];
        Lay::down(fl_, x, y);
        for (int v = 0; v < V; ++v) {
            fh_[v] = blend(active[v],
                           _mm_sub_ps(_mm_mul_ps(ch[v], y[v]), _mm_mul_ps(sh[v], bl_[v])),
                           old[1][v]);
            bh_[v] = blend(active[v],
                           _mm_add_ps(_mm_mul_ps(sh[v], y[v]), _mm_mul_ps(ch[v], bl_[v])),
                           old[3][v]);
        }
        Lay::up(bh_, fl_[0], z);
        for (int v = 0; v < V; ++v) {
            fl_[v] = blend(active[v],
                           _mm_sub_ps(_mm_mul_ps(cl[v], fh_[v]), _mm_mul_ps(sl[v], z[v])),
                           old[0][v]);
            bl_[v] = blend(active[v],
                           _mm_add_ps(_mm_mul_ps(sl[v], fh_[v]), _mm_mul_ps(cl[v], z[v])),
                           old[2][v]);
        }
    }

    const IsacLatticeBlock& blk_;
    __m128 cl_[6][V], sl_[6][V], ch_[6][V], sh_[6][V];
    __m128 fl_[V], fh_[V], bl_[V], bh_[V];  // f(2j), f(2j+1), b(2j+1), b(2j+2)
    __m128i sample_[V];                     // each lane's sample in this round
};

}  // namespace

void isac_lattice_pair_sse2(const IsacLatticeBlock& a, const IsacLatticeBlock& b) {
    if (a.order != 12 || b.order != 6) {
        isac_lattice_pair_scalar(a, b);
        return;
    }
    Wavefront<6> wa(a);
    Wavefront<3> wb(b);
    int k = 0;
    for (int u = 0; u < 6; ++u) {
        // The rounds of sub-frame u where some lanes of the order-12
        // lattice are still on the previous one (or idle), one by one...
        for (; !Wavefront<6>::steady(k, u); ++k) {
            wa.round(k);
            wb.round(k);
        }
        // ...then the rest of the sub-frame with the memories in registers.
        const int end = (u + 1) * SUBFRAME;
        auto sa = wa.state();
        auto sb = wb.state();
        float* oa = wa.out() - 5;
        float* ob = wb.out() - 2;
        for (int j = k; j < end; ++j) {
            oa[j] = wa.steady_round(sa, j, u);
            ob[j] = wb.steady_round(sb, j, u);
        }
        wa.set_state(sa);
        wb.set_state(sb);
        wa.advance(end - k);
        wb.advance(end - k);
        k = end;
    }
    for (; k < BLOCK + 5; ++k) {
        wa.round(k);
        if (k < BLOCK + 2) wb.round(k);
    }
    wa.finish();
    wb.finish();
}

// Four sub-frames side by side, one per lane: 0-3, then 4 and 5 (twice).
void isac_lattice_coefficients_sse2(int order, const double* coef, IsacLatticeCoefficients& lc) {
    if (order < 1 || order > 16) {
        isac_lattice_coefficients_scalar(order, coef, lc);
        return;
    }
    const __m128 one = _mm_set1_ps(1.0f);
    for (int first = 0; first < 6; first += 4) {
        int u[4] = {first, first + 1, first + 2, first + 3};
        if (first == 4) u[2] = 4, u[3] = 5;
        auto lanes = [&](int i) {
            return _mm_setr_ps(static_cast<float>(coef[u[0] * (order + 1) + i]),
                               static_cast<float>(coef[u[1] * (order + 1) + i]),
                               static_cast<float>(coef[u[2] * (order + 1) + i]),
                               static_cast<float>(coef[u[3] * (order + 1) + i]));
        };
        // The polynomial is read in single precision throughout: the scalar
        // body's double copy only ever holds values it read as floats.
        __m128 a[17], sth[16], cth[16];
        for (int i = 1; i <= order; ++i) a[i] = lanes(i);
        sth[order - 1] = a[order];
        __m128 t = _mm_sub_ps(one, _mm_mul_ps(sth[order - 1], sth[order - 1]));
        cth[order - 1] = _mm_sqrt_ps(t);
        for (int m = order - 1; m >= 1; --m) {
            const __m128 r = _mm_div_ps(one, t);
            const __m128 k = sth[m];
            for (int i = 1, j = m; i <= j; ++i, --j) {
                const __m128 bi = _mm_mul_ps(_mm_sub_ps(a[i], _mm_mul_ps(k, a[j])), r);
                const __m128 bj = _mm_mul_ps(_mm_sub_ps(a[j], _mm_mul_ps(k, a[i])), r);
                if (j == m)
                    sth[m - 1] = bj;
                else
                    a[j] = bj;
                if (i == m)
                    sth[m - 1] = bi;
                else
                    a[i] = bi;
            }
            t = _mm_sub_ps(one, _mm_mul_ps(sth[m - 1], sth[m - 1]));
            cth[m - 1] = _mm_sqrt_ps(t);
        }
        __m128 gain = lanes(0);
        for (int i = 0; i < order; ++i) gain = _mm_mul_ps(gain, cth[i]);
        alignas(16) float s_out[16][4], c_out[16][4], g_out[4];
        for (int i = 0; i < order; ++i) {
            _mm_store_ps(s_out[i], sth[i]);
            _mm_store_ps(c_out[i], cth[i]);
        }
        _mm_store_ps(g_out, _mm_div_ps(one, gain));
        const int count = first == 0 ? 4 : 2;
        for (int l = 0; l < count; ++l) {
            for (int i = 0; i < order; ++i) {
                lc.sth[first + l][i] = s_out[i][l];
                lc.cth[first + l][i] = c_out[i][l];
            }
            lc.inverse_gain[first + l] = g_out[l];
        }
    }
}

#endif  // __SSE2__
