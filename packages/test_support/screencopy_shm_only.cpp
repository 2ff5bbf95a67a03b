// Loaded (LD_PRELOAD) into xdg-desktop-portal-wlr by WaylandDesktop, for machines without a
// GPU. Portal-wlr 0.7 starts a screen cast only when the compositor describes a DMA-BUF
// buffer for the frames next to the shared-memory one (its start_screencast() checks the
// portal's own protocol version where it means the screencopy version), and a compositor
// without a render node describes none: the portal logs "unable to receive a valid format
// from wlr_screencopy" and refuses Start. Once started, it offers PipeWire DMA-BUF buffers only
// where it has a GBM device, so without one the cast runs from shared memory, which any
// wlroots renderer can fill.
//
// So where a screencopy frame describes no DMA-BUF buffer, the portal is told of one of the
// same format and size just before the frame's buffer_done; nothing is ever allocated as
// DMA-BUF. Every other event, and everything else of the protocol, is untouched.

#include <dlfcn.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// zwlr_screencopy_frame_v1's events (wlr-screencopy-unstable-v1, version 3), in order.
struct FrameListener {
    void (*buffer)(void*, wl_proxy*, std::uint32_t format, std::uint32_t width,
                   std::uint32_t height, std::uint32_t stride);
    void (*flags)(void*, wl_proxy*, std::uint32_t);
    void (*ready)(void*, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t);
    void (*failed)(void*, wl_proxy*);
    void (*damage)(void*, wl_proxy*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    void (*linuxDmabuf)(void*, wl_proxy*, std::uint32_t format, std::uint32_t width,
                        std::uint32_t height);
    void (*bufferDone)(void*, wl_proxy*);
};

struct Frame {
    const FrameListener* listener = nullptr;
    void* data = nullptr;
    std::uint32_t drmFormat = 0;  // of the shared-memory buffer
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool dmabufDescribed = false;
};

std::mutex framesLock;
std::unordered_map<wl_proxy*, Frame>& frames() {
    static std::unordered_map<wl_proxy*, Frame> all;
    return all;
}

Frame& frameOf(wl_proxy* proxy) {
    std::lock_guard<std::mutex> lock(framesLock);
    return frames().at(proxy);
}

// wl_shm's two oldest formats have numbers of their own; the others are DRM fourccs.
std::uint32_t drmFormatOf(std::uint32_t shmFormat) {
    if (shmFormat == WL_SHM_FORMAT_ARGB8888) return 0x34325241;  // 'AR24'
    if (shmFormat == WL_SHM_FORMAT_XRGB8888) return 0x34325258;  // 'XR24'
    return shmFormat;
}

void onBuffer(void*, wl_proxy* proxy, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
    Frame& frame = frameOf(proxy);
    frame.drmFormat = drmFormatOf(format);
    frame.width = width;
    frame.height = height;
    if (frame.listener->buffer)
        frame.listener->buffer(frame.data, proxy, format, width, height, stride);
}
void onFlags(void*, wl_proxy* proxy, std::uint32_t flags) {
    const Frame& frame = frameOf(proxy);
    if (frame.listener->flags) frame.listener->flags(frame.data, proxy, flags);
}
void onReady(void*, wl_proxy* proxy, std::uint32_t high, std::uint32_t low, std::uint32_t nsec) {
    const Frame& frame = frameOf(proxy);
    if (frame.listener->ready) frame.listener->ready(frame.data, proxy, high, low, nsec);
}
void onFailed(void*, wl_proxy* proxy) {
    const Frame& frame = frameOf(proxy);
    if (frame.listener->failed) frame.listener->failed(frame.data, proxy);
}
void onDamage(void*, wl_proxy* proxy, std::uint32_t x, std::uint32_t y, std::uint32_t width,
              std::uint32_t height) {
    const Frame& frame = frameOf(proxy);
    if (frame.listener->damage) frame.listener->damage(frame.data, proxy, x, y, width, height);
}
void onLinuxDmabuf(void*, wl_proxy* proxy, std::uint32_t format, std::uint32_t width,
                   std::uint32_t height) {
    Frame& frame = frameOf(proxy);
    frame.dmabufDescribed = true;
    if (frame.listener->linuxDmabuf)
        frame.listener->linuxDmabuf(frame.data, proxy, format, width, height);
}
void onBufferDone(void*, wl_proxy* proxy) {
    const Frame& frame = frameOf(proxy);
    if (!frame.dmabufDescribed && frame.width > 0 && frame.listener->linuxDmabuf) {
        frame.listener->linuxDmabuf(frame.data, proxy, frame.drmFormat, frame.width, frame.height);
    }
    if (frame.listener->bufferDone) frame.listener->bufferDone(frame.data, proxy);
}

const FrameListener kListener = {&onBuffer, &onFlags,       &onReady,     &onFailed,
                                 &onDamage, &onLinuxDmabuf, &onBufferDone};

}  // namespace

extern "C" __attribute__((visibility("default"))) int wl_proxy_add_listener(
    wl_proxy* proxy, void (**implementation)(void), void* data) {
    using AddListener = int (*)(wl_proxy*, void (**)(void), void*);
    static const auto next =
        reinterpret_cast<AddListener>(dlsym(RTLD_NEXT, "wl_proxy_add_listener"));
    if (std::strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0 ||
        wl_proxy_get_version(proxy) < 3) {
        return next(proxy, implementation, data);
    }
    {
        // A proxy's address is reused once it is destroyed; its entry is then replaced.
        std::lock_guard<std::mutex> lock(framesLock);
        Frame frame;
        frame.listener = reinterpret_cast<const FrameListener*>(implementation);
        frame.data = data;
        frames()[proxy] = frame;
    }
    // The listener table is only read, whatever its declared type.
    return next(proxy, reinterpret_cast<void (**)(void)>(const_cast<FrameListener*>(&kListener)),
                data);
}
