#pragma once
// RemoteVideoItem ("RemoteVideo" in QML): draws the remote desk's picture, the newest frame
// of a VideoRenderer, fitted into the item with its aspect ratio kept.
//
// Frames are drawn as an image node with a texture made from the frame, which every Qt Quick
// scene graph backend can draw, the software one included; a new texture is made only when
// a new frame arrived, so a repaint for any other reason costs no upload. The item tells the
// renderer how large it is, so that frames arrive at the size they are shown at and are
// drawn pixel for pixel instead of being scaled on every paint.
//
// Thread and lifetime: properties are set on the Qt main thread; updatePaintNode runs on the
// render thread while the main thread waits. The renderer is borrowed (QPointer): it may go
// first, the item then draws nothing.

#include <QImage>
#include <QPointer>
#include <QQuickItem>

namespace pellora::webrtc {
class VideoRenderer;
}

namespace pellora {

class RemoteVideoItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject* renderer READ renderer WRITE setRenderer NOTIFY rendererChanged)

  public:
    explicit RemoteVideoItem(QQuickItem* parent = nullptr);

    QObject* renderer() const;
    void setRenderer(QObject* renderer);

  Q_SIGNALS:
    void rendererChanged();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

  private:
    void _takeFrame();
    void _tellShownSize();

    QPointer<webrtc::VideoRenderer> _renderer;
    QImage _frame;           // what the next paint shows
    QSize _videoSize;        // of the remote video, which _frame may show smaller
    bool _frameNew = false;  // _frame has not been made into a texture yet
};

}  // namespace pellora
