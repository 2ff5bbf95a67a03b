#include "webrtc/gst_runtime.h"

#include <gst/gst.h>

#include <mutex>

#include "webrtc/gst_ptr.h"

namespace pellora::webrtc {

void ensureGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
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

}  // namespace pellora::webrtc
