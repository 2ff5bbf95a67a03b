#pragma once
// What a recorded tone sounds like: its dominant frequency and how clean it is. The sine that
// fits the signal best (least squares, frequency searched between 50 Hz and 5 kHz and then
// refined to 0.01 Hz) is the signal; what remains is noise.

#include <cstdint>
#include <span>
#include <vector>

namespace pellora::test_support {

struct ToneAnalysis {
    double frequencyHz = 0;
    double snrDb = 0;      // power of the fitted sine over the power of the rest
    double amplitude = 0;  // of the fitted sine, in sample units
};

ToneAnalysis analyzeTone(std::span<const double> samples, int sampleRate);

// The left channel of stereo interleaved samples, from frame `first` for `count` frames.
std::vector<double> leftChannel(std::span<const std::int16_t> stereo, std::size_t first,
                                std::size_t count);

// The first frame of stereo interleaved samples whose left sample exceeds `threshold` in
// magnitude; the frame count when there is none.
std::size_t firstLoudFrame(std::span<const std::int16_t> stereo, int threshold);

// The largest absolute sample.
int peakOf(std::span<const std::int16_t> samples);

}  // namespace pellora::test_support
