#pragma once
// DeskProcess: one installation of the `pellora` program for a multi-process test. It has a
// home, configuration directory and downloads folder of its own, no session bus (secrets go
// to its own preferences file) and runs on the X display it is given. The test reads its state
// and finds its controls through the program's UI probe socket, and drives it with xdotool
// on its display, as a user would.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QLocalSocket;

namespace pellora::e2e {

class DeskProcess {
  public:
    // `root`: a directory the test owns (the desk's files go to `root`/`name`).
    DeskProcess(QString name, const QString& root, QString display);
    ~DeskProcess();
    DeskProcess(const DeskProcess&) = delete;
    DeskProcess& operator=(const DeskProcess&) = delete;

    const QString& name() const { return _name; }
    const QString& display() const { return _display; }
    QString configDir() const { return _home + QStringLiteral("/config"); }
    // Where received files land ("Pellora" in the downloads folder).
    QString receivedDir() const { return _home + QStringLiteral("/Downloads/Pellora"); }

    // Windowless jobs of the program (--set-unattended-password, --print-id).
    bool setUnattendedPassword(const QString& password);
    QString printId();

    // Sets `name` to `value` in the environment of the programs started from now on.
    void setEnvironment(const QString& name, const QString& value) {
        _extraEnvironment.insert(name, value);
    }
    // Runs the programs started from now on in the named network namespace (`ip netns`);
    // the windowless jobs need no network and stay where the test is.
    void setNetworkNamespace(const QString& name) { _networkNamespace = name; }

    // Starts the program with `arguments` after --config-dir and --signaling, writing `input`
    // to its standard input; waits until its probe answers with the services attached.
    bool start(const QString& signalingUrl, const QStringList& arguments = {},
               const QByteArray& input = {});
    // Launches the program a second time for the same installation, as a user starting it
    // again would, while the first one runs, with `arguments` after --config-dir and
    // --signaling and `input` on its standard input; its exit code, or nothing when it did not
    // end within `limit`. Its standard error is added to log().
    std::optional<int> launchAgain(const QString& signalingUrl, const QStringList& arguments = {},
                                   const QByteArray& input = {},
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Quits the program (SIGTERM, then SIGKILL) and waits for it.
    void stop();
    // Sends `signal` to the running program; false when it does not run.
    bool sendSignal(int signal);
    // How the program ended: its exit code, or the signal that killed it.
    struct Ending {
        bool bySignal = false;
        int code = 0;  // the exit code, or the signal's number
    };
    // Waits up to `limit` for the program to end; nothing when it still runs.
    std::optional<Ending> waitForEnd(std::chrono::milliseconds limit);
    bool isRunning() const;
    // The program's process ID, or 0 when it does not run.
    qint64 processId() const;
    // What the program wrote to standard error so far.
    QString log() const;

    // Probe requests (see the program's UI probe); an object with "error" when it failed.
    QJsonObject request(const QString& line);
    QJsonObject state(const QString& object) { return request(QStringLiteral("state ") + object); }
    // The screen rectangle of the first visible control whose objectName or text is `text`;
    // empty when there is none.
    QRect item(const QString& text);
    // Waits until the control shows; its rectangle, or empty.
    QRect waitForItem(const QString& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until no visible control has that objectName or text (a dialog has closed).
    bool waitForItemGone(const QString& text,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until state(`object`)[`key`] equals `value` (as a string).
    bool waitForState(const QString& object, const QString& key, const QString& value,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

    // xdotool on this desk's display; true when it exited with 0.
    bool xdotool(const QStringList& arguments);
    // Moves the pointer to the centre of `rect` and clicks the left button.
    bool click(const QRect& rect);
    bool clickItem(const QString& text);
    // Opens the menu of the control `button` and chooses its entry `entry`. The menu is opened
    // again when it did not show: the toolbar's controls move when its statistics line
    // changes width, which can take a click away from its button.
    // Also serves a button that brings another control into view (`entry`, waited for up to
    // `wait` after each click).
    bool chooseFromMenu(const QString& button, const QString& entry,
                        std::chrono::milliseconds wait = std::chrono::seconds(2));
    // Gives the main window the X input focus (there is no window manager).
    bool focusWindow();
    // Sizes the program's window to width x height and waits until the program has it.
    bool resizeWindow(int width, int height);

  private:
    // The main window's X window ID, from the probe.
    std::optional<QString> _windowId();
    QProcessEnvironment _environment() const;
    // Makes `process` enter the network namespace, if one is set, before it executes the
    // program; false when the namespace cannot be opened.
    bool _enterNetworkNamespace(QProcess& process);
    bool _connectProbe();

    QString _name;
    QString _home;
    QString _display;
    QProcessEnvironment _extraEnvironment;
    QString _networkNamespace;
    int _namespaceFd = -1;
    std::unique_ptr<QProcess> _process;
    std::unique_ptr<QLocalSocket> _probe;
};

// The `pellora` program the desks run: the one built here, or the one named in
// PELLORA_UNDER_TEST (a benchmark comparing two builds).
QString pelloraBinary();

// Runs `program` with `arguments` and DISPLAY=`display`, writing `input`; its standard output,
// or nothing when it failed.
std::optional<QString> runOnDisplay(const QString& display, const QString& program,
                                    const QStringList& arguments, const QByteArray& input = {});

}  // namespace pellora::e2e
