#pragma once
// A screen cast of a Wayland desktop through its desktop portal
// (org.freedesktop.portal.ScreenCast): the portal's session, its PipeWire streams (one per
// monitor) and the PipeWire connection that reads them.
//
// open() runs the portal's steps (CreateSession, SelectSources for monitors with the cursor
// mode, Start, OpenPipeWireRemote); each step's answer is the Response signal of a request
// object. The portal may show its user a dialog before Start answers; on an unattended host
// nobody answers it, so every step has a time limit and fails with a reason instead of
// waiting for ever. The session closes when the last reference to it goes away.
//
// Thread: the Qt main thread only (its D-Bus connection delivers there).

#include <QDBusConnection>
#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/rtc_types.h"

namespace pellora::webrtc {

// One monitor of a screen cast.
struct PortalStream {
    std::uint32_t node = 0;  // the PipeWire node to read
    std::string id;          // the portal's stream id when it gives one, else the node number
    int x = 0;               // the monitor's place on the desktop, when the portal says it
    int y = 0;
    int width = 0;
    int height = 0;
};

struct PortalScreenCastOptions {
    // Draw the pointer into the pictures (the portal's embedded cursor mode) or leave it out.
    bool showCursor = false;
    // The longest wait for one of the portal's answers.
    std::chrono::milliseconds responseTimeout{30'000};
    // Ask the portal to keep the grant until it is revoked (its persist mode 2), answered by a
    // restore token (ScreenCast version 4 on; older portals ignore it).
    bool keepGrant = false;
    // The restore token of an earlier cast: the portal restores that grant (the same monitor,
    // no question to its user) where it still holds it, else it asks as for a new one.
    QString restoreToken;
};

class PortalScreenCast : public QObject {
    Q_OBJECT
  public:
    using Result = RtcResult<std::shared_ptr<PortalScreenCast>>;

    // Starts a screen cast on `bus` (the session bus of the desktop). The future resolves on
    // the main thread with the running cast, or with what failed: no portal, no ScreenCast
    // interface, a step the portal refused or cancelled, or no answer in time.
    static QFuture<Result> open(const PortalScreenCastOptions& options,
                                QDBusConnection bus = QDBusConnection::sessionBus());

    ~PortalScreenCast() override;

    const std::vector<PortalStream>& streams() const { return _streams; }
    // The connection to PipeWire the portal opened for this cast; owned by the cast. Give
    // pipewiresrc a duplicate (it closes what it is given).
    int pipeWireFd() const { return _pipeWireFd; }
    // Whether the pointer is drawn into the pictures.
    bool showsCursor() const { return _showsCursor; }
    // The token that restores this cast's grant later (keepGrant); empty when the portal
    // gave none. Each token is good for one restore: the next cast gets a new one.
    const QString& restoreToken() const { return _restoreToken; }

  private:
    friend struct PortalScreenCastSteps;
    explicit PortalScreenCast(QDBusConnection bus);

    QDBusConnection _bus;
    QString _sessionPath;
    std::vector<PortalStream> _streams;
    int _pipeWireFd = -1;
    bool _showsCursor = false;
    QString _restoreToken;
};

}  // namespace pellora::webrtc
