// One program per installation over real local sockets: a second claim hands its request to
// the first, other installations are left alone, and what is not a request is dropped.

#include "features/shell/single_instance.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "core/settings_location.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using test_support::spinFor;
using test_support::waitUntil;

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        first = SingleInstance::claim(location);
        ASSERT_NE(first, nullptr);
        QObject::connect(first.get(), &SingleInstance::requestReceived,
                         [this](const LaunchRequest& request) { received.push_back(request); });
    }

    // Writes `bytes` to the first program's socket as some other client would.
    void sendRaw(const QByteArray& bytes) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketName(location));
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(bytes);
        socket.waitForBytesWritten(1000);
        socket.disconnectFromServer();
    }

    QTemporaryDir dir;
    SettingsLocation location{dir.path() + QStringLiteral("/desk")};
    std::unique_ptr<SingleInstance> first;
    std::vector<LaunchRequest> received;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsRequestToTheFirst) {
    const LaunchRequest requests[] = {
        {},
        {LaunchRequest::Kind::connect, QStringLiteral("123456789"), QStringLiteral("pass word")},
        {LaunchRequest::Kind::link, QStringLiteral("987654321"), std::nullopt},
    };
    for (const LaunchRequest& request : requests) {
        EXPECT_EQ(SingleInstance::claim(location, request), nullptr);
    }
    ASSERT_TRUE(waitUntil([&] { return received.size() == std::size(requests); }));
    // Each launch has a connection of its own; they may be read in any order.
    for (const LaunchRequest& request : requests) {
        EXPECT_NE(std::find(received.begin(), received.end(), request), received.end())
            << request.deskId.toStdString();
    }

    // Another installation runs a program of its own.
    auto other =
        SingleInstance::claim(SettingsLocation(dir.path() + QStringLiteral("/other")), requests[1]);
    EXPECT_NE(other, nullptr);
    spinFor(100ms);
    EXPECT_EQ(received.size(), std::size(requests));
}

TEST_F(SingleInstanceTest, MalformedOrOversizedMessagesAreDropped) {
    sendRaw("connect 12345\n");
    sendRaw("connect 123456789\npassword " + QByteArray(kMaxLaunchRequestBytes, 'x') + "\n");
    sendRaw(QByteArray(64 * 1024, '\n'));
    sendRaw("link 123456789\n");
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    spinFor(100ms);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, LaunchRequest::Kind::link);
    EXPECT_EQ(received[0].deskId, QStringLiteral("123456789"));
}

TEST_F(SingleInstanceTest, AProgramThatEndedLeavesTheClaimFree) {
    first.reset();
    auto next = SingleInstance::claim(location);
    EXPECT_NE(next, nullptr);
}

}  // namespace
}  // namespace pellora
