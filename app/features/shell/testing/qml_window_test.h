#pragma once
// QmlWindowTest: a fixture for tests that load the program's main window (Main.qml) on the
// offscreen platform against whole applications on the real pellora-signal, and fail on any
// QML warning or error. The host's screen capture goes to a private Xvfb. With
// PELLORA_SCREENSHOT_DIR set, render() also saves the window as a PNG there.

#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "features/shell/app_services.h"
#include "features/shell/testing/bridge_recorder.h"
#include "services/testing/signal_server_process.h"

namespace pellora {

class ShellController;

namespace test_support {

class QmlWindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A whole application with its own settings under the test's directory, registered with
    // the test's server.
    std::unique_ptr<AppServices> start(const QString& name);
    // Loads Main.qml for `shell`; null when it failed (see problems).
    QQuickWindow* load(ShellController& shell);
    // Loads Main.qml at the default window size (1120 × 780) and attaches `app` to it, as the
    // program does at start; null when loading failed (see problems).
    QQuickWindow* open(ShellController& shell, AppServices& app);
    // Lets the window lay out and render once (saving it when asked to) and expects no QML
    // problem since the last step.
    void render(QQuickWindow* window, const QString& step);
    QObject* find(const char* objectName);

    QTemporaryDir _dir;
    std::unique_ptr<SignalServerProcess> _server;
    QString _screenshots;
    BridgeRecorder bridge;  // also grants the host's screen capture
    QStringList problems;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

}  // namespace test_support
}  // namespace pellora
