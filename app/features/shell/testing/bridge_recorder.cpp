/*
 * Keeps a log of the calls reaching the platform end of the in-process channel and answers each
 * within the handler, so an answer must be set before the call it is meant for.
 */
#include "features/shell/testing/bridge_recorder.h"

#include "host_bridge/host_bridge.h"
#include "host_bridge/method_channel.h"

namespace pellora::test_support {

namespace {
const QString kChannel = QString::fromLatin1(HostBridge::kChannelName);
}

BridgeRecorder::BridgeRecorder() {
    ChannelMessenger::instance().setHandler(
        ChannelSide::platform, kChannel,
        [this](const QString& method, const QVariant& arguments, const MethodReply& reply) {
            _calls.push_back({method, arguments.toMap()});
            const auto found = _answers.find(method);
            reply.success(found == _answers.end() ? QVariant(true) : found->second);
        });
}

BridgeRecorder::~BridgeRecorder() {
    // The installed handler captures `this`; left in place, a later call would write into a
    // destroyed recorder.
    ChannelMessenger::instance().setHandler(ChannelSide::platform, kChannel, {});
}

std::vector<BridgeRecorder::Call> BridgeRecorder::callsOf(const QString& method) const {
    std::vector<Call> result;
    for (const Call& call : _calls) {
        if (call.method == method) result.push_back(call);
    }
    return result;
}

}  // namespace pellora::test_support
