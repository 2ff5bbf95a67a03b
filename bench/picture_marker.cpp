#include "picture_marker.h"

#include <algorithm>
#include <cmath>

namespace pellora::bench {
namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

std::optional<int> decodeMarker(const std::uint8_t* luma, int count, const MarkerTrack& track,
                                const StripView& view) {
    // The longest bright run; anything else bright on the track is noise of the coding.
    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < count;) {
        if (luma[i] < kMarkerThreshold) {
            ++i;
            continue;
        }
        int end = i;
        while (end < count && luma[end] >= kMarkerThreshold) ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    const double expected = track.length * view.scale;
    if (bestStart < 0 || bestLength < 0.7 * expected || bestLength > 1.3 * expected) {
        return std::nullopt;
    }
    // The run covers client pixels [bestStart, bestStart + bestLength); its middle is the
    // marker's middle whatever the scaling rounded at its edges.
    const double middle = (bestStart + bestLength / 2.0 - view.origin) / view.scale;
    const double start = middle - track.length / 2.0;
    const long position = std::lround(start / track.spacing);
    if (position < 0 || position >= track.positions) return std::nullopt;
    const double offBy = std::abs(start - static_cast<double>(position * track.spacing));
    if (offBy > std::max(3.0, 0.3 * track.spacing)) return std::nullopt;
    return static_cast<int>(position);
}

PictureFigures summarize(const Timeline& timeline, Clock::time_point windowStart,
                         Clock::time_point windowEnd) {
    const auto& painted = timeline.painted;
    std::vector<std::optional<Clock::time_point>> firstSeen(painted.size());
    long lastMatched = -1;
    for (const Sighting& sighting : timeline.sightings) {
        const auto newest = std::upper_bound(painted.begin(), painted.end(), sighting.at);
        const long latest = static_cast<long>(newest - painted.begin()) - 1;
        if (latest < 0) continue;
        const long n = timeline.positions;
        const long step = latest - (((latest - sighting.residue) % n) + n) % n;
        if (step < 0 || step <= lastMatched) continue;
        lastMatched = step;
        firstSeen[static_cast<std::size_t>(step)] = sighting.at;
    }

    PictureFigures figures;
    std::vector<double> latencies;
    int shown = 0;
    for (std::size_t s = 0; s < painted.size(); ++s) {
        const auto& seen = firstSeen[s];
        if (seen && *seen >= windowStart && *seen < windowEnd) ++shown;
        if (painted[s] < windowStart || painted[s] >= windowEnd) continue;
        ++figures.painted;
        if (!seen) continue;
        ++figures.seen;
        latencies.push_back(std::chrono::duration<double, std::milli>(*seen - painted[s]).count());
    }
    const double seconds = std::chrono::duration<double>(windowEnd - windowStart).count();
    figures.shownPerSecond = seconds > 0 ? shown / seconds : 0;
    figures.medianMs = percentile(latencies, 0.5);
    figures.p95Ms = percentile(latencies, 0.95);
    return figures;
}

}  // namespace pellora::bench
