/*
 * Tracks the compositor's globals through C callbacks that libwayland runs while events are
 * dispatched. Registry events lead to addGlobal() and removeGlobal(), which bind and drop proxies,
 * while output events write straight into the matching Output through the pointer given as
 * listener data. Dispatching happens in two places: blocking in roundtrip(), which open() uses to
 * fill the initial state, and afterwards in readEvents(), driven by the socket notifier. The
 * Output objects are the shared state, so each one must keep its address until its proxies are
 * destroyed.
 */
#include "host_bridge/platform/wayland/wayland_connection.h"

#include <wayland-client.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace pellora {

namespace {

using Output = WaylandConnection::Output;

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    static_cast<WaylandConnection*>(data)->addGlobal(name, interface, version);
}
void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
    static_cast<WaylandConnection*>(data)->removeGlobal(name);
}
const wl_registry_listener kRegistryListener = {&onGlobal, &onGlobalRemove};

void onOutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                      const char*, int32_t) {}
void onOutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height,
                  int32_t refresh) {
    // A compositor may announce several modes for an output; only the one flagged as current is
    // kept.
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    auto* output = static_cast<Output*>(data);
    output->modeWidth = width;
    output->modeHeight = height;
    output->refreshMilliHz = refresh;
    // Until xdg-output says otherwise the output is as large as its mode.
    if (output->logical.isEmpty()) output->logical.setSize({width, height});
}
void onOutputDone(void*, wl_output*) {}
void onOutputScale(void*, wl_output*, int32_t) {}
void onOutputName(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = QString::fromUtf8(name);
}
void onOutputDescription(void*, wl_output*, const char*) {}
// Entries are matched to events by position. Ignored events still need an empty handler, because
// libwayland aborts on an event whose entry is null.
const wl_output_listener kOutputListener = {&onOutputGeometry, &onOutputMode, &onOutputDone,
                                            &onOutputScale,    &onOutputName, &onOutputDescription};

// Position and size arrive as separate events, and each setter leaves the other's part alone:
// position 1920,0 and then size 1280x720 gives a rectangle from 1920,0 that is 1280 wide.
void onXdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    static_cast<Output*>(data)->logical.moveTopLeft({x, y});
}
void onXdgSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    static_cast<Output*>(data)->logical.setSize({width, height});
}
void onXdgDone(void*, zxdg_output_v1*) {}
void onXdgName(void* data, zxdg_output_v1*, const char* name) {
    auto* output = static_cast<Output*>(data);
    // Fills the name only when wl_output has not given one, as with an output bound below version
    // 4, which has no name event.
    if (output->name.isEmpty()) output->name = QString::fromUtf8(name);
}
void onXdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {&onXdgPosition, &onXdgSize, &onXdgDone,
                                                    &onXdgName, &onXdgDescription};

// Binding above the offered version is a protocol error, and binding above the wanted one could
// bring events the listener tables have no entry for. With 4 wanted, an offer of 3 binds 3 and an
// offer of 6 binds 4.
template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered,
        uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QString& displayName) {
    const QByteArray name = displayName.toUtf8();
    wl_display* display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!display) return nullptr;
    // From here the connection owns the display, so a failed round trip below also disconnects it.
    // The first round trip delivers the globals, whose handlers queue the binds; the second waits
    // for the events those binds cause.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    // The globals, then the outputs' own events.
    if (!connection->roundtrip() || !connection->roundtrip()) return nullptr;
    connection->_notifier =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(display), QSocketNotifier::Read);
    QObject::connect(connection->_notifier.get(), &QSocketNotifier::activated, connection.get(),
                     &WaylandConnection::readEvents);
    return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : _display(display) {
    _registry = wl_display_get_registry(_display);
    wl_registry_add_listener(_registry, &kRegistryListener, this);
}

WaylandConnection::~WaylandConnection() {
    // The notifier watches the display's file descriptor, so it goes before the disconnect closes
    // it. All proxies must likewise be destroyed while the display still exists.
    _notifier.reset();
    for (const auto& output : _outputs) {
        if (output->xdgOutput) zxdg_output_v1_destroy(output->xdgOutput);
        wl_output_destroy(output->output);
    }
    if (_pointerManager) zwlr_virtual_pointer_manager_v1_destroy(_pointerManager);
    if (_keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(_keyboardManager);
    if (_xdgOutputManager) zxdg_output_manager_v1_destroy(_xdgOutputManager);
    if (_seat) wl_seat_destroy(_seat);
    wl_registry_destroy(_registry);
    wl_display_disconnect(_display);
}

void WaylandConnection::addGlobal(std::uint32_t name, const char* interface,
                                  std::uint32_t version) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !_seat) {
        _seat = bind<wl_seat>(_registry, name, &wl_seat_interface, version, 1);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->globalName = name;
        output->output = bind<wl_output>(_registry, name, &wl_output_interface, version, 4);
        // The listener keeps a raw pointer to the Output. Moving the unique_ptr into the vector,
        // or the vector growing later, does not move the object itself.
        wl_output_add_listener(output->output, &kOutputListener, output.get());
        if (_xdgOutputManager) bindXdgOutput(*output);
        _outputs.push_back(std::move(output));
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        _xdgOutputManager = bind<zxdg_output_manager_v1>(
            _registry, name, &zxdg_output_manager_v1_interface, version, 3);
        // Globals come in no fixed order: outputs announced before the manager are caught up here,
        // later ones get their xdg output in the branch above.
        for (const auto& output : _outputs) bindXdgOutput(*output);
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        _pointerManager = bind<zwlr_virtual_pointer_manager_v1>(
            _registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 2);
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        _keyboardManager = bind<zwp_virtual_keyboard_manager_v1>(
            _registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
    }
}

void WaylandConnection::bindXdgOutput(Output& output) {
    if (output.xdgOutput) return;
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(_xdgOutputManager, output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &kXdgOutputListener, &output);
}

// Names other than those of known outputs are ignored. The proxies are destroyed before the erase
// frees the Output their listeners write to.
void WaylandConnection::removeGlobal(std::uint32_t name) {
    auto it = std::find_if(_outputs.begin(), _outputs.end(),
                           [name](const auto& output) { return output->globalName == name; });
    if (it == _outputs.end()) return;
    if ((*it)->xdgOutput) zxdg_output_v1_destroy((*it)->xdgOutput);
    wl_output_destroy((*it)->output);
    _outputs.erase(it);
}

QRect WaylandConnection::desktopBounds() const {
    QRect bounds;
    // An output still without a size adds nothing to the union. 1920x1080 at 0,0 and 1280x720 at
    // 1920,0 give 3200x1080 at 0,0.
    for (const auto& output : _outputs) bounds = bounds.united(output->logical);
    return bounds;
}

void WaylandConnection::flush() {
    wl_display_flush(_display);
}

// Listeners run during the wait, so the output list may have changed on return; don't hold
// references into it across this call.
bool WaylandConnection::roundtrip() {
    return wl_display_roundtrip(_display) >= 0;
}

void WaylandConnection::readEvents() {
    // Reads what the notifier saw without blocking, then runs the listeners.
    if (wl_display_prepare_read(_display) == 0) {
        wl_display_read_events(_display);
    }
    // Also runs when the prepare above fails, which means events are already queued and must be
    // dispatched before reading more. A read error shows up here as a negative result; a closed
    // socket stays readable, so an enabled notifier would keep firing.
    if (wl_display_dispatch_pending(_display) < 0) {
        // The compositor went away: nothing more will arrive.
        _notifier->setEnabled(false);
    }
    // Listeners may have queued requests, such as the binds for a newly added output; they are
    // sent now rather than at the next flush.
    wl_display_flush(_display);
}

}  // namespace pellora
