#pragma once
// Holds the remote video's newest decoded frame for whatever draws it (the session screen's
// video item, a test, a benchmark) and says when it changes. Owned by the caller;
// PeerConnection::setVideoRenderer borrows it. Qt thread only.
//
// Frames are RGB32 images that share the decoder's buffer; a copy of the image is cheap and
// keeps that buffer alive for as long as it is held. What draws them says how large it shows
// them (setShownSize), and pictures are converted at no more than that size, so a frame may be
// smaller than the video.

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
    const QImage& currentFrame() const { return _frame; }
    // Size of the remote video (as decoded; the frames may be smaller); empty before the
    // first frame.
    QSize videoSize() const { return _size; }
    // Device pixels of the box the video is fitted into; empty: as large as decoded.
    QSize shownSize() const { return _shown; }
    void setShownSize(QSize devicePixels);
    std::uint64_t framesRendered() const { return _frames; }

    // Called by the adapter on the Qt thread with a decoded frame of a `videoSize` video.
    void presentFrame(const QImage& frame, QSize videoSize);
    // Forgets the frame (the session ended); the size stays until the next frame.
    void clear();

  Q_SIGNALS:
    void videoSizeChanged(QSize size);
    // A new frame is in currentFrame(), or it was cleared.
    void frameRendered();
    void shownSizeChanged(QSize devicePixels);

  private:
    QImage _frame;
    QSize _size;
    QSize _shown;
    std::uint64_t _frames = 0;
};

}  // namespace pellora::webrtc
