/*
 * Starts GStreamer once per process, loads plug-ins ahead of need on a pool thread and answers
 * which element factories exist. The factory lookups run ensureGstreamer() first, because the
 * registry they search is filled by gst_init. Walking a bin skips that step, since whoever holds a
 * bin has already initialised the library.
 */
#include "webrtc/gst_runtime.h"

#include <gst/gst.h>

#include <QThreadPool>
#include <cstring>
#include <mutex>

#include "webrtc/gst_ptr.h"

namespace pellora::webrtc {

void ensureGstreamer() {
    static std::once_flag once;
    // Callers that arrive while gst_init is still running block here until it returns, so none
    // looks up a factory too early.
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void warmUpGstreamerInBackground() {
    QThreadPool::globalInstance()->start([] {
        ensureGstreamer();
        for (const char* name :
             {"webrtcbin",    "nicesrc",    "nicesink",   "dtlssrtpenc",  "dtlssrtpdec",
              "sctpenc",      "sctpdec",    "rtpbin",     "appsrc",       "appsink",
              "queue",        "capsfilter", "valve",      "videorate",    "videoscale",
              "videoconvert", "x264enc",    "rtph264pay", "rtph264depay", "h264parse",
              "avdec_h264"}) {
            GObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
            if (!factory) continue;
            // Loading returns a reference of its own, or null on failure, so it is released
            // separately from the factory.
            GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get()));
            if (loaded) gst_object_unref(loaded);
        }
    });
}

bool hasElement(const std::string& factory) {
    ensureGstreamer();
    GObjectPtr<GstElementFactory> found(gst_element_factory_find(factory.c_str()));
    return found != nullptr;
}

std::vector<std::string> missingElements(const std::vector<std::string>& factories) {
    std::vector<std::string> missing;
    for (const auto& name : factories) {
        if (!hasElement(name)) missing.push_back(name);
    }
    return missing;
}

void forEachElementOf(GstElement* bin, const char* factory,
                      const std::function<void(GstElement*)>& visit) {
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                // Borrowed from item, whose reset below drops the reference: a visitor that keeps
                // the element must take its own.
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* made = gst_element_get_factory(element);
                if (made && std::strcmp(GST_OBJECT_NAME(made), factory) == 0) visit(element);
                g_value_reset(&item);
                break;
            }
            // The bin changed during the walk, which starts again from the beginning, so visit may
            // get the same element twice.
            case GST_ITERATOR_RESYNC:
                gst_iterator_resync(it);
                break;
            default:
                more = false;
                break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

}  // namespace pellora::webrtc
