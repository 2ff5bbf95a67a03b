#include "webrtc/video_renderer.h"

namespace pellora::webrtc {

VideoRenderer::VideoRenderer(QObject* parent) : QObject(parent) {}

VideoRenderer::~VideoRenderer() = default;

void VideoRenderer::setVideoSink(QVideoSink* sink) {
    sink_ = sink;
}

void VideoRenderer::presentFrame(const QVideoFrame& frame) {
    ++frames_;
    if (sink_) sink_->setVideoFrame(frame);
    const QSize size = frame.size();
    if (size != size_) {
        size_ = size;
        Q_EMIT videoSizeChanged(size);
    }
    Q_EMIT frameRendered();
}

}  // namespace pellora::webrtc
