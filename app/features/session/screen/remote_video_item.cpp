#include "features/session/screen/remote_video_item.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <memory>

#include "webrtc/video_renderer.h"

namespace pellora {

namespace {

// The image node with the texture it shows. QSGImageNode's own texture ownership differs
// between Qt versions and backends (some never delete a replaced texture), so the texture is
// owned here and replaced only after the node has let go of it.
class FrameNode : public QSGNode {
  public:
    explicit FrameNode(QSGImageNode* image) : _image(image) {
        _image->setFiltering(QSGTexture::Linear);
        appendChildNode(_image);  // the node tree owns and deletes it
    }
    void setFrame(std::unique_ptr<QSGTexture> texture) {
        _image->setTexture(texture.get());
        _texture = std::move(texture);
    }
    void setRect(const QRectF& rect) {
        _image->setRect(rect);
        if (_texture) _image->setSourceRect(QRectF(QPointF(0, 0), _texture->textureSize()));
    }

  private:
    QSGImageNode* _image;
    std::unique_ptr<QSGTexture> _texture;
};

QRectF fitted(const QSizeF& content, const QSizeF& box) {
    if (content.isEmpty() || box.isEmpty()) return {};
    const QSizeF size = content.scaled(box, Qt::KeepAspectRatio);
    return QRectF(QPointF((box.width() - size.width()) / 2, (box.height() - size.height()) / 2),
                  size);
}

}  // namespace

RemoteVideoItem::RemoteVideoItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

QObject* RemoteVideoItem::renderer() const {
    return _renderer.data();
}

void RemoteVideoItem::setRenderer(QObject* renderer) {
    auto* videoRenderer = qobject_cast<webrtc::VideoRenderer*>(renderer);
    if (videoRenderer == _renderer) return;
    if (_renderer) disconnect(_renderer, nullptr, this, nullptr);
    _renderer = videoRenderer;
    if (_renderer) {
        connect(_renderer, &webrtc::VideoRenderer::frameRendered, this, &RemoteVideoItem::_takeFrame);
    }
    _takeFrame();
    Q_EMIT rendererChanged();
}

void RemoteVideoItem::_takeFrame() {
    _frame = _renderer ? _renderer->currentFrame() : QImage();
    _frameNew = true;
    update();
}

QSGNode* RemoteVideoItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<FrameNode*>(old);
    if (_frame.isNull() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new FrameNode(window()->createImageNode());
        _frameNew = true;  // a fresh node has no texture yet
    }
    if (_frameNew) {
        _frameNew = false;
        node->setFrame(std::unique_ptr<QSGTexture>(window()->createTextureFromImage(_frame)));
    }
    node->setRect(fitted(_frame.size(), size()));
    return node;
}

}  // namespace pellora
