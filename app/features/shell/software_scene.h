#pragma once
// Keeps the window's controls whole under Qt Quick's software renderer (QT_QUICK_BACKEND=
// software, used where OpenGL does not work: virtual machines without 3D, remote X, old
// graphics).
//
// That renderer draws no shader effects. The Material style draws the shadow of raised
// controls (buttons, switch knobs, menus, popups, dialogs) as a layer effect whose shader
// also draws the control itself, so under it those controls vanish: a switch without its
// knob, a dialog without its body. Its press ripple, a transformed node, is left behind at
// the window's corner. Under the software renderer the window therefore drops every layer
// effect (the control is drawn flat, without its shadow) and hides the ripples, for items
// as they appear. Under any other renderer nothing is changed.
//
// Qt main thread; the fixes live as long as the window.

class QQuickWindow;

namespace pellora {

// True when `window` draws with the software renderer; then its items are kept drawable
// from now on.
bool keepControlsDrawableInSoftware(QQuickWindow* window);

// Chooses the software renderer when OpenGL is drawn by the CPU (llvmpipe and the like, as
// on virtual machines without 3D): drawing through such an OpenGL redraws and rescales the
// whole window for every video frame and cost more than decoding the video, while the
// software renderer copies only what changed. A renderer chosen by the user
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept. Call after the application object exists and
// before the first window; true when the software renderer was chosen.
bool preferSoftwareRendererWithoutGpu();

}  // namespace pellora
