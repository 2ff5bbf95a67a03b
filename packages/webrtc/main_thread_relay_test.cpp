#include "webrtc/main_thread_relay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>
#include <string>
#include <thread>

namespace pellora::webrtc {
namespace {

// What ran, in order, on the target's thread.
class Recorder : public QObject {
  public:
    std::string ran;
};

void post(MainThreadRelay& relay, char name, Delivery delivery) {
    relay.post<Recorder>([name](Recorder& target) { target.ran += name; }, delivery);
}

TEST(MainThreadRelayTest, UrgentWorkOvertakesQueuedWorkAndKeepsItsOwnOrder) {
    Recorder target;
    MainThreadRelay relay(&target);
    // From another thread, as GStreamer posts.
    std::thread poster([&] {
        post(relay, 'a', Delivery::inOrder);
        post(relay, 'b', Delivery::inOrder);
        post(relay, 'X', Delivery::urgent);
        post(relay, 'c', Delivery::inOrder);
        post(relay, 'Y', Delivery::urgent);
    });
    poster.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(target.ran, "XYabc");
}

TEST(MainThreadRelayTest, WorkWaitingForItsTargetKeepsItsDeliveryAndNothingRunsOnceDetached) {
    auto relay = std::make_shared<MainThreadRelay>();
    post(*relay, 'a', Delivery::inOrder);
    post(*relay, 'X', Delivery::urgent);
    Recorder target;
    relay->attach(&target);
    post(*relay, 'b', Delivery::inOrder);
    QCoreApplication::processEvents();
    EXPECT_EQ(target.ran, "Xab");

    // Posted before the target went away (both kinds), and after it detached.
    auto doomed = std::make_unique<Recorder>();
    MainThreadRelay shortLived(doomed.get());
    post(shortLived, 'a', Delivery::inOrder);
    post(shortLived, 'X', Delivery::urgent);
    shortLived.detach();
    doomed.reset();
    post(shortLived, 'b', Delivery::urgent);
    QCoreApplication::processEvents();  // must not touch the destroyed target
    EXPECT_EQ(target.ran, "Xab");
}

}  // namespace
}  // namespace pellora::webrtc
