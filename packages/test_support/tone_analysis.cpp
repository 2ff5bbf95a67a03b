/*
 * Measures a tone by fitting sines to it and keeping the frequency whose fit carries the most
 * power. analyzeTone() removes the mean, scans a short piece coarsely, narrows the frequency on
 * the full signal and derives amplitude and signal-to-noise ratio from a last fit. The other
 * functions prepare or check interleaved recordings: they find where sound begins, take out one
 * channel as doubles for the analysis, or give the peak.
 */
#include "test_support/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace pellora::test_support {

namespace {

struct Fit {
    double power = 0;     // of the fitted sine
    double residual = 0;  // mean square of what is left
    double amplitude = 0;
};

// Least-squares fit of a·cos + b·sin at `hz` to `x` (mean already removed).
Fit fitSine(std::span<const double> x, int rate, double hz) {
    // Radians per sample: 1000 Hz at 48000 samples a second gives about 0.131, or 48 samples a
    // cycle.
    const double w = 2 * std::numbers::pi * hz / rate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    // cos and sin of n·w by rotation, which is exact enough for a few seconds of samples.
    const double cw = std::cos(w), sw = std::sin(w);
    double c = 1, s = 0;
    for (double v : x) {
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += v * c;
        xs += v * s;
        // The new cosine waits in `nc` because the next line still needs the old one.
        const double nc = c * cw - s * sw;
        s = s * cw + c * sw;
        c = nc;
    }
    // Determinant of the two normal equations. It vanishes when cosine and sine cannot be told
    // apart, as with a single sample (cc = 1, ss = 0) or at half the sample rate, where the sine
    // is zero throughout; the fit then stays all zero.
    const double det = cc * ss - cs * cs;
    Fit fit;
    if (std::abs(det) < 1e-9) return fit;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    double residual = 0, power = 0;
    c = 1;
    s = 0;
    for (double v : x) {
        const double model = a * c + b * s;
        power += model * model;
        residual += (v - model) * (v - model);
        const double nc = c * cw - s * sw;
        s = s * cw + c * sw;
        c = nc;
    }
    // Mean squares, so a sine of amplitude 1000 has a power of about 500000.
    fit.power = power / x.size();
    fit.residual = residual / x.size();
    fit.amplitude = std::hypot(a, b);
    return fit;
}

}  // namespace

ToneAnalysis analyzeTone(std::span<const double> samples, int sampleRate) {
    ToneAnalysis result;
    if (samples.empty()) return result;
    double mean = 0;
    for (double v : samples) mean += v;
    mean /= samples.size();
    std::vector<double> x(samples.begin(), samples.end());
    // An offset left in the signal would be counted as noise, since the fitted model has no
    // constant term.
    for (double& v : x) v -= mean;
    // A coarse scan on a short piece finds the peak; the full length refines it.
    const std::span<const double> piece(x.data(), std::min<std::size_t>(x.size(), 4800));
    double best = 50, bestPower = -1;
    // 4800 samples at 48000 Hz last 0.1 s, which makes the peak about 10 Hz wide on either side,
    // so steps of 5 Hz do not jump over it.
    for (double hz = 50; hz <= 5000; hz += 5) {
        const double power = fitSine(piece, sampleRate, hz).power;
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    // Each pass looks 10 steps to either side of the last best. A tone of 441.37 Hz goes from 440
    // in the coarse scan to 441, 441.4 and then 441.37.
    for (double step : {1.0, 0.1, 0.01}) {
        // `best` changes during the pass, so the grid is laid around a copy.
        const double centre = best;
        bestPower = -1;
        for (int i = -10; i <= 10; ++i) {
            const double hz = centre + i * step;
            const double power = fitSine(x, sampleRate, hz).power;
            if (power > bestPower) {
                bestPower = power;
                best = hz;
            }
        }
    }
    const Fit fit = fitSine(x, sampleRate, best);
    result.frequencyHz = best;
    result.amplitude = fit.amplitude;
    // A power ratio of 1000 is 30 dB. With no residual the division is impossible, and 200 stands
    // for the ratio.
    result.snrDb = fit.residual > 0 ? 10 * std::log10(fit.power / fit.residual) : 200;
    return result;
}

std::vector<double> leftChannel(std::span<const std::int16_t> stereo, std::size_t first,
                                std::size_t count) {
    std::vector<double> left;
    left.reserve(count);
    // Frame k has its left sample at index 2k. The result is shorter than `count` when the
    // recording ends first.
    for (std::size_t k = first; k < first + count && 2 * k < stereo.size(); ++k) {
        left.push_back(stereo[2 * k]);
    }
    return left;
}

std::size_t firstLoudFrame(std::span<const std::int16_t> stereo, int threshold) {
    std::size_t k = 0;
    for (; 2 * k < stereo.size(); ++k) {
        if (std::abs(static_cast<int>(stereo[2 * k])) > threshold) break;
    }
    return k;
}

int peakOf(std::span<const std::int16_t> samples) {
    int peak = 0;
    // Widened to int before abs(), so -32768 gives 32768, which 16 bits cannot hold.
    for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

}  // namespace pellora::test_support
