/*
 * Checks the fixed-point transforms at both frame sizes against floating-point references and
 * against each other. Single coefficients show that the DCTs have the right shape, and speech sent
 * through the forward and inverse MLT shows that the pair reconstructs its input. Both MLTs carry
 * data between calls in buffers owned by the caller: the forward one keeps the previous input
 * block and the inverse one half a frame of overlap. Frames must therefore go through in order
 * with the same buffers, and the shift returned by the forward call has to be passed to the
 * inverse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "codec/g7221/internal.h"
#include "codec/g7221/tables.h"
#include "tests/support/support.h"

namespace {

// Fit of `got` to gain * ref: returns the gain and the SNR around it.
struct Fit {
    double gain;
    double snr_db;
};

// The gain is the least-squares one, sum(got * ref) / sum(ref^2). For ref {1, 2} and got {2, 4}
// that is 10 / 5 = 2 with no error left. ref must not be all zeros, and got needs at least as many
// samples.
Fit fit(const std::vector<double>& ref, const std::vector<int16_t>& got) {
    double num = 0, den = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        num += got[i] * ref[i];
        den += ref[i] * ref[i];
    }
    const double g = num / den;
    double err = 0, pw = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        err += (got[i] - g * ref[i]) * (got[i] - g * ref[i]);
        pw += g * ref[i] * g * ref[i];
    }
    // The floor keeps a perfect fit from dividing by zero. All-zero output has zero power and
    // gives minus infinity, which fails every SNR limit.
    return {g, 10 * std::log10(pw / std::max(err, 1e-9))};
}

// The DCT-IV is symmetric in i and k, so the same vector is the reference for both directions.
std::vector<double> dct4_basis(int n, int k) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = std::cos(M_PI / n * (i + 0.5) * (k + 0.5));
    return v;
}

class SirenTransformSize : public ::testing::TestWithParam<int> {};

TEST_P(SirenTransformSize, BothDct4sFollowTheirBasis) {
    const int n = GetParam();
    // Both ends, the middle and two low positions, so an error in one part of the rotations or in
    // the output order is likely to be met.
    for (int k : {0, 5, 77, n / 2, n - 1}) {
        std::vector<int16_t> in(static_cast<size_t>(n), 0), out(static_cast<size_t>(n));
        in[static_cast<size_t>(k)] = 8000;
        siren_inverse_dct4(in.data(), out.data(), static_cast<int16_t>(n));
        const Fit inv = fit(dct4_basis(n, k), out);
        EXPECT_GT(inv.snr_db, 30.0) << k;
        EXPECT_NEAR(inv.gain / 8000, n == 320 ? 0.81 : 0.91, 0.03) << k;

        // The impulse is set up again, so the forward check does not depend on the inverse having
        // left its input unchanged.
        std::fill(in.begin(), in.end(), 0);
        in[static_cast<size_t>(k)] = 8000;
        siren_forward_dct4(in.data(), out.data(), static_cast<int16_t>(n));
        // Only the shape is checked here; fit removes the gain, and unlike the inverse above no
        // gain is required.
        EXPECT_GT(fit(dct4_basis(n, k), out).snr_db, 25.0) << k;
    }
}

TEST_P(SirenTransformSize, ForwardThenInverseMltReconstructsSpeech) {
    const int n = GetParam();
    std::vector<int16_t> speech = testsupport::speech_at(n == 320 ? 16000 : 32000, 1.0);
    // Integer division drops a partial frame at the end, which the loop below would otherwise read
    // past.
    speech.resize(speech.size() / static_cast<size_t>(n) * static_cast<size_t>(n));
    std::vector<int16_t> rec(speech.size());
    std::vector<int16_t> old(static_cast<size_t>(n), 0), overlap(static_cast<size_t>(n / 2), 0);
    std::vector<int16_t> coefs(static_cast<size_t>(n));
    for (size_t f = 0; f < speech.size(); f += static_cast<size_t>(n)) {
        // The shift differs from frame to frame with the level. Using one frame's shift for
        // another would scale its output by a power of two.
        const int16_t shift = siren_forward_mlt(&speech[f], old.data(), coefs.data(), static_cast<int16_t>(n));
        ASSERT_GE(shift, -1);
        ASSERT_LE(shift, 9);
        siren_inverse_mlt(coefs.data(), overlap.data(), &rec[f], static_cast<int16_t>(n), shift);
    }
    // One frame of delay.
    double sig = 0, err = 0;
    // Output frame f holds input frame f - 1, so the comparison starts at n and looks n samples
    // back. The first output frame has no input to match.
    for (size_t i = static_cast<size_t>(n); i < speech.size(); ++i) {
        const double r = speech[i - static_cast<size_t>(n)];
        sig += r * r;
        err += (rec[i] - r) * (rec[i] - r);
    }
    // 45 dB means an error power of about 1/31600 of the signal, 30 dB one of 1/1000.
    EXPECT_GT(10 * std::log10(sig / err), n == 320 ? 45.0 : 30.0);
}

TEST_P(SirenTransformSize, ZeroCoefficientsGiveExactZeros) {
    const int n = GetParam();
    // The output starts at 1, so samples that the transform fails to write are found as well.
    std::vector<int16_t> coefs(static_cast<size_t>(n), 0), x(static_cast<size_t>(n), 1);
    siren_inverse_dct4(coefs.data(), x.data(), static_cast<int16_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(x[static_cast<size_t>(i)], 0) << i;
    std::vector<int16_t> overlap(static_cast<size_t>(n / 2), 0), out(static_cast<size_t>(n), 1);
    siren_inverse_mlt(coefs.data(), overlap.data(), out.data(), static_cast<int16_t>(n), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 0) << i;
    for (int i = 0; i < n / 2; ++i) ASSERT_EQ(overlap[static_cast<size_t>(i)], 0) << i;
}

TEST_P(SirenTransformSize, TailOfALoudFrameCarriesIntoTheNext) {
    const int n = GetParam();
    std::vector<int16_t> coefs(static_cast<size_t>(n), 0), out(static_cast<size_t>(n));
    std::vector<int16_t> overlap(static_cast<size_t>(n / 2), 0);
    coefs[10] = 12000;
    siren_inverse_mlt(coefs.data(), overlap.data(), out.data(), static_cast<int16_t>(n), 0);
    // The second call gets only zeros and overwrites out, so anything heard in it must come from
    // the stored overlap.
    std::fill(coefs.begin(), coefs.end(), 0);
    siren_inverse_mlt(coefs.data(), overlap.data(), out.data(), static_cast<int16_t>(n), 0);
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(int{v}));
    EXPECT_GT(peak, 1000);
}

TEST_P(SirenTransformSize, NegativeShiftDoublesWithSaturation) {
    const int n = GetParam();
    std::vector<int16_t> coefs(static_cast<size_t>(n), 0);
    coefs[3] = 20000;
    // Each call has its own overlap, because the call both reads and replaces it. A shared one
    // would let the first result into the second.
    std::vector<int16_t> o1(static_cast<size_t>(n / 2), 0), o2(static_cast<size_t>(n / 2), 0);
    std::vector<int16_t> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    siren_inverse_mlt(coefs.data(), o1.data(), a.data(), static_cast<int16_t>(n), 0);
    siren_inverse_mlt(coefs.data(), o2.data(), b.data(), static_cast<int16_t>(n), -1);
    // The stored overlap is the doubled, saturated transform output.
    for (int i = 0; i < n / 2; ++i) {
        // A stored 20000 doubles to 40000 and must be held at 32767; wrapping would turn it into
        // -25536.
        const int doubled = std::clamp(2 * o1[static_cast<size_t>(i)], -32768, 32767);
        ASSERT_EQ(o2[static_cast<size_t>(i)], doubled) << i;
    }
}

TEST_P(SirenTransformSize, ForwardShiftTracksTheBlockLevel) {
    const int n = GetParam();
    std::vector<int16_t> silence(static_cast<size_t>(n), 0), old(static_cast<size_t>(n), 0);
    std::vector<int16_t> coefs(static_cast<size_t>(n));
    EXPECT_EQ(siren_forward_mlt(silence.data(), old.data(), coefs.data(), static_cast<int16_t>(n)), 9);
    std::vector<int16_t> loud(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) loud[static_cast<size_t>(i)] = static_cast<int16_t>(30000 * std::sin(0.3 * i));
    // This call still has silence as its previous block and serves to fill old with the loud one.
    // In the next call both blocks are loud, and its shift is the one checked.
    siren_forward_mlt(loud.data(), old.data(), coefs.data(), static_cast<int16_t>(n));
    EXPECT_LE(siren_forward_mlt(loud.data(), old.data(), coefs.data(), static_cast<int16_t>(n)), 0);
    // The forward transform leaves its latest input in old, which is what the next frame overlaps
    // with.
    EXPECT_EQ(old, loud);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SirenTransformSize, ::testing::Values(320, 640));

}  // namespace
