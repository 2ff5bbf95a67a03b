#include "webrtc/video_renderer.h"

namespace pellora::webrtc {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() = default;

void VideoRenderer::presentFrame(const QImage& frame, QSize videoSize) {
    ++frames_;
    frame_ = frame;
    const QSize size = videoSize.isValid() ? videoSize : frame.size();
    if (size != size_) {
        size_ = size;
        Q_EMIT videoSizeChanged(size);
    }
    Q_EMIT frameRendered();
}

void VideoRenderer::setShownSize(QSize devicePixels) {
    if (devicePixels == shown_) return;
    shown_ = devicePixels;
    Q_EMIT shownSizeChanged(devicePixels);
}

void VideoRenderer::clear() {
    if (frame_.isNull()) return;
    frame_ = QImage();
    Q_EMIT frameRendered();
}

}  // namespace pellora::webrtc
