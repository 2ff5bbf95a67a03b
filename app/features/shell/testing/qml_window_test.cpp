/*
 * Runs a real signalling server for each test and gathers QML problems from two sources, the Qt
 * message handler and the engine's warnings signal, into one list. SetUp() must succeed before
 * start() can register an application with that server. load() or open() then creates the window,
 * and each render() fails if the list is not empty and clears it for the next step. The message
 * handler is a plain function, so it reaches the running fixture's list through a file-level
 * pointer that SetUp() sets and TearDown() clears.
 */
#include "features/shell/testing/qml_window_test.h"

#include <QDir>
#include <QImage>
#include <QQmlError>

#include "core/fake_secret_backend.h"
#include "core/testing/run_task.h"
#include "features/shell/shell_controller.h"
#include "services/signaling_service.h"
#include "services/testing/session_x_display.h"
#include "services/testing/wait_until.h"

namespace pellora::test_support {
namespace {

using namespace std::chrono_literals;

// Collects QML warnings and errors however they are reported.
QStringList* gQmlProblems = nullptr;
QtMessageHandler gPreviousHandler = nullptr;

void collectQmlMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    const bool fromQml =
        category.startsWith(QStringLiteral("qml")) || category.startsWith(QStringLiteral("js")) ||
        category.startsWith(QStringLiteral("qt.qml")) ||
        category.startsWith(QStringLiteral("qt.quick")) || text.contains(QStringLiteral("qrc:/"));
    // Debug and info output is no problem: a console.log() passes, while a warning in category
    // "qml" is kept. A warning of another category counts too when its text names a qrc:/ file.
    if (gQmlProblems && type != QtDebugMsg && type != QtInfoMsg && fromQml) {
        gQmlProblems->append(category + QStringLiteral(": ") + text);
    }
    if (gPreviousHandler) gPreviousHandler(type, context, text);
}

}  // namespace

void QmlWindowTest::SetUp() {
    ASSERT_TRUE(_dir.isValid());
    // A host session reaches `connected` only when the host can capture a screen.
    const QString display = ensureSessionXDisplay();
    // An empty string means the display is up; otherwise the text is shown as the reason for the
    // failure.
    ASSERT_TRUE(display.isEmpty()) << display.toStdString();
    QDir().mkpath(_dir.path() + QStringLiteral("/server"));
    _server = std::make_unique<SignalServerProcess>(QStringLiteral(PELLORA_SIGNAL_BINARY),
                                                    _dir.path() + QStringLiteral("/server"));
    ASSERT_TRUE(_server->start()) << _server->log().toStdString();
    gQmlProblems = &problems;
    gPreviousHandler = qInstallMessageHandler(collectQmlMessages);
    _screenshots = qEnvironmentVariable("PELLORA_SCREENSHOT_DIR");
}

void QmlWindowTest::TearDown() {
    // The engine goes first, while the collector and the list it writes to are still in place.
    engine.reset();
    qInstallMessageHandler(gPreviousHandler);
    gQmlProblems = nullptr;
}

std::unique_ptr<AppServices> QmlWindowTest::start(const QString& name) {
    StartupOptions options;
    options.location = SettingsLocation(_dir.path() + QLatin1Char('/') + name);
    options.signalingUrl = _server->url();
    // Secrets go to an in-memory fake, so tests do not touch the user's keychain.
    options.secretBackend = [](const QString&) { return std::make_unique<FakeSecretBackend>(); };
    auto services = runTask(AppServices::start(std::move(options)));
    // A timeout marks the test as failed but still returns the services, since EXPECT does not
    // leave the function.
    EXPECT_TRUE(waitUntil(
        [&] { return services->signaling().state() == SignalingService::State::connected; }));
    return services;
}

QQuickWindow* QmlWindowTest::load(ShellController& shell) {
    engine = std::make_unique<QQmlApplicationEngine>();
    // Connected before load() so that errors in Main.qml itself are caught. A warning may arrive
    // here and through the message handler; duplicates do no harm, as render() only asks whether
    // the list is empty.
    QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
        for (const QQmlError& error : list) problems.append(error.toString());
    });
    engine->setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(&shell)},
                                  {QStringLiteral("visible"), true}});
    engine->load(QUrl(QStringLiteral("qrc:/pellora/shell/Main.qml")));
    if (engine->rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(engine->rootObjects().first());
}

QQuickWindow* QmlWindowTest::open(ShellController& shell, AppServices& app) {
    QQuickWindow* window = load(shell);
    if (!window) return nullptr;
    window->resize(1120, 780);
    // Attached after loading, so the bindings are first evaluated with null controllers and again
    // on readyChanged.
    shell.attachServices(app);
    return window;
}

void QmlWindowTest::render(QQuickWindow* window, const QString& step) {
    spinFor(300ms);  // opening animations of dialogs
    const QImage image = window->grabWindow();
    EXPECT_FALSE(image.isNull()) << step.toStdString();
    if (!_screenshots.isEmpty()) {
        QDir().mkpath(_screenshots);
        image.save(_screenshots + QLatin1Char('/') + step + QStringLiteral(".png"));
    }
    EXPECT_TRUE(problems.isEmpty()) << step.toStdString() << ":\n"
                                    << problems.join(QLatin1Char('\n')).toStdString();
    problems.clear();
}

// Needs a loaded window: first() must not be called on an empty list. The search covers all
// descendants but not the root itself, and gives null when no name matches.
QObject* QmlWindowTest::find(const char* objectName) {
    return engine->rootObjects().first()->findChild<QObject*>(QLatin1String(objectName));
}

}  // namespace pellora::test_support
