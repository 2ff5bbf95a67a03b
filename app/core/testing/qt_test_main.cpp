// main() of the app's GoogleTest programs: a QCoreApplication for event loops and coroutines.
// No test reaches a session bus unless it starts the private Secret Service first
// (ensurePrivateSecretService); programs built with PELLORA_TEST_NO_SECRET_SERVICE never do.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/testing/private_keychain.h"
#include "test_support/drain_event_loop.h"

int main(int argc, char** argv) {
#ifdef PELLORA_TEST_NO_SECRET_SERVICE
    pellora::test_support::disableSecretService(/*forGood=*/true);
#else
    pellora::test_support::disableSecretService();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    pellora::test_support::DrainEventLoopAfterEachTest::install();
    return RUN_ALL_TESTS();
}
