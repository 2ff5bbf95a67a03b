#include "host_bridge/platform/wayland/wayland_platform.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include "host_bridge/platform/wayland/display_configuration_wayland.h"
#include "host_bridge/platform/wayland/input_injector_wayland.h"
#include "host_bridge/platform/wayland/wayland_connection.h"

namespace pellora {

namespace {

class WaylandPermissions : public Permissions {
  public:
    explicit WaylandPermissions(QString portalBus) : _portalBus(std::move(portalBus)) {}
    // The compositor lets any client of the session use its virtual input; screen capture is
    // the portal's grant, asked for (where the portal asks) when a cast starts.
    bool inputAllowed() override { return true; }
    bool requestInput() override { return true; }
    bool screenCaptureAllowed() override { return portalScreenCastAvailable(_portalBus); }
    bool requestScreenCapture() override { return portalScreenCastAvailable(_portalBus); }
    // Without the portal nothing of the screen can be sent, and no permission would help.
    QString unavailableReason() override {
        if (portalScreenCastAvailable(_portalBus)) return {};
        return QStringLiteral(
            "no desktop portal offers a screen cast on the session bus (xdg-desktop-portal "
            "with the desktop's backend, and PipeWire, must be running)");
    }

  private:
    QString _portalBus;
};

// Wayland lets no client hide the desktop's pointer; the screen cast leaves it out of the
// video when asked.
class WaylandCursorControl : public CursorControl {
  public:
    bool hideCursor() override { return false; }
    void showCursor() override {}
};

}  // namespace

bool portalScreenCastAvailable(const QString& address) {
    const QString name = QStringLiteral("pellora-portal-check:") + address;
    QDBusConnection bus = address.isEmpty() ? QDBusConnection::sessionBus()
                                            : QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments(
        {QStringLiteral("org.freedesktop.portal.ScreenCast"), QStringLiteral("version")});
    // The portal starts on demand; its version answers whether it has the interface.
    const QDBusReply<QDBusVariant> version = bus.call(get, QDBus::Block, 5'000);
    return version.isValid() && version.value().variant().toUInt() >= 1;
}

std::optional<PlatformSeams> createWaylandPlatform(const WaylandPlatformOptions& options,
                                                   QString* error) {
    std::shared_ptr<WaylandConnection> connection = WaylandConnection::open(options.displayName);
    if (!connection) {
        if (error) {
            const QString name = options.displayName.isEmpty()
                                     ? qEnvironmentVariable("WAYLAND_DISPLAY")
                                     : options.displayName;
            *error = QStringLiteral("no Wayland compositor answers at \"%1\"").arg(name);
        }
        return std::nullopt;
    }
    std::unique_ptr<WaylandInputInjector> input = WaylandInputInjector::create(connection);
    if (!input) {
        if (error) {
            *error = QStringLiteral(
                "this Wayland desktop offers no virtual pointer and keyboard to remote input");
        }
        return std::nullopt;
    }
    PlatformSeams platform;
    platform.input = std::move(input);
    platform.displays = std::make_unique<WaylandDisplayConfiguration>(connection);
    platform.cursor = std::make_unique<WaylandCursorControl>();
    platform.permissions = std::make_unique<WaylandPermissions>(options.portalBus);
    return platform;
}

}  // namespace pellora
