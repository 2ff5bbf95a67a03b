#pragma once
// ShellController is what the main window (Main.qml) sees: it exists before the services (so
// the window can be made, and the tray attached to it, while start-up runs) and offers the
// screens' controllers once attachServices() was called. It also owns the lifecycle listener
// that revives the links when the application comes back to the foreground.
//
// Thread and lifetime: the Qt main thread only. The services given to attachServices() must
// outlive the controller.

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <memory>

namespace pellora {

class AppServices;
class DashboardController;
class DeskLinkPromptController;
class FileOfferPromptController;
class LifecycleListener;
class RootController;
class SettingsDialogController;

class ShellController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(pellora::RootController* root READ root NOTIFY readyChanged)
    Q_PROPERTY(pellora::DashboardController* dashboard READ dashboard NOTIFY readyChanged)
    Q_PROPERTY(
        pellora::SettingsDialogController* settingsDialog READ settingsDialog NOTIFY readyChanged)
    Q_PROPERTY(pellora::FileOfferPromptController* fileOfferPrompt READ fileOfferPrompt NOTIFY
                   readyChanged)
    Q_PROPERTY(
        pellora::DeskLinkPromptController* deskLinkPrompt READ deskLinkPrompt NOTIFY readyChanged)

  public:
    explicit ShellController(QObject* parent = nullptr);
    ~ShellController() override;

    // Makes the screens' controllers for `services` and reports ready. Once only.
    void attachServices(AppServices& services);
    // The window whose showing counts as the application coming back (lifecycle).
    void watchWindow(QWindow* window);

    bool ready() const { return _root != nullptr; }
    RootController* root() const { return _root.get(); }
    DashboardController* dashboard() const { return _dashboard.get(); }
    SettingsDialogController* settingsDialog() const { return _settingsDialog.get(); }
    FileOfferPromptController* fileOfferPrompt() const { return _fileOfferPrompt.get(); }
    DeskLinkPromptController* deskLinkPrompt() const { return _deskLinkPrompt.get(); }

    // Registers the controller types with QML (uncreatable; they come from this object).
    static void registerQmlTypes();

  Q_SIGNALS:
    void readyChanged();

  private:
    std::unique_ptr<RootController> _root;
    std::unique_ptr<DashboardController> _dashboard;
    std::unique_ptr<SettingsDialogController> _settingsDialog;
    std::unique_ptr<FileOfferPromptController> _fileOfferPrompt;
    std::unique_ptr<DeskLinkPromptController> _deskLinkPrompt;
    std::unique_ptr<LifecycleListener> _lifecycle;
    QPointer<QWindow> _window;
};

}  // namespace pellora
