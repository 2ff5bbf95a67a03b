#pragma once
// Owning smart pointers for the GLib/GStreamer handles the adapter holds. Internal header:
// only the adapter's .cpp files include it.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace pellora::webrtc {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
struct GstCapsUnref {
    void operator()(GstCaps* p) const {
        if (p) gst_caps_unref(p);
    }
};
struct GstStructureFree {
    void operator()(GstStructure* p) const {
        if (p) gst_structure_free(p);
    }
};
struct GstPromiseUnref {
    void operator()(GstPromise* p) const {
        if (p) gst_promise_unref(p);
    }
};
struct GstSdpMessageFree {
    void operator()(GstSDPMessage* p) const {
        if (p) gst_sdp_message_free(p);
    }
};
struct GstSessionDescriptionFree {
    void operator()(GstWebRTCSessionDescription* p) const {
        if (p) gst_webrtc_session_description_free(p);
    }
};
struct GErrorFree {
    void operator()(GError* p) const {
        if (p) g_error_free(p);
    }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

// Any GObject (elements, pads, data channels, transceivers, the ICE agent).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using StructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using PromisePtr = std::unique_ptr<GstPromise, GstPromiseUnref>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, GstSdpMessageFree>;
using SessionDescriptionPtr =
    std::unique_ptr<GstWebRTCSessionDescription, GstSessionDescriptionFree>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Takes over a reference the caller already owns.
template <typename T>
GObjectPtr<T> adoptRef(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference to a borrowed object.
template <typename T>
GObjectPtr<T> retainRef(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

}  // namespace pellora::webrtc
