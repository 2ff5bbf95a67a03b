#pragma once
// A host's screen capture sent over a LoopbackPair to a renderer in the same process, for the
// video benchmarks: the session connected, and the host's encoder held to a quality preset's
// bit-rate range, frame rate and scale-down.

#include <QByteArray>
#include <cstdio>
#include <string>

#include "protocol/quality_preset.h"
#include "webrtc/peer_connection.h"
#include "webrtc/test_support/loopback_pair.h"
#include "webrtc/test_support/test_environment.h"

namespace pellora::bench {

// The start of such a benchmark's main, before its QGuiApplication: a network namespace of its
// own where it may have one (libnice ignores loopback addresses; a note says why not), and Qt's
// offscreen platform.
inline void prepareLoopbackProcess() {
    const auto network = webrtc::testing::isolateNetwork();
    if (!network.isolated) std::fprintf(stderr, "note: %s\n", network.reason.c_str());
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
}

// Creates `pair` with `capture` on the host, shows the client's video on `renderer`, and
// negotiates and connects; false with `error` set when a step fails.
inline bool connectVideoLoopback(webrtc::testing::LoopbackPair& pair,
                                 const webrtc::DisplayCapture& capture,
                                 webrtc::VideoRenderer& renderer, std::string* error) {
    if (!pair.create(capture, error)) return false;
    pair.client().setVideoRenderer(&renderer);
    if (!pair.negotiate(false, error)) return false;
    if (!pair.waitConnected(20000)) {
        *error = "not connected";
        return false;
    }
    return true;
}

// One encoding with the preset's limits, for the host's video sender.
inline webrtc::RtpSendParameters presetSendParameters(const QualityPresetInfo& info) {
    webrtc::RtpSendParameters parameters;
    webrtc::RtpEncodingParameters encoding;
    encoding.maxBitrate = info.maxKbps * 1000;
    encoding.minBitrate = info.minKbps * 1000;
    encoding.maxFramerate = info.frameRate;
    encoding.scaleResolutionDownBy = info.scaleResolutionDownBy;
    parameters.encodings.push_back(encoding);
    return parameters;
}

}  // namespace pellora::bench
