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
    void setRect(const QRectF& rect, qreal devicePixelRatio) {
        _image->setRect(rect);
        if (!_texture) return;
        const QSize size = _texture->textureSize();
        _image->setSourceRect(QRectF(QPointF(0, 0), size));
        // A frame converted at the size it is shown at is copied as it is; blending
        // neighbours would only blur it.
        const QSizeF shown = rect.size() * devicePixelRatio;
        const bool exact =
            qAbs(shown.width() - size.width()) < 1.0 && qAbs(shown.height() - size.height()) < 1.0;
        _image->setFiltering(exact ? QSGTexture::Nearest : QSGTexture::Linear);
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
        connect(_renderer, &webrtc::VideoRenderer::frameRendered, this,
                &RemoteVideoItem::_takeFrame);
    }
    _takeFrame();
    _tellShownSize();
    Q_EMIT rendererChanged();
}

void RemoteVideoItem::_takeFrame() {
    _frame = _renderer ? _renderer->currentFrame() : QImage();
    _videoSize = _renderer ? _renderer->videoSize() : QSize();
    _frameNew = true;
    update();
}

void RemoteVideoItem::_tellShownSize() {
    if (!_renderer) return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize box = isVisible() ? (size() * ratio).toSize() : QSize();
    _renderer->setShownSize(box);
}

void RemoteVideoItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) _tellShownSize();
}

void RemoteVideoItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged ||
        change == ItemVisibleHasChanged) {
        _tellShownSize();
    }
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
    const QSize video = _videoSize.isValid() ? _videoSize : _frame.size();
    node->setRect(fitted(video, size()), window()->effectiveDevicePixelRatio());
    return node;
}

}  // namespace pellora
