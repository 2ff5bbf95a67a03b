#pragma once
// How the picture benchmark reads which animation step a client's screen shows. Each scene
// paints a bright marker on a dark track; its position along the track encodes the step
// modulo the number of positions. The client may scale the host's screen, so a strip of the
// client's screen is read through a StripView that maps it back to host pixels.
//
// Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellora::bench {

using Clock = std::chrono::steady_clock;

// The marker's travel along one axis of the host's screen, in host pixels: step s puts a
// `length` long marker at (s mod `positions`) * `spacing`.
struct MarkerTrack {
    int length = 0;
    int spacing = 0;
    int positions = 0;
};

// Where host pixel 0 of the track falls in a strip read from the client's screen, and how
// many client pixels one host pixel takes there.
struct StripView {
    double origin = 0;
    double scale = 1;
};

// Luma below this counts as track, above as marker (the scenes paint near-black tracks and
// near-white markers, far from it on either side even after lossy coding).
constexpr int kMarkerThreshold = 128;

// The step modulo `track.positions` shown by `luma` (one value per client pixel of the strip),
// or nothing when the strip shows no whole marker where a step would put it: a picture half
// drawn, one that is still the calibration colour, or a marker smeared beyond recognition.
std::optional<int> decodeMarker(const std::uint8_t* luma, int count, const MarkerTrack& track,
                                const StripView& view);

// A change of the decoded step seen on the client's screen.
struct Sighting {
    int residue = 0;
    Clock::time_point at;
};

// What a run showed: `painted[s]` is when step s was on the host's screen; `sightings` are in
// time order. Only the steps painted in [windowStart, windowEnd) count.
struct Timeline {
    std::vector<Clock::time_point> painted;
    std::vector<Sighting> sightings;
    int positions = 0;
};

struct PictureFigures {
    double shownPerSecond = 0;  // distinct steps first seen in the window, per second
    double medianMs = 0;        // first seen minus painted, over the steps seen
    double p95Ms = 0;
    int painted = 0;  // steps painted in the window
    int seen = 0;     // of those, how many the client's screen showed
};

// Matches each sighting to the newest step with its residue painted before it was seen;
// a step counts once, the first time, and only when it is newer than the last one matched
// (a screen does not go back to an older picture, so an older residue is a misreading).
PictureFigures summarize(const Timeline& timeline, Clock::time_point windowStart,
                         Clock::time_point windowEnd);

}  // namespace pellora::bench
