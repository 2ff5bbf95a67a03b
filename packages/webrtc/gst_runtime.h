#pragma once
// GStreamer start-up for the adapter: initialises the library once per process and tells
// which required plug-in elements are missing. Safe to call from any thread.

#include <functional>
#include <string>
#include <vector>

// As GStreamer declares it: this header is also read where GStreamer's are not.
typedef struct _GstElement GstElement;

namespace pellora::webrtc {

// Initialises GStreamer on first use; later calls do nothing.
void ensureGstreamer();

// Initialises GStreamer and loads the plug-ins a session uses on a worker thread, so that the
// first session does not wait for them: on a first launch GStreamer scans every installed
// plug-in (seconds), and loading the media libraries takes a noticeable time on every launch.
// Returns at once; a session that starts earlier waits for the initialisation in
// ensureGstreamer().
void warmUpGstreamerInBackground();

// Names of the given element factories that are not installed (empty when all are).
std::vector<std::string> missingElements(const std::vector<std::string>& factories);

// True when the element factory is installed.
bool hasElement(const std::string& factory);

// Calls `visit` for every element made by `factory` inside `bin`, at any depth.
void forEachElementOf(GstElement* bin, const char* factory,
                      const std::function<void(GstElement*)>& visit);

}  // namespace pellora::webrtc
