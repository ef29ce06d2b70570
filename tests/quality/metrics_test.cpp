// The quality measures on signals whose answer is known: alignment must take
// out delay and phase and nothing else, so that a real loss (noise, a gain
// error, a band taken away, output that is missing) is still scored in full.
#include "tools/quality/metrics.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using Pcm = std::vector<std::int16_t>;
using Signal = std::vector<double>;
constexpr int kRate = 8000;

const Pcm& speech()
{
    static const Pcm s = testsupport::speech_at(kRate, 8.0);
    return s;
}

Signal as_signal(const Pcm& pcm)
{
    return Signal(pcm.begin(), pcm.end());
}

Pcm rounded(const Signal& x)
{
    Pcm out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(x[i]), -32768L, 32767L));
    return out;
}

double energy(const Pcm& x, std::size_t from, std::size_t to)
{
    double e = 0;
    for (std::size_t i = from; i < to; ++i)
        e += double(x[i]) * x[i];
    return e;
}

// First-order sections by the bilinear transform, corner at `hz`.
double warp(double hz)
{
    const double k = std::tan(std::numbers::pi * hz / kRate);
    return (k - 1) / (k + 1);
}

Signal high_pass(const Signal& x, double hz)
{
    const double a = warp(hz);
    const double gain = (1 - a) / 2;
    Signal y(x.size());
    double prev_x = 0, prev_y = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        y[n] = gain * (x[n] - prev_x) - a * prev_y;
        prev_x = x[n];
        prev_y = y[n];
    }
    return y;
}

Signal all_pass(const Signal& x, double hz)
{
    const double c = warp(hz);
    Signal y(x.size());
    double prev_x = 0, prev_y = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        y[n] = c * x[n] + prev_x - c * prev_y;
        prev_x = x[n];
        prev_y = y[n];
    }
    return y;
}

Signal reversed(Signal x)
{
    std::reverse(x.begin(), x.end());
    return x;
}

Signal delayed(const Signal& x, std::size_t by)
{
    Signal y(by, 0.0);
    y.insert(y.end(), x.begin(), x.end());
    return y;
}

quality::Scores score(const Pcm& decoded)
{
    return quality::measure(speech(), decoded, kRate);
}

double plain_snr(const Pcm& decoded)
{
    const auto a = quality::align(speech(), decoded, kRate, false);
    return quality::snr(speech(), a.signal);
}

}  // namespace

TEST(QualityMetrics, AddedNoiseAtTenDbMeasuresTenDb)
{
    const Signal x = as_signal(speech());
    std::mt19937 gen(7);
    std::normal_distribution<double> normal;
    Signal noise(x.size());
    double noise_energy = 0;
    for (double& n : noise) {
        n = normal(gen);
        noise_energy += n * n;
    }
    const double scale = std::sqrt(energy(speech(), 0, x.size()) / 10 / noise_energy);
    Signal y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] + scale * noise[i];
    const auto s = score(rounded(y));
    EXPECT_EQ(s.delay, 0);
    EXPECT_NEAR(s.snr, 10.0, 0.3);
}

TEST(QualityMetrics, GainErrorGivesItsOwnSnrAndSpectralDistance)
{
    struct Case {
        double gain;
        std::size_t delay;
    };
    for (const Case c : {Case{0.5, 0}, Case{0.9, 0}, Case{0.7, 57}, Case{1.2, 3}}) {
        SCOPED_TRACE(c.gain);
        Signal y = as_signal(speech());
        for (double& v : y)
            v *= c.gain;
        const auto s = score(rounded(delayed(y, c.delay)));
        const double expected = -20 * std::log10(std::abs(1 - c.gain));
        EXPECT_EQ(s.delay, static_cast<long>(c.delay));
        EXPECT_NEAR(s.snr, expected, 0.1);
        EXPECT_NEAR(s.segmental_snr, expected, 0.1);
        // Bins held at the floor in both count as equal, so the distance
        // falls a little short of the gain in dB, never beyond it.
        const double gain_db = std::abs(20 * std::log10(c.gain));
        EXPECT_LE(s.lsd, gain_db + 0.05);
        EXPECT_GE(s.lsd, 0.85 * gain_db);
    }
}

TEST(QualityMetrics, DelayAndPhaseTurnAloneScoreHigh)
{
    // All-pass sections turn the low band by up to a half turn, as a codec's
    // input high-pass does; the sign flip turns every band.
    Signal y = all_pass(all_pass(as_signal(speech()), 150), 400);
    for (double& v : y)
        v = -v;
    const Pcm decoded = rounded(delayed(y, 37));
    const auto s = score(decoded);
    EXPECT_GE(s.delay, 37);
    EXPECT_LE(s.delay, 40);
    EXPECT_GT(s.snr, 30);
    EXPECT_GT(s.segmental_snr, 30);
    EXPECT_LT(s.lsd, 0.5);
    EXPECT_LT(plain_snr(decoded), 10);  // what the turn costs without phase alignment
}

TEST(QualityMetrics, HighPassIsScoredOnTheBandItRemoves)
{
    // The same magnitude response twice: a causal high-pass, which turns the
    // phase, and the zero-phase one (its half run forwards, then backwards).
    const Signal x = as_signal(speech());
    const Pcm causal = rounded(high_pass(high_pass(x, 300), 300));
    const Pcm zero_phase = rounded(reversed(high_pass(reversed(high_pass(x, 300)), 300)));
    const auto turned = score(causal);
    const auto plain = score(zero_phase);
    EXPECT_LT(plain.snr, 20);  // the band taken away is an error
    EXPECT_NEAR(turned.snr, plain.snr, 0.3);
    EXPECT_NEAR(turned.segmental_snr, plain.segmental_snr, 0.3);
    EXPECT_NEAR(turned.lsd, plain.lsd, 0.1);
    EXPECT_GT(turned.lsd, 1.0);
    EXPECT_LT(plain_snr(causal), turned.snr - 3);
}

TEST(QualityMetrics, MissingOutputCountsAsError)
{
    const std::size_t half = speech().size() / 2;
    const Pcm decoded(speech().begin(), speech().begin() + static_cast<long>(half));
    const auto s = score(decoded);
    const double expected = 10 * std::log10(energy(speech(), 0, speech().size()) /
                                            energy(speech(), half, speech().size()));
    EXPECT_NEAR(s.snr, expected, 0.1);
    EXPECT_LT(s.segmental_snr, 20);
}
