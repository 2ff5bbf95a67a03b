// Entry point of the WebRTC adapter tests: isolates the network before any thread starts,
// then runs GoogleTest inside a Qt application (the adapter delivers on the Qt event loop).

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstring>

#include "test_support/drain_event_loop.h"
#include "webrtc/test_support/test_environment.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strstr(argv[i], "list_tests");
    if (!listing) pellora::webrtc::testing::isolateNetwork();
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    pellora::test_support::DrainEventLoopAfterEachTest::install();
    return RUN_ALL_TESTS();
}
