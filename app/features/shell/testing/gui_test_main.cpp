// main() of the screens' GoogleTest program: a QGuiApplication on the offscreen platform (so
// the QML views can be loaded without a display), the Material style, and no session bus
// (every keychain call fails over to the preferences file, unless a test brings its own).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickStyle>

#include "core/testing/private_keychain.h"
#include "features/shell/shell_controller.h"
#include "test_support/drain_event_loop.h"

int main(int argc, char** argv) {
    pellora::test_support::disableSecretService();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Rendering without a GPU, so that windows can be grabbed.
    qputenv("QT_QUICK_BACKEND", "software");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    pellora::ShellController::registerQmlTypes();
    pellora::test_support::DrainEventLoopAfterEachTest::install();
    return RUN_ALL_TESTS();
}
