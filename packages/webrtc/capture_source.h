#pragma once
// CaptureSource: the element at the head of the video sender's chain that produces pictures
// of one DisplayCapture: an X screen's rectangle (ScreenCapture) or a stream of a desktop
// portal's screen cast (PipeWireCapture). Internal to the video sender.
//
// The source's element is not added to a pipeline by the source; the sender does that, links
// it and then calls start(). Qt thread, except where a method says otherwise.

#include <gst/gst.h>

#include <memory>

#include "webrtc/screen_sources.h"

namespace pellora::webrtc {

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;

    // The source element; the source keeps a reference of its own.
    virtual GstElement* element() const = 0;
    // Starts capturing `track` (restarting when it was capturing something else). The
    // element's caps follow the picture's size.
    virtual void start(const DisplayCapture& track) = 0;
    // Stops producing pictures; the element stays.
    virtual void stop() = 0;
    // Any thread. The next picture goes out soon even if nothing changed.
    virtual void requestFrame() = 0;
    // Any thread. At most `perSecond` pictures a second from now on (the sender's rate
    // element drops what is above it in any case).
    virtual void setFrameRate(int perSecond) = 0;
};

// The source for `track`'s kind, its element named `name`; null when an element is missing.
std::unique_ptr<CaptureSource> createCaptureSource(const DisplayCapture& track, const char* name);

}  // namespace pellora::webrtc
