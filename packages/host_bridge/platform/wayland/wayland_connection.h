#pragma once
// WaylandConnection: this process's connection to the Wayland compositor, with the globals the
// host uses: the seat, the outputs with their places on the desktop (xdg-output's logical
// rectangles), and the virtual pointer and keyboard managers of wlroots compositors.
//
// The compositor's events are read on the Qt event loop as they arrive, so the output list
// follows outputs that come and go. Requests are sent at once (flush()).
//
// Main thread only. Objects made from the connection's globals must be destroyed before it.

#include <QObject>
#include <QRect>
#include <QSocketNotifier>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace pellora {

class WaylandConnection : public QObject {
    Q_OBJECT
  public:
    struct Output {
        std::uint32_t globalName = 0;  // the registry's name: stable while the output exists
        wl_output* output = nullptr;
        zxdg_output_v1* xdgOutput = nullptr;
        QString name;       // "HEADLESS-1", "DP-1"
        QRect logical;      // on the desktop, in logical pixels (xdg-output; else the mode)
        int modeWidth = 0;  // the current mode, in device pixels
        int modeHeight = 0;
        int refreshMilliHz = 0;
    };

    // Connects to `displayName` ("" = $WAYLAND_DISPLAY) and reads the globals and the outputs
    // (two round trips). Null when no compositor answers.
    static std::unique_ptr<WaylandConnection> open(const QString& displayName = {});
    ~WaylandConnection() override;
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return _display; }
    wl_seat* seat() const { return _seat; }
    zwlr_virtual_pointer_manager_v1* pointerManager() const { return _pointerManager; }
    zwp_virtual_keyboard_manager_v1* keyboardManager() const { return _keyboardManager; }
    const std::vector<std::unique_ptr<Output>>& outputs() const { return _outputs; }
    // The rectangle around every output, in logical pixels; empty without outputs.
    QRect desktopBounds() const;

    // Sends the requests queued so far.
    void flush();
    // Sends the requests and waits until the compositor has handled them.
    bool roundtrip();

    // Registry callbacks (C listeners call these).
    void addGlobal(std::uint32_t name, const char* interface, std::uint32_t version);
    void removeGlobal(std::uint32_t name);

  private:
    explicit WaylandConnection(wl_display* display);
    void readEvents();
    void bindXdgOutput(Output& output);

    wl_display* _display = nullptr;
    wl_registry* _registry = nullptr;
    wl_seat* _seat = nullptr;
    zxdg_output_manager_v1* _xdgOutputManager = nullptr;
    zwlr_virtual_pointer_manager_v1* _pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1* _keyboardManager = nullptr;
    std::vector<std::unique_ptr<Output>> _outputs;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace pellora
