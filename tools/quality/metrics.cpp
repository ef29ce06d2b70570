#include "tools/quality/metrics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace quality {

namespace {

using Complex = std::complex<double>;

std::size_t power_of_two_at_least(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Radix-2 transform of one size; unnormalised forward, inverse divided by n.
class Fft {
public:
    explicit Fft(std::size_t n) : n_(n), twiddle_(n / 2), reverse_(n)
    {
        for (std::size_t k = 0; k < n / 2; ++k)
            twiddle_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        int bits = 0;
        while ((std::size_t{1} << bits) < n)
            ++bits;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            reverse_[i] = r;
        }
    }

    std::size_t size() const { return n_; }
    void forward(std::vector<Complex>& a) const { run(a, false); }
    void inverse(std::vector<Complex>& a) const
    {
        run(a, true);
        for (auto& v : a)
            v /= static_cast<double>(n_);
    }

    // The spectra of two real blocks, `z` holding one in its real and the
    // other in its imaginary part; `z` is transformed in place.
    void two_real(std::vector<Complex>& z, std::vector<Complex>& x, std::vector<Complex>& y) const
    {
        forward(z);
        for (std::size_t k = 0; k < n_; ++k) {
            const Complex a = z[k];
            const Complex b = std::conj(z[(n_ - k) % n_]);
            x[k] = 0.5 * (a + b);
            y[k] = Complex(0, -0.5) * (a - b);
        }
    }

private:
    void run(std::vector<Complex>& a, bool inverse) const
    {
        for (std::size_t i = 0; i < n_; ++i)
            if (i < reverse_[i])
                std::swap(a[i], a[reverse_[i]]);
        for (std::size_t len = 2; len <= n_; len *= 2) {
            const std::size_t step = n_ / len;
            const std::size_t half = len / 2;
            for (std::size_t i = 0; i < n_; i += len)
                for (std::size_t j = 0; j < half; ++j) {
                    const Complex w = inverse ? std::conj(twiddle_[j * step]) : twiddle_[j * step];
                    const Complex u = a[i + j];
                    const Complex v = a[i + j + half] * w;
                    a[i + j] = u + v;
                    a[i + j + half] = u - v;
                }
        }
    }

    std::size_t n_;
    std::vector<Complex> twiddle_;
    std::vector<std::size_t> reverse_;
};

std::vector<double> hann(std::size_t n)
{
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    return w;
}

// The lag in [-max_lag, max_lag] where the cross-correlation of the two
// signals over their whole length peaks, computed block by block.
long best_lag(Samples ref, Samples dec, long max_lag)
{
    const std::size_t n = power_of_two_at_least(static_cast<std::size_t>(std::max(6 * max_lag, 64L)));
    const long block = static_cast<long>(n) - 2 * max_lag;
    const Fft fft(n);
    std::vector<Complex> acc(n), z(n), x(n), y(n);
    const auto ref_len = static_cast<long>(ref.size());
    const auto dec_len = static_cast<long>(dec.size());
    for (long start = 0; start < ref_len; start += block) {
        for (long i = 0; i < static_cast<long>(n); ++i) {
            const long r = start + i;
            const long d = start - max_lag + i;
            z[static_cast<std::size_t>(i)] = Complex(i < block && r < ref_len ? ref[static_cast<std::size_t>(r)] : 0,
                                                     d >= 0 && d < dec_len ? dec[static_cast<std::size_t>(d)] : 0);
        }
        fft.two_real(z, x, y);
        for (std::size_t k = 0; k < n; ++k)
            acc[k] += std::conj(x[k]) * y[k];
    }
    fft.inverse(acc);
    long best = 0;
    double peak = -1;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        const double v = std::abs(acc[static_cast<std::size_t>(lag + max_lag)].real());
        if (v > peak || (v == peak && std::abs(lag) < std::abs(best))) {
            peak = v;
            best = lag;
        }
    }
    return best;
}

// The all-pass filter that turns `y` to the phase of `ref`: the phase of their
// cross-spectrum, summed over Hann frames of `n` samples that overlap by half,
// as an FIR of n taps centred on tap n/2. Taken without a window its power
// gain averaged over frequency is exactly one. Each bin's phase is fitted to
// all the frames at once, so a bin that holds only noise wins back a share of
// its error that falls with the square root of the number of frames: 0.05 dB
// on eight seconds of speech with noise at 10 dB SNR, 0.006 dB on a minute.
std::vector<double> phase_filter(Samples ref, std::span<const float> y, std::size_t n)
{
    const Fft fft(n);
    const auto window = hann(n);
    std::vector<Complex> cross(n / 2 + 1), z(n), x(n), yy(n);
    for (std::size_t start = 0; start == 0 || start + n <= ref.size(); start += n / 2) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t t = start + i;
            z[i] = t < ref.size() ? Complex(ref[t] * window[i], y[t] * window[i]) : Complex();
        }
        fft.two_real(z, x, yy);
        for (std::size_t k = 0; k <= n / 2; ++k)
            cross[k] += x[k] * std::conj(yy[k]);
    }
    double largest = 0;
    for (const auto& c : cross)
        largest = std::max(largest, std::abs(c));
    std::vector<Complex> turn(n, Complex(1, 0));
    for (std::size_t k = 0; k <= n / 2; ++k) {
        if (std::abs(cross[k]) <= 1e-12 * largest)
            continue;  // nothing in common here: leave the phase as it is
        Complex unit = cross[k] / std::abs(cross[k]);
        if (k == 0 || k == n / 2)
            unit = Complex(unit.real() < 0 ? -1 : 1, 0);  // a real filter has a real response there
        turn[k] = unit;
        turn[(n - k) % n] = std::conj(unit);
    }
    fft.inverse(turn);
    std::vector<double> taps(n);
    for (std::size_t m = 0; m < n; ++m)
        taps[m] = turn[(m + n / 2) % n].real();
    return taps;
}

// `y` through the FIR `taps` (n taps, centred on n/2), its delay taken out;
// overlap-add with two blocks in one transform.
std::vector<float> filter_centred(std::span<const float> y, const std::vector<double>& taps)
{
    const std::size_t n = taps.size();
    const std::size_t size = 2 * n;
    const Fft fft(size);
    std::vector<Complex> g(size);
    for (std::size_t m = 0; m < n; ++m)
        g[m] = taps[m];
    fft.forward(g);
    std::vector<float> out(y.size(), 0.0f);
    // Adds a filtered block that started at `start` in `y`.
    const auto add = [&](std::size_t start, std::size_t i, double v) {
        const std::size_t t = start + i;
        if (t >= n / 2 && t - n / 2 < out.size())
            out[t - n / 2] += static_cast<float>(v);
    };
    std::vector<Complex> z(size);
    for (std::size_t start = 0; start < y.size(); start += 2 * n) {
        std::fill(z.begin(), z.end(), Complex());
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t a = start + i;
            const std::size_t b = start + n + i;
            z[i] = Complex(a < y.size() ? y[a] : 0, b < y.size() ? y[b] : 0);
        }
        fft.forward(z);
        for (std::size_t k = 0; k < size; ++k)
            z[k] *= g[k];
        fft.inverse(z);
        for (std::size_t i = 0; i < size; ++i) {
            add(start, i, z[i].real());
            add(start + n, i, z[i].imag());
        }
    }
    return out;
}

std::size_t frame_length(int rate)
{
    return static_cast<std::size_t>(rate / 50);
}

}  // namespace

Aligned align(Samples reference, Samples decoded, int rate, bool phase)
{
    Aligned a;
    a.delay = best_lag(reference, decoded, rate / 4);
    a.signal.assign(reference.size(), 0.0f);
    for (std::size_t t = 0; t < reference.size(); ++t) {
        const long d = static_cast<long>(t) + a.delay;
        if (d >= 0 && d < static_cast<long>(decoded.size()))
            a.signal[t] = decoded[static_cast<std::size_t>(d)];
    }
    if (!phase)
        return a;
    // Frames of a quarter of a second resolve the phase turn of a high-pass
    // filter finely; a short recording gets shorter frames so that at least
    // 32 of them are averaged.
    std::size_t n = power_of_two_at_least(static_cast<std::size_t>(rate / 4));
    while (n > 256 && 2 * reference.size() / n < 32)
        n /= 2;
    a.signal = filter_centred(a.signal, phase_filter(reference, a.signal, n));
    return a;
}

std::vector<bool> active_frames(Samples reference, int rate)
{
    const std::size_t len = frame_length(rate);
    std::vector<double> energy;
    for (std::size_t start = 0; start + len <= reference.size(); start += len) {
        double e = 0;
        for (std::size_t i = 0; i < len; ++i)
            e += double(reference[start + i]) * reference[start + i];
        energy.push_back(e);
    }
    const double loudest = energy.empty() ? 0 : *std::max_element(energy.begin(), energy.end());
    std::vector<bool> active(energy.size());
    for (std::size_t f = 0; f < energy.size(); ++f)
        active[f] = energy[f] > 0 && energy[f] >= loudest * 1e-4;
    return active;
}

double snr(Samples reference, std::span<const float> aligned)
{
    double signal = 0;
    double error = 0;
    for (std::size_t t = 0; t < reference.size(); ++t) {
        const double e = reference[t] - double(aligned[t]);
        signal += double(reference[t]) * reference[t];
        error += e * e;
    }
    return error == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / error);
}

double segmental_snr(Samples reference, std::span<const float> aligned, int rate, const std::vector<bool>& active)
{
    const std::size_t len = frame_length(rate);
    double sum = 0;
    int count = 0;
    for (std::size_t f = 0; f < active.size(); ++f) {
        if (!active[f])
            continue;
        double signal = 0;
        double error = 0;
        for (std::size_t t = f * len; t < (f + 1) * len; ++t) {
            const double e = reference[t] - double(aligned[t]);
            signal += double(reference[t]) * reference[t];
            error += e * e;
        }
        sum += error == 0 ? 35.0 : std::clamp(10 * std::log10(signal / error), -10.0, 35.0);
        ++count;
    }
    return count == 0 ? 0 : sum / count;
}

double log_spectral_distance(Samples reference, std::span<const float> aligned, int rate,
                             const std::vector<bool>& active)
{
    const std::size_t len = frame_length(rate);
    const std::size_t n = power_of_two_at_least(len);
    const Fft fft(n);
    const auto window = hann(len);
    double window_energy = 0;
    for (double w : window)
        window_energy += w * w;
    // Below 50 dB under the frame's loudest bin, or below white noise of one
    // twelfth of a squared step (what rounding to 16 bits leaves), differences
    // are not heard and would only measure the codec's noise floor.
    const double quantisation = window_energy / 12.0;
    const double range = 1e-5;
    std::vector<Complex> z(n), x(n), y(n);
    double sum = 0;
    int count = 0;
    for (std::size_t f = 0; f < active.size(); ++f) {
        if (!active[f])
            continue;
        std::fill(z.begin(), z.end(), Complex());
        for (std::size_t i = 0; i < len; ++i)
            z[i] = Complex(reference[f * len + i] * window[i], aligned[f * len + i] * window[i]);
        fft.two_real(z, x, y);
        double loudest = 0;
        for (std::size_t k = 1; k <= n / 2; ++k)
            loudest = std::max(loudest, std::norm(x[k]));
        const double floor = std::max(quantisation, loudest * range);
        double square = 0;
        for (std::size_t k = 1; k <= n / 2; ++k) {
            const double d = 10 * std::log10(std::max(std::norm(x[k]), floor) / std::max(std::norm(y[k]), floor));
            square += d * d;
        }
        sum += std::sqrt(square / static_cast<double>(n / 2));
        ++count;
    }
    return count == 0 ? 0 : sum / count;
}

Scores measure(Samples reference, Samples decoded, int rate)
{
    const Aligned a = align(reference, decoded, rate);
    const auto active = active_frames(reference, rate);
    return {a.delay, snr(reference, a.signal), segmental_snr(reference, a.signal, rate, active),
            log_spectral_distance(reference, a.signal, rate, active)};
}

}  // namespace quality
