#include "features/shell/software_scene.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace pellora {

namespace {

// Marks an item already looked at, so each item is changed once and a frame costs only a
// property read per item.
constexpr char kChecked[] = "_pelloraSoftwareChecked";

// Collects, below `item`, the layers that have an effect and the ripples not yet seen. Nothing
// is changed during the walk: switching a layer off deletes its effect item, a sibling of
// the layered item, which may still be ahead in the walk.
void findUnfixed(QQuickItem* item, QList<QPointer<QObject>>& layers,
                 QList<QPointer<QQuickItem>>& ripples) {
    if (!item->property(kChecked).isValid()) {
        item->setProperty(kChecked, true);
        if (QObject* layer = item->property("layer").value<QObject*>()) {
            if (layer->property("effect").value<QObject*>()) layers.append(layer);
        }
        if (qstrcmp(item->metaObject()->className(), "QQuickMaterialRipple") == 0) {
            ripples.append(item);
        }
    }
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) findUnfixed(child, layers, ripples);
}

void fixItems(QQuickItem* root) {
    QList<QPointer<QObject>> layers;
    QList<QPointer<QQuickItem>> ripples;
    findUnfixed(root, layers, ripples);
    for (const QPointer<QObject>& layer : layers) {
        if (!layer) continue;
        layer->setProperty("effect", QVariant::fromValue<QQmlComponent*>(nullptr));
        layer->setProperty("enabled", false);
    }
    for (const QPointer<QQuickItem>& ripple : ripples) {
        if (ripple) ripple->setVisible(false);
    }
}

// Whether OpenGL here is drawn by the CPU; false when it cannot be asked.
bool openGlIsSoftware() {
    QOpenGLContext context;
    if (!context.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) return false;
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(name ? name : "").toLower();
    context.doneCurrent();
    for (const char* software : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
        if (renderer.contains(software)) return true;
    }
    return false;
}

}  // namespace

bool preferSoftwareRendererWithoutGpu() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return false;
    }
    if (!openGlIsSoftware()) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

bool keepControlsDrawableInSoftware(QQuickWindow* window) {
    if (!window) return false;
    // Both tell what the scene graph will use before it exists: the first a choice made in
    // code, the second QT_QUICK_BACKEND.
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::Software &&
        QQuickWindow::sceneGraphBackend() != QLatin1String("software")) {
        return false;
    }
    // afterAnimating runs on the Qt thread before every frame is synchronised: new items
    // (an opened popup, a new screen) are fixed before they are first drawn.
    QObject::connect(window, &QQuickWindow::afterAnimating, window,
                     [window] { fixItems(window->contentItem()); });
    fixItems(window->contentItem());
    return true;
}

}  // namespace pellora
