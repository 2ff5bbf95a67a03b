#pragma once
// Holds the remote video's newest decoded frame for whatever draws it (the session screen's
// video item, a test, a benchmark) and says when it changes. Owned by the caller;
// PeerConnection::setVideoRenderer borrows it. Qt thread only.
//
// Frames are RGB32 images that share the decoder's buffer; a copy of the image is cheap and
// keeps that buffer alive for as long as it is held.

#include <QImage>
#include <QObject>
#include <QSize>

#include <cstdint>

namespace pellora::webrtc {

class VideoRenderer : public QObject {
    Q_OBJECT
public:
    explicit VideoRenderer(QObject* parent = nullptr);
    ~VideoRenderer() override;

    // The newest frame; null before the first one and after clear().
    const QImage& currentFrame() const { return frame_; }
    // Size of the last frame shown; empty before the first one.
    QSize videoSize() const { return size_; }
    std::uint64_t framesRendered() const { return frames_; }

    // Called by the adapter on the Qt thread with a decoded frame.
    void presentFrame(const QImage& frame);
    // Forgets the frame (the session ended); the size stays until the next frame.
    void clear();

Q_SIGNALS:
    void videoSizeChanged(QSize size);
    // A new frame is in currentFrame(), or it was cleared.
    void frameRendered();

private:
    QImage frame_;
    QSize size_;
    std::uint64_t frames_ = 0;
};

}  // namespace pellora::webrtc
