#pragma once
// The four long-lived objects of a run and the start-up that makes them, in this order:
// load the settings; listen to the tray's state changes; let the system's login item win
// over the stored setting; configure background mode with the tray tooltip; create the
// signaling service, the file transfer service and the session manager (each receiving the
// earlier ones; the session manager gets the application's clipboard); start connecting to the
// signaling server.
//
// Thread and lifetime: the Qt main thread only. The objects live as long as the AppServices
// that holds them (in the program, until the process ends); they are destroyed in reverse
// order of creation.

#include <QCoroTask>
#include <QUrl>
#include <memory>
#include <optional>

#include "core/secret_backend.h"
#include "core/settings_location.h"
#include "services/web_rtc_session_manager.h"

namespace pellora {

class AppSettings;
class FileTransferService;
class SignalingService;
// The system clipboard's plain text (QClipboard's Clipboard mode) for the session manager:
// what "cb" sends, and where a "cb" received as host goes. Without a QGuiApplication it reads
// as empty and drops writes.
SessionClipboard guiSessionClipboard();

struct StartupOptions {
    // Where the settings and secrets live.
    SettingsLocation location;
    // A signaling server for this run only; the stored URL is left as it is.
    std::optional<QUrl> signalingUrl;
    // The keychain backend (the real keychain when empty).
    SecretBackendFactory secretBackend;
    // The session manager's time constants (whole-program tests shorten some).
    SessionTiming sessionTiming;
};

class AppServices {
  public:
    AppServices();
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    AppSettings& settings() { return *_settings; }
    SignalingService& signaling() { return *_signaling; }
    FileTransferService& fileTransfer() { return *_fileTransfer; }
    WebRtcSessionManager& sessionManager() { return *_sessionManager; }
    // The signaling server of this run when StartupOptions named one.
    const std::optional<QUrl>& signalingOverride() const { return _signalingOverride; }

    // Runs the start-up described above. The host bridge answers (or its defaults hold)
    // before the services are created. Never fails because of a store or the host bridge.
    static QCoro::Task<std::unique_ptr<AppServices>> start(StartupOptions options);

  private:
    std::unique_ptr<AppSettings> _settings;
    std::unique_ptr<SignalingService> _signaling;
    std::unique_ptr<FileTransferService> _fileTransfer;
    std::unique_ptr<WebRtcSessionManager> _sessionManager;
    std::optional<QUrl> _signalingOverride;
};

}  // namespace pellora
