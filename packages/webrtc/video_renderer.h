#pragma once
// Shows the remote video: decoded frames are handed to a QVideoSink (a VideoOutput's sink in
// QML). Owned by the caller; PeerConnection::setVideoRenderer borrows it. Qt thread only.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>

#include <cstdint>

namespace pellora::webrtc {

class VideoRenderer : public QObject {
    Q_OBJECT
public:
    explicit VideoRenderer(QObject* parent = nullptr);
    ~VideoRenderer() override;

    // Borrowed; may be null. Frames go to the newest sink set.
    void setVideoSink(QVideoSink* sink);
    QVideoSink* videoSink() const { return sink_; }

    // Size of the last frame shown; empty before the first one.
    QSize videoSize() const { return size_; }
    std::uint64_t framesRendered() const { return frames_; }

    // Called by the adapter on the Qt thread with a decoded frame.
    void presentFrame(const QVideoFrame& frame);

Q_SIGNALS:
    void videoSizeChanged(QSize size);
    void frameRendered();

private:
    QPointer<QVideoSink> sink_;
    QSize size_;
    std::uint64_t frames_ = 0;
};

}  // namespace pellora::webrtc
