#pragma once
// Captures a rectangle of an X screen as I420 pictures for the video sender's encoder, paying
// only for what changed. Internal to the video sender.
//
// The screen is kept in a persistent frame (shared memory with the X server). A capture thread
// listens for the X server's damage reports and grabs only the damaged rows into that frame,
// converts only those rows into a persistent I420 picture, and hands a copy of it (with the
// pointer drawn in, when asked) to an appsrc. It produces a picture only when the encoder is
// idle: the appsrc's streaming thread runs the encoder and asks for data when it is done, so
// no picture ever waits behind another, and when encoding is slow the frame rate goes down
// instead of the delay going up. A picture also goes out when the encoder wants a key frame,
// once a second on a still screen (so the picture heals after a loss), and when the pointer
// moves while it is drawn in. At most `frameRate` pictures a second.
//
// Without the damage extension the whole rectangle is grabbed for every picture; without
// shared memory the grab goes through the X connection.

#include <gst/gst.h>

#include <memory>
#include <string>

#include "webrtc/capture_source.h"
#include "webrtc/screen_sources.h"

namespace pellora::webrtc {

class ScreenCapture : public CaptureSource {
  public:
    // An appsrc named `name` producing pictures of `track`; null when the element is missing.
    // The source is not added to a pipeline; the caller does that and then calls start().
    static std::unique_ptr<ScreenCapture> create(const DisplayCapture& track, const char* name);
    ~ScreenCapture() override;
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // The appsrc; the capture keeps a reference of its own.
    GstElement* element() const override;

    // Qt thread. Starts capturing `track` (restarting when it was capturing something else).
    // The appsrc's caps follow the rectangle's size.
    void start(const DisplayCapture& track) override;
    // Qt thread. The capture thread ends; the appsrc stays.
    void stop() override;
    // Any thread. The next picture goes out even if nothing changed.
    void requestFrame() override;
    // Any thread. At most `perSecond` pictures a second from now on.
    void setFrameRate(int perSecond) override;

    // Counters for diagnostics and benchmarks.
    struct Counters {
        unsigned long long frames = 0;       // pictures handed to the encoder
        unsigned long long rowsGrabbed = 0;  // screen rows read from the X server
    };
    Counters counters() const;

    struct State;  // shared with the capture thread and the appsrc's callbacks

  private:
    ScreenCapture() = default;
    std::shared_ptr<State> _state;
};

}  // namespace pellora::webrtc
