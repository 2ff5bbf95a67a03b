#pragma once
// Reads a stream of a desktop portal's screen cast for the video sender's encoder: GStreamer's
// pipewiresrc on the cast's PipeWire connection and the stream's node. Internal to the video
// sender.
//
// The compositor sends a picture when the screen changes (at most at the cast's own rate); on
// a still screen the last picture goes out again once a second, so the picture heals after a
// loss, and a key-frame request is answered by that repeat at the latest. The sender's rate
// element holds the frame-rate limit.

#include <atomic>
#include <memory>

#include "webrtc/capture_source.h"
#include "webrtc/gst_ptr.h"

namespace pellora::webrtc {

class PipeWireCapture : public CaptureSource {
  public:
    // A pipewiresrc named `name`; null when the element is missing.
    static std::unique_ptr<PipeWireCapture> create(const char* name);
    ~PipeWireCapture() override;

    GstElement* element() const override { return _source.get(); }
    // Reads `track`'s stream, on a duplicate of its cast's PipeWire connection. Starting the
    // stream that is already being read changes nothing: one connection serves one reader.
    void start(const DisplayCapture& track) override;
    void stop() override;
    void requestFrame() override {}
    void setFrameRate(int perSecond) override { _frameRate->store(perSecond); }

  private:
    PipeWireCapture(GObjectPtr<GstElement> source, std::atomic<int>* frameRate)
        : _source(std::move(source)), _frameRate(frameRate) {}

    GObjectPtr<GstElement> _source;
    // The limit the pictures' durations follow; owned by the element's probe, which lives
    // as long as the element.
    std::atomic<int>* _frameRate;
    // The cast being read, kept open while it is.
    std::shared_ptr<PortalScreenCast> _cast;
    std::uint32_t _node = 0;
};

}  // namespace pellora::webrtc
