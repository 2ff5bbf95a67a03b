/*
 * Stores the newest frame and two sizes, signalling a size only when it changes but a frame at
 * every presentation.
 */
#include "webrtc/video_renderer.h"

namespace pellora::webrtc {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() = default;

void VideoRenderer::presentFrame(const QImage& frame, QSize videoSize) {
    ++_frames;
    _frame = frame;
    // A default QSize is invalid and selects the frame's own size.
    const QSize size = videoSize.isValid() ? videoSize : frame.size();
    if (size != _size) {
        _size = size;
        Q_EMIT videoSizeChanged(size);
    }
    Q_EMIT frameRendered();
}

void VideoRenderer::setShownSize(QSize devicePixels) {
    if (devicePixels == _shown) return;
    _shown = devicePixels;
    Q_EMIT shownSizeChanged(devicePixels);
}

void VideoRenderer::clear() {
    // Clearing twice signals once.
    if (_frame.isNull()) return;
    _frame = QImage();
    Q_EMIT frameRendered();
}

}  // namespace pellora::webrtc
