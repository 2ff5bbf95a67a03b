/*
 * Captures a rectangle of an X11 screen on a thread of its own and pushes it as I420 pictures into
 * a GStreamer appsrc. The appsrc callbacks and the public methods only set flags under the state's
 * mutex, and where the thread must react at once they also write a byte to a pipe it polls. The
 * thread gathers damage reports into DirtyRows, grabs those rows into ScreenFrame, converts them
 * into a picture it keeps between frames, and copies that picture into a pooled buffer. The
 * pointer is drawn into the copy alone. create() comes first, then start(), which may be called
 * again with another track; stop() joins the thread.
 */
#include "webrtc/screen_capture.h"

#include <fcntl.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "webrtc/gst_ptr.h"
#include "webrtc/screen_frame_convert.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace pellora::webrtc {

Q_LOGGING_CATEGORY(lcCapture, "pellora.webrtc.capture")

namespace {

using Clock = std::chrono::steady_clock;

// An unchanged screen is still sent this often, so the picture heals after any loss.
constexpr auto kRefresh = std::chrono::milliseconds(1000);

// xcb hands out replies and errors as malloc memory, which has to go back through free() and not
// delete.
template <typename T>
struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// What changed in the captured rectangle: sorted, disjoint bands of rows, each with the span
// of columns that changed in it, all rounded out to whole 2×2 chroma blocks.
class DirtyRows {
  public:
    struct Band {
        int last;   // one past the band's last row
        int left;   // first changed column
        int right;  // one past the last changed column
    };
    DirtyRows(int width, int height) : _width(width), _height(height) {}
    // Merges the new rectangle with every band it overlaps or touches, so one span of columns
    // covers them all. With rows 10 to 20, columns 0 to 10 noted, add(20, 25, 50, 61) rounds to
    // rows 20 to 26, columns 50 to 62, touches the old band at row 20, and leaves one band of rows
    // 10 to 26, columns 0 to 62.
    void add(int first, int last, int left,
             int right) {  // rows [first, last), columns [left, right)
        first = std::max(0, first & ~1);
        last = std::min(_height, last + (last & 1));
        left = std::max(0, left & ~1);
        right = std::min(_width, right + (right & 1));
        if (first >= last || left >= right) return;
        // Only the band just before can reach into the new rows: the bands are disjoint, so any
        // earlier one ends before that one begins.
        auto it = _ranges.lower_bound(first);
        if (it != _ranges.begin() && std::prev(it)->second.last >= first) --it;
        while (it != _ranges.end() && it->first <= last) {
            first = std::min(first, it->first);
            last = std::max(last, it->second.last);
            left = std::min(left, it->second.left);
            right = std::max(right, it->second.right);
            it = _ranges.erase(it);
        }
        _ranges.emplace(first, Band{last, left, right});
    }
    void addAll() { add(0, _height, 0, _width); }
    bool empty() const { return _ranges.empty(); }
    void clear() { _ranges.clear(); }
    const std::map<int, Band>& bands() const { return _ranges; }

  private:
    int _width;
    int _height;
    std::map<int, Band> _ranges;
};

// The persistent screen frame: BGRx rows of the captured rectangle, in memory shared with
// the X server where it allows that.
class ScreenFrame {
  public:
    ScreenFrame(xcb_connection_t* c, int width, int height)
        : _c(c), _width(width), _height(height) {
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
        if (shm && shm->present) {
            _shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            void* address = _shmId >= 0 ? shmat(_shmId, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (address != reinterpret_cast<void*>(-1)) {
                _segment = xcb_generate_id(c);
                // The checked request waits for the server's answer. The memory may be used only
                // once the server has really attached it; otherwise later grabs would write
                // nowhere.
                std::unique_ptr<xcb_generic_error_t, FreeReply<xcb_generic_error_t>> error(
                    xcb_request_check(c, xcb_shm_attach_checked(c, _segment, _shmId, 0)));
                if (!error) {
                    _pixels = static_cast<std::uint8_t*>(address);
                } else {
                    shmdt(address);  // a server on another machine cannot share memory
                    _segment = 0;
                }
            }
            // Marking the segment for removal now, rather than in the destructor, means that a
            // crash leaves no segment behind in the system.
            if (_shmId >= 0) shmctl(_shmId, IPC_RMID, nullptr);  // gone when both detach
        }
        if (!_pixels) {
            // Rows that are never grabbed, such as parts outside the root, stay zero and so show
            // as black.
            _owned.assign(bytes, 0);
            _pixels = _owned.data();
        }
    }
    ~ScreenFrame() {
        // Needs a live connection, so the frame must be destroyed before xcb_disconnect. The flush
        // sends the detach request, which would otherwise sit in the output queue.
        if (_segment) {
            xcb_shm_detach(_c, _segment);
            xcb_flush(_c);
            shmdt(_pixels);
        }
    }
    ScreenFrame(const ScreenFrame&) = delete;
    ScreenFrame& operator=(const ScreenFrame&) = delete;

    const std::uint8_t* pixels() const { return _pixels; }
    int stride() const { return _width * 4; }
    bool shared() const { return _segment != 0; }

    // Reads rows [first, first + rows) of the rectangle at (`x`, `y`) of `root`, whose current
    // size is `rootWidth` × `rootHeight`; parts outside the root, and rows the server did not
    // give (a grab racing a resolution change), keep what they held.
    void grab(xcb_window_t root, int x, int y, int rootWidth, int rootHeight, int first, int rows) {
        // Clips to the root, in coordinates of the rectangle. With y = -10, a root 50 high and
        // rows 0 to 100 asked for, top is 10 and bottom is 60, so root rows 0 to 50 are read.
        const int top = std::max(first, -y);
        const int bottom = std::min(first + rows, rootHeight - y);
        const int left = std::max(0, -x);
        const int right = std::min(_width, rootWidth - x);
        if (top >= bottom || left >= right) return;
        // The server packs rows at the width of the request, so only a request of the full width
        // matches the frame's stride. A narrower one would land skewed and takes the slower path
        // below. Waiting for the reply ensures that the pixels are in place on return.
        if (_segment && left == 0 && right == _width) {
            // Full rows land straight in place: the server writes them with our stride.
            Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                _c,
                xcb_shm_get_image(
                    _c, root, static_cast<int16_t>(x), static_cast<int16_t>(y + top),
                    static_cast<uint16_t>(_width), static_cast<uint16_t>(bottom - top), ~0u,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, _segment, static_cast<uint32_t>(top * stride())),
                nullptr));
            return;
        }
        // Through the connection, one band at a time so that no reply grows too large.
        const int bandRows = std::max(1, (1 << 20) / std::max(1, (right - left) * 4));
        // For a width of 1920 a row has 7680 bytes, so a band holds 136 rows and a height of 1080
        // takes 8 round trips. A missing or short reply ends the loop, and the bands already
        // copied stay.
        for (int row = top; row < bottom; row += bandRows) {
            const int count = std::min(bandRows, bottom - row);
            Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
                _c,
                xcb_get_image(_c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x + left),
                              static_cast<int16_t>(y + row), static_cast<uint16_t>(right - left),
                              static_cast<uint16_t>(count), ~0u),
                nullptr));
            if (!reply) return;
            const std::uint8_t* data = xcb_get_image_data(reply.get());
            const int length = xcb_get_image_data_length(reply.get());
            const int sourceStride = (right - left) * 4;
            if (length < sourceStride * count) return;
            for (int r = 0; r < count; ++r) {
                std::memcpy(_pixels + static_cast<std::size_t>(row + r) * stride() + left * 4,
                            data + static_cast<std::size_t>(r) * sourceStride, sourceStride);
            }
        }
    }

  private:
    xcb_connection_t* _c;
    int _width;
    int _height;
    int _shmId = -1;
    // Non-zero exactly while the server shares the memory. It selects the grab path and tells the
    // destructor whether there is anything to detach.
    uint32_t _segment = 0;
    // Points either at the attached segment or into _owned, so readers need not care which one is
    // in use.
    std::uint8_t* _pixels = nullptr;
    std::vector<std::uint8_t> _owned;
};

// Finds the address of pixel (x, y) in each plane. Both must be even, since the chroma planes have
// half the resolution: (4, 2) is column 4 of row 2 in luma and column 2 of row 1 in chroma.
I420Planes planesOf(std::uint8_t* data, const GstVideoInfo& info, int x, int y) {
    auto plane = [&](int i, int px, int py) {
        return data + GST_VIDEO_INFO_PLANE_OFFSET(&info, i) +
               static_cast<std::ptrdiff_t>(py) * GST_VIDEO_INFO_PLANE_STRIDE(&info, i) + px;
    };
    return {plane(0, x, y),
            plane(1, x / 2, y / 2),
            plane(2, x / 2, y / 2),
            GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
            GST_VIDEO_INFO_PLANE_STRIDE(&info, 1),
            GST_VIDEO_INFO_PLANE_STRIDE(&info, 2)};
}

// Draws the pointer image (premultiplied ARGB) over the picture `out`, which shows `frame`:
// the covered 2×2-aligned block of the screen frame is blended with the pointer and
// converted again into `out`.
void drawPointer(const xcb_xfixes_get_cursor_image_reply_t& cursor, int originX, int originY,
                 const ScreenFrame& frame, int width, int height, const GstVideoInfo& info,
                 std::uint8_t* out) {
    // The reported position is that of the hot spot in root coordinates, so the image's corner
    // lies up and left of it. If left comes to 97 for an image 16 wide, x0 is 96 and x1 is 114:
    // the block covers the image and is rounded out at both ends.
    const int left = cursor.x - cursor.xhot - originX;
    const int top = cursor.y - cursor.yhot - originY;
    const int x0 = std::max(0, left) & ~1;
    const int y0 = std::max(0, top) & ~1;
    // Whole 2×2 blocks, so that no chroma sample is made from half of its pixels.
    const int x1 = std::min(width, (left + cursor.width + 1) & ~1);
    const int y1 = std::min(height, (top + cursor.height + 1) & ~1);
    if (x0 >= x1 || y0 >= y1) return;
    const int w = x1 - x0;
    const int h = y1 - y0;
    // Blending happens in a copy, so the screen frame never contains the pointer and the next
    // picture can show it elsewhere without grabbing the old place again.
    std::vector<std::uint8_t> patch(static_cast<std::size_t>(w) * h * 4);
    for (int r = 0; r < h; ++r) {
        std::memcpy(patch.data() + static_cast<std::size_t>(r) * w * 4,
                    frame.pixels() + static_cast<std::size_t>(y0 + r) * frame.stride() + x0 * 4,
                    static_cast<std::size_t>(w) * 4);
    }
    const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(&cursor);
    for (int r = 0; r < h; ++r) {
        // The patch can be larger than the pointer image because of the rounding, and the image
        // can hang over the picture's edge, so each pixel is mapped back and skipped when it falls
        // outside the image.
        const int cy = y0 + r - top;
        if (cy < 0 || cy >= cursor.height) continue;
        for (int col = 0; col < w; ++col) {
            const int cx = x0 + col - left;
            if (cx < 0 || cx >= cursor.width) continue;
            const uint32_t argb = image[cy * cursor.width + cx];
            const uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            std::uint8_t* p = patch.data() + (static_cast<std::size_t>(r) * w + col) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const uint32_t over = (argb >> (8 * channel)) & 0xff;  // B, G, R
                // The pointer's colour is already multiplied by its alpha, so only the screen's
                // share is scaled. With alpha 128, colour 64 and screen 200 the result is 64 + 200
                // * 127 / 255 = 163. A premultiplied colour is at most its alpha, so the sum stays
                // within 255.
                p[channel] = static_cast<std::uint8_t>(over + p[channel] * (255 - alpha) / 255);
            }
        }
    }
    convertBgrxToI420(patch.data(), w * 4, w, h, planesOf(out, info, x0, y0));
}

}  // namespace

// Shared by the ScreenCapture, the appsrc callbacks and the capture thread, each through its own
// shared_ptr. The mutex covers only the flags and the rate; the frame, picture and dirty rows are
// locals of run() and need no lock.
struct ScreenCapture::State {
    GObjectPtr<GstElement> appsrc;
    std::mutex mutex;
    bool needData = false;    // under mutex: the encoder waits for a picture
    bool frameWanted = true;  // under mutex: send the next picture even if nothing changed
    bool stopping = false;    // under mutex
    int frameRate = 30;       // under mutex
    // The thread polls the read end, [0], together with the display's socket; wake() writes to
    // [1].
    int wakeFds[2] = {-1, -1};
    std::thread thread;
    std::atomic<unsigned long long> frames{0};
    std::atomic<unsigned long long> rowsGrabbed{0};

    void wake() {
        const char byte = 'w';
        // The result can be ignored: the pipe does not block, and if it is full, the bytes in it
        // wake the thread just as well.
        [[maybe_unused]] const auto written = write(wakeFds[1], &byte, 1);
    }
    void run(const DisplayCapture& track);
};

namespace {

void onNeedData(GstAppSrc*, guint, gpointer data) {
    auto& state = **static_cast<std::shared_ptr<ScreenCapture::State>*>(data);
    {
        std::lock_guard lock(state.mutex);
        // The flag is set before the byte is written. The thread empties the pipe before it reads
        // the flags, so a request arriving in between is either seen at once or leaves a byte that
        // ends the next poll.
        state.needData = true;
    }
    state.wake();
}

void onEnoughData(GstAppSrc*, gpointer data) {
    auto& state = **static_cast<std::shared_ptr<ScreenCapture::State>*>(data);
    std::lock_guard lock(state.mutex);
    // No wake here: the thread has nothing to do about it and sees the flag on its next pass.
    state.needData = false;
}

// start() takes the caps from this and run() the plane offsets and buffer size, so both must use
// it with the same track for the pushed buffers to match the announced format.
GstVideoInfo pictureInfo(const DisplayCapture& track) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420,
                              static_cast<guint>(std::max(2, track.source.width)),
                              static_cast<guint>(std::max(2, track.source.height)));
    gst_video_colorimetry_from_string(&info.colorimetry, GST_VIDEO_COLORIMETRY_BT709);
    GST_VIDEO_INFO_FPS_N(&info) = std::max(1, track.frameRate);
    GST_VIDEO_INFO_FPS_D(&info) = 1;
    return info;
}

}  // namespace

std::unique_ptr<ScreenCapture> ScreenCapture::create(const DisplayCapture& track,
                                                     const char* name) {
    GstElement* element = gst_element_factory_make("appsrc", name);
    if (!element) return nullptr;
    std::unique_ptr<ScreenCapture> capture(new ScreenCapture);
    capture->_state = std::make_shared<State>();
    State& state = *capture->_state;
    state.appsrc = adoptRef(GST_ELEMENT(gst_object_ref_sink(element)));  // a bin adds its own
    // Both ends must be non-blocking: the loops that drain the pipe end when read() finds it
    // empty, and a wake must not hold up a GStreamer thread. On failure the descriptors stay -1,
    // which the destructor skips.
    if (pipe2(state.wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    state.frameRate = std::clamp(track.frameRate, 1, 120);
    auto* source = GST_APP_SRC(element);
    gst_app_src_set_stream_type(source, GST_APP_STREAM_TYPE_STREAM);
    // Keeps at most one picture queued and drops the older one for a newer, so a slow encoder adds
    // no delay. The byte limit is turned off below, which leaves this count as the limit.
    gst_app_src_set_max_buffers(source, 1);
    gst_app_src_set_leaky_type(source, GST_APP_LEAKY_TYPE_DOWNSTREAM);
    g_object_set(element, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "block",
                 FALSE, "max-bytes", static_cast<guint64>(0), nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &onNeedData;
    callbacks.enough_data = &onEnoughData;
    // The callbacks get a shared_ptr of their own on the heap, so the state lives as long as they
    // can run; the lambda frees it when they are replaced or the element goes away.
    gst_app_src_set_callbacks(source, &callbacks, new std::shared_ptr<State>(capture->_state),
                              [](gpointer d) { delete static_cast<std::shared_ptr<State>*>(d); });
    return capture;
}

ScreenCapture::~ScreenCapture() {
    // The thread pushes into the appsrc, so it has to end before the element is released. The
    // callbacks go before the pipe is closed, since onNeedData writes to it.
    stop();
    // The callbacks hold the state, which holds the element: dropping them ends that cycle.
    GstAppSrcCallbacks none{};
    gst_app_src_set_callbacks(GST_APP_SRC(_state->appsrc.get()), &none, nullptr, nullptr);
    _state->appsrc.reset();
    for (int& fd : _state->wakeFds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

GstElement* ScreenCapture::element() const {
    return _state->appsrc.get();
}

void ScreenCapture::start(const DisplayCapture& track) {
    stop();
    GstVideoInfo info = pictureInfo(track);
    CapsPtr caps(gst_video_info_to_caps(&info));
    // Set before the thread exists, so that its first buffer already has a format.
    gst_app_src_set_caps(GST_APP_SRC(_state->appsrc.get()), caps.get());
    {
        std::lock_guard lock(_state->mutex);
        _state->stopping = false;
        // needData is left as it is: a request that came while no thread was running is then
        // answered by the new one.
        _state->frameWanted = true;
    }
    // The thread works on copies of the state pointer and the track and never touches the
    // ScreenCapture object.
    _state->thread = std::thread([state = _state, track] {
        pthread_setname_np(pthread_self(), "pelcapture");
        state->run(track);
    });
}

void ScreenCapture::stop() {
    // A thread that ended by itself, for example because the display did not open, is still
    // joinable and is joined here like any other. Without a thread the call does nothing.
    if (!_state->thread.joinable()) return;
    {
        std::lock_guard lock(_state->mutex);
        _state->stopping = true;
    }
    _state->wake();
    _state->thread.join();
    char drained[64];
    // Leftover bytes would only wake the next thread for nothing.
    while (read(_state->wakeFds[0], drained, sizeof drained) > 0) {
    }
}

void ScreenCapture::requestFrame() {
    {
        std::lock_guard lock(_state->mutex);
        // Lifts the need for a change on the screen, but not the other conditions: the picture
        // still waits until appsrc asks for data and the frame interval has passed.
        _state->frameWanted = true;
    }
    _state->wake();
}

void ScreenCapture::setFrameRate(int perSecond) {
    std::lock_guard lock(_state->mutex);
    // The lower bound matters to run(), which divides by the rate. No wake is sent; the thread
    // reads the new rate on its next pass.
    _state->frameRate = std::clamp(perSecond, 1, 120);
}

ScreenCapture::Counters ScreenCapture::counters() const {
    return {_state->frames.load(), _state->rowsGrabbed.load()};
}

void ScreenCapture::State::run(const DisplayCapture& track) {
    int screenNumber = 0;
    // xcb_connect returns an object even when it fails, so the error has to be asked for and the
    // object still has to be disconnected.
    xcb_connection_t* c =
        xcb_connect(track.display.empty() ? nullptr : track.display.c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        qCWarning(lcCapture) << "cannot open the display" << track.display.c_str();
        xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.data;
    const xcb_window_t root = screen->root;
    // The frame and the converter count on four bytes per pixel, which other depths would not
    // give.
    if (screen->root_depth != 24 && screen->root_depth != 32) {
        qCWarning(lcCapture) << "screens of depth" << screen->root_depth << "cannot be captured";
        xcb_disconnect(c);
        return;
    }
    int rootWidth = screen->width_in_pixels;
    int rootHeight = screen->height_in_pixels;
    const int originX = track.source.x;
    const int originY = track.source.y;
    const int width = std::max(2, track.source.width);
    const int height = std::max(2, track.source.height);

    // Damage reports (with the fixes extension to read them as rectangles); without them the
    // whole rectangle counts as changed for every picture.
    Reply<xcb_damage_query_version_reply_t> damageVersion(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    Reply<xcb_xfixes_query_version_reply_t> fixesVersion(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    const auto* damageExtension = xcb_get_extension_data(c, &xcb_damage_id);
    const bool damaged =
        damageVersion && fixesVersion && damageExtension && damageExtension->present;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t region = 0;
    if (damaged) {
        damage = xcb_generate_id(c);
        // At this level the server sends one event when the damage goes from empty to non-empty,
        // then stays quiet until it is subtracted. Each noted event must therefore be followed by
        // a subtract, or the reports stop.
        xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region, 0, nullptr);
    } else {
        qCInfo(lcCapture) << "no damage reports here: every picture grabs the whole screen";
    }
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;  // the root's size
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(c);

    auto frameHolder = std::make_unique<ScreenFrame>(c, width, height);
    ScreenFrame& frame = *frameHolder;
    GstVideoInfo info = pictureInfo(track);
    // Kept from one frame to the next, because only changed bands are converted again. A pooled
    // buffer may hold any older picture, so it always gets the whole of this one.
    std::vector<std::uint8_t> picture(GST_VIDEO_INFO_SIZE(&info));
    GObjectPtr<GstBufferPool> pool(gst_buffer_pool_new());
    {
        GstStructure* config = gst_buffer_pool_get_config(pool.get());
        CapsPtr caps(gst_video_info_to_caps(&info));
        // Starts with two buffers and sets no upper limit (0), so acquiring one does not wait for
        // pictures still held downstream.
        gst_buffer_pool_config_set_params(config, caps.get(), static_cast<guint>(info.size), 2, 0);
        gst_buffer_pool_set_config(pool.get(), config);
        gst_buffer_pool_set_active(pool.get(), TRUE);
    }
    qCInfo(lcCapture) << "capturing" << width << "x" << height << "at" << originX << originY
                      << (frame.shared() ? "through shared memory" : "through the connection")
                      << (damaged ? "where the screen changes" : "");

    DirtyRows dirty(width, height);
    dirty.addAll();
    Clock::time_point lastFrame{};
    int pointerX = -1;
    int pointerY = -1;
    bool pointerMoved = false;
    const int damageEvent = damaged ? damageExtension->first_event + XCB_DAMAGE_NOTIFY : -1;

    for (;;) {
        bool damageNoted = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by other clients, so it is masked off before the
            // types are compared.
            const int type = event->response_type & 0x7f;
            if (type == damageEvent) {
                damageNoted = true;
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (configure->window == root) {
                    rootWidth = configure->width;
                    rootHeight = configure->height;
                    // After a change of size any part of the rectangle may show something else,
                    // and rows that were outside the root may now be inside.
                    dirty.addAll();
                }
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            qCWarning(lcCapture) << "the display's connection was lost";
            break;
        }
        if (damageNoted) {
            // Takes the damage so far (the next drawing is reported again) and notes its rows.
            xcb_damage_subtract(c, damage, XCB_NONE, region);
            Reply<xcb_xfixes_fetch_region_reply_t> parts(
                xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region), nullptr));
            if (parts) {
                const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(parts.get());
                const int count = xcb_xfixes_fetch_region_rectangles_length(parts.get());
                for (int i = 0; i < count; ++i) {
                    const auto& r = rects[i];
                    // Damage comes in root coordinates. With an origin of x = 1920, a rectangle at
                    // 2000 that is 50 wide becomes columns 80 to 130; what lies outside the
                    // captured rectangle is clipped away by add().
                    dirty.add(r.y - originY, r.y + r.height - originY, r.x - originX,
                              r.x + r.width - originX);
                }
            } else {
                // The damage has already been subtracted and will not be reported again, so
                // without its rectangles everything has to count as changed.
                dirty.addAll();
            }
        }
        if (!damaged) dirty.addAll();
        if (track.showCursor) {
            Reply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
            if (pointer && (pointer->root_x != pointerX || pointer->root_y != pointerY)) {
                // The first reading only sets the position; -1 marks that none was known, so it is
                // not taken for a move. The flag stays set until a picture is sent.
                pointerMoved = pointerMoved || pointerX >= 0;
                pointerX = pointer->root_x;
                pointerY = pointer->root_y;
            }
        }

        bool ready = false;
        bool wanted = false;
        int frameRate = 30;
        {
            std::lock_guard lock(mutex);
            if (stopping) break;
            ready = needData;
            wanted = frameWanted;
            frameRate = this->frameRate;
        }
        const auto now = Clock::now();
        // At 30 frames per second this is 33333 microseconds.
        const auto interval = std::chrono::microseconds(1'000'000 / frameRate);
        const bool due = !dirty.empty() || pointerMoved || wanted || now - lastFrame >= kRefresh;
        auto wait = std::chrono::milliseconds(-1);
        // While appsrc wants nothing, the changes keep gathering in the dirty rows and wait stays
        // at -1, so without a cursor to follow the thread sleeps until an event or a wake.
        if (due && ready) {
            if (now >= lastFrame + interval) {
                // Whole rows come from the server (straight into place), but only the
                // columns that changed are converted.
                for (const auto& [first, band] : dirty.bands()) {
                    const int rows = band.last - first;
                    frame.grab(root, originX, originY, rootWidth, rootHeight, first, rows);
                    convertBgrxToI420(frame.pixels() +
                                          static_cast<std::size_t>(first) * frame.stride() +
                                          static_cast<std::size_t>(band.left) * 4,
                                      frame.stride(), band.right - band.left, rows,
                                      planesOf(picture.data(), info, band.left, first));
                    rowsGrabbed.fetch_add(static_cast<unsigned long long>(rows));
                }
                GstBuffer* buffer = nullptr;
                if (gst_buffer_pool_acquire_buffer(pool.get(), &buffer, nullptr) != GST_FLOW_OK) {
                    break;
                }
                GstMapInfo map;
                if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
                    std::memcpy(map.data, picture.data(), std::min(map.size, picture.size()));
                    if (track.showCursor) {
                        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
                            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c),
                                                              nullptr));
                        if (cursor) {
                            drawPointer(*cursor, originX, originY, frame, width, height, info,
                                        map.data);
                        }
                    }
                    gst_buffer_unmap(buffer, &map);
                }
                {
                    std::lock_guard lock(mutex);
                    // Cleared before the push, because appsrc may ask for the next picture as soon
                    // as it has this one; clearing afterwards could wipe out that new request.
                    needData = false;
                    frameWanted = false;
                }
                // The push takes over the buffer, so it is not released here.
                gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), buffer);
                frames.fetch_add(1);
                // Uses the time from the start of the pass, so grabbing and converting count
                // towards the interval and do not lower the rate.
                lastFrame = now;
                dirty.clear();
                pointerMoved = false;
                continue;
            }
            // The cast rounds down, so one millisecond is added; otherwise the thread would wake
            // just too early and spin. With 23333 microseconds left it sleeps 24 ms.
            wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame + interval - now) +
                std::chrono::milliseconds(1);
        } else if (ready) {
            // Nothing is due yet, so it sleeps at most until the regular refresh; a screen event
            // or a wake ends the sleep sooner.
            wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame + kRefresh - now) +
                std::chrono::milliseconds(1);
        }
        if (track.showCursor) {
            const auto poll = std::chrono::duration_cast<std::chrono::milliseconds>(interval);
            // A pointer move marks no rows dirty, so the position is checked once per frame
            // interval at the latest, even when the wait would otherwise have no end.
            wait = wait.count() < 0 ? poll : std::min(wait, poll);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        const int polled = ::poll(fds, 2, static_cast<int>(std::max<long>(-1, wait.count())));
        // An interrupted poll just starts another pass; any other failure ends the capture through
        // the clean-up below.
        if (polled < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (read(wakeFds[0], drained, sizeof drained) > 0) {
            }
        }
    }
    // All exits from the loop come through here. What was created on the server is released while
    // the connection is still open, and the disconnect comes last.
    gst_buffer_pool_set_active(pool.get(), FALSE);
    if (damaged) {
        xcb_damage_destroy(c, damage);
        xcb_xfixes_destroy_region(c, region);
    }
    frameHolder.reset();  // detaches its memory through the connection
    xcb_flush(c);
    xcb_disconnect(c);
}

}  // namespace pellora::webrtc
