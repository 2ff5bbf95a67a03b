#include "webrtc/video_renderer.h"

namespace pellora::webrtc {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() = default;

void VideoRenderer::presentFrame(const QImage& frame) {
    ++frames_;
    frame_ = frame;
    const QSize size = frame.size();
    if (size != size_) {
        size_ = size;
        Q_EMIT videoSizeChanged(size);
    }
    Q_EMIT frameRendered();
}

void VideoRenderer::clear() {
    if (frame_.isNull()) return;
    frame_ = QImage();
    Q_EMIT frameRendered();
}

}  // namespace pellora::webrtc
