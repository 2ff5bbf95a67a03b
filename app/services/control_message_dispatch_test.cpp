// The control dispatch: which message reaches which handler in which role and state.

#include "services/control_message_dispatch.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "core/testing/run_task.h"

namespace pellora {
namespace {

using Json = nlohmann::ordered_json;
using test_support::runTask;

// Writes one line per handler call.
class RecordingHandlers : public ControlMessageHandlers {
  public:
    // The three state getters return plain public fields, so a test can change role, phase or
    // permission between two dispatches.
    SessionRole role() const override { return roleValue; }
    SessionPhase phase() const override { return phaseValue; }
    bool hostAllowControl() const override { return allowControl; }

    QCoro::Task<> onClipboardText(std::string text) override {
        record("clipboard " + text);
        co_return;
    }
    QCoro::Task<> onSwitchMonitor(int index) override {
        record("switch " + std::to_string(index));
        co_return;
    }
    QCoro::Task<> onQualityMode(std::string mode) override {
        record("quality " + mode);
        co_return;
    }
    QCoro::Task<> onCursorOption(bool show) override {
        record(show ? "cursor on" : "cursor off");
        co_return;
    }
    QCoro::Task<> onAudioMute(bool mute) override {
        record(mute ? "mute" : "unmute");
        co_return;
    }
    QCoro::Task<> onResolutionAdapt(bool enabled, std::optional<int> width,
                                    std::optional<int> height) override {
        // An absent size is written as "-", which tells it apart from a size of 0: enabled without
        // sizes gives "adapt on -x-".
        record(std::string("adapt ") + (enabled ? "on " : "off ") +
               (width ? std::to_string(*width) : "-") + "x" +
               (height ? std::to_string(*height) : "-"));
        co_return;
    }
    void onMonitorList(std::vector<RemoteMonitorInfo> monitors, int active) override {
        std::string line = "monitors";
        // Each monitor is written as id=name, so both the order and any filled-in name show up in
        // the comparison.
        for (const RemoteMonitorInfo& m : monitors) line += " " + m.id + "=" + m.name;
        record(line + " active " + std::to_string(active));
    }
    void onHostPlatform(std::string platform) override { record("platform " + platform); }
    void onHostAllowsControl(bool allow) override {
        record(std::string("control ") + (allow ? "on" : "off"));
    }
    QCoro::Task<> sendControlText(std::string text) override {
        record("send " + text);
        co_return;
    }
    void onPong() override { record("pong"); }
    void onResumeTicket(std::string ticket) override { record("ticket " + ticket); }
    void onVideoAdaptation(bool adapting, int kbps, int fps) override {
        // std::to_string() turns the bool into 1 or 0, hence "adaptation 1 1850 20" for an active
        // adaptation.
        record("adaptation " + std::to_string(adapting) + " " + std::to_string(kbps) + " " +
               std::to_string(fps));
    }
    QCoro::Task<> onFileTransferMessage(Json message) override {
        record("file " + message.dump());
        co_return;
    }

    // Every handler reports through here, so `calls` holds them in the order they happened.
    void record(const std::string& line) { calls << QString::fromStdString(line); }

    // These defaults describe a connected host with control allowed, the one state in which
    // clipboard and display-mode messages get through.
    SessionRole roleValue = SessionRole::host;
    SessionPhase phaseValue = SessionPhase::connected;
    bool allowControl = true;
    QStringList calls;
};

// One row of the table test: the role to take, the raw JSON text and the calls it should cause.
struct Case {
    SessionRole role;
    const char* message;
    const char* expected;  // the calls joined by '|'; "" when nothing is called
};

// Runs each message against a role and compares the full list of calls, so an extra call fails a
// row just as a missing one does. Rows with the wrong role, an unknown tag, a numeric tag or a
// non-object expect no call at all.
TEST(ControlMessageDispatchTest, EachMessageReachesItsHandlerInItsRole) {
    const SessionRole host = SessionRole::host;
    const SessionRole client = SessionRole::client;
    // The rows also fix how lenient decoding is. Fractions are cut off: index 5.7 becomes 5, width
    // 1024.6 becomes 1024 and active 1.9 becomes 1. Missing members get defaults: "sm" without an
    // index gives 0, and a monitor without a name is called "Display". The entry 3 in the monitor
    // list is skipped because it is not an object, and a "show" that is not a boolean counts as
    // off.
    const std::vector<Case> cases = {
        {host, R"({"t":"cb","text":"hello"})", "clipboard hello"},
        {host, R"({"t":"cb","text":""})", ""},
        {host, R"({"t":"cb"})", ""},
        {client, R"({"t":"cb","text":"hello"})", ""},
        {client,
         R"({"t":"ml","monitors":[3,{"index":0,"id":"DP-1","name":"Monitor 1"},)"
         R"({"index":1,"id":"HDMI-1"}],"active":1.9})",
         "monitors DP-1=Monitor 1 HDMI-1=Display active 1"},
        {client, R"({"t":"ml"})", "monitors active 0"},
        {host, R"({"t":"ml","monitors":[]})", ""},
        {client, R"({"t":"hp","ctl":false,"ft":true,"plat":"windows"})",
         "control off|platform windows"},
        {client, R"({"t":"hp","ctl":true,"ft":false,"plat":"linux"})", "control on|platform linux"},
        {client, R"({"t":"hp","plat":""})", "control off"},
        {client, R"({"t":"hp","plat":5})", "control off"},
        {host, R"({"t":"hp","plat":"linux"})", ""},
        {host, R"({"t":"sm","index":5.7})", "switch 5"},
        {host, R"({"t":"sm"})", "switch 0"},
        {client, R"({"t":"sm","index":1})", ""},
        {host, R"({"t":"qm","mode":"high"})", "quality high"},
        {host, R"({"t":"qm","mode":"Speed"})", "quality Speed"},
        {host, R"({"t":"cur","show":true})", "cursor on"},
        {host, R"({"t":"cur","show":"yes"})", "cursor off"},
        {host, R"({"t":"am","mute":true})", "mute"},
        {host, R"({"t":"am"})", "unmute"},
        {host, R"({"t":"ra","en":true})", "adapt on -x-"},
        {host, R"({"t":"ra","en":true,"w":1024.6,"h":600})", "adapt on 1024x600"},
        {host, R"({"t":"ra","en":false})", "adapt off -x-"},
        {client, R"({"t":"ra","en":true})", ""},
        {host, R"({"t":"ping"})", R"(send {"t":"pong"})"},
        {client, R"({"t":"ping"})", R"(send {"t":"pong"})"},
        {client, R"({"t":"pong"})", "pong"},
        {client, R"({"t":"rt","k":"c0ffee"})", "ticket c0ffee"},
        {host, R"({"t":"rt","k":"c0ffee"})", ""},
        {client, R"({"t":"va","on":true,"kbps":1850,"fps":20})", "adaptation 1 1850 20"},
        {host, R"({"t":"va","on":true,"kbps":1850,"fps":20})", ""},
        {host, R"({"t":"fa","id":"x"})", R"(file {"t":"fa","id":"x"})"},
        {client, R"({"t":"fx","id":"y","reason":"r"})", R"(file {"t":"fx","id":"y","reason":"r"})"},
        {host, R"({"t":"zz"})", ""},
        {host, R"({"t":1})", ""},
        {host, R"([1])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh recorder for each row keeps calls from leaking into the next comparison; phase
        // and permission stay at their defaults.
        RecordingHandlers handlers;
        handlers.roleValue = c.role;
        runTask(dispatchControlMessage(handlers, Json::parse(c.message)));
        // Joining an empty list gives "", which is how a row states that nothing may be called.
        // Two calls read like "control off|platform windows".
        EXPECT_EQ(handlers.calls.join(u'|').toStdString(), c.expected);
    }
}

// Sends the control-dependent requests in every listed state that should refuse them, then once in
// the state that should accept them. The second half shows that the silence of the first came from
// the state and not from the messages.
TEST(ControlMessageDispatchTest, ClipboardAndDisplayModeNeedAConnectedHostWithControl) {
    RecordingHandlers handlers;
    // Switching the display mode off is included, because it needs the permission just as
    // switching it on does.
    const char* requests[] = {R"({"t":"cb","text":"x"})", R"({"t":"ra","en":true,"w":640,"h":480})",
                              R"({"t":"ra","en":false})"};
    for (const SessionPhase phase : {SessionPhase::connected, SessionPhase::negotiating,
                                     SessionPhase::waitingApproval, SessionPhase::authenticating}) {
        for (const bool allow : {false, true}) {
            // Leaves out the one permitted combination. Four phases times two permissions less
            // this one makes 7 states, each given 3 requests, so 21 dispatches must stay silent.
            if (phase == SessionPhase::connected && allow) continue;
            handlers.phaseValue = phase;
            handlers.allowControl = allow;
            for (const char* text : requests) {
                runTask(dispatchControlMessage(handlers, Json::parse(text)));
            }
        }
    }
    // Checked once after all the loops; the joined calls are printed so that a failure shows which
    // request got through.
    EXPECT_TRUE(handlers.calls.isEmpty()) << handlers.calls.join(u'|').toStdString();
    handlers.phaseValue = SessionPhase::connected;
    handlers.allowControl = true;
    for (const char* text : requests) runTask(dispatchControlMessage(handlers, Json::parse(text)));
    // The same three texts now all arrive, in the order they were sent.
    EXPECT_EQ(handlers.calls.join(u'|').toStdString(),
              "clipboard x|adapt on 640x480|adapt off -x-");
    // Without clearing, the three calls above would still be in the list compared below.
    handlers.calls.clear();
    // Other host requests do not depend on the phase or the permission.
    handlers.allowControl = false;
    // Switching monitors is addressed to the host in general, so it must pass even with control
    // denied.
    runTask(dispatchControlMessage(handlers, Json::parse(R"({"t":"sm","index":1})")));
    EXPECT_EQ(handlers.calls, QStringList{QStringLiteral("switch 1")});
}

// Separates the two outcomes of a member with the wrong JSON type: an exception in the role the
// message is meant for, and silence in the other.
TEST(ControlMessageDispatchTest, MalformedMembersFailTheMessageForItsRoleOnly) {
    RecordingHandlers handlers;
    // These members are present but of the wrong type. A missing one is not an error: the table
    // above expects "sm" without an index to give 0.
    for (const char* text : {R"({"t":"sm","index":"two"})", R"({"t":"cb","text":7})",
                             R"({"t":"ra","en":true,"w":"wide"})"}) {
        SCOPED_TRACE(text);
        // The recorder's default state lets the clipboard and display-mode messages past the
        // audience check; otherwise they would be ignored and never throw.
        EXPECT_THROW(runTask(dispatchControlMessage(handlers, Json::parse(text))),
                     std::invalid_argument);
    }
    // As a client, the very "sm" text that threw above is dropped by the role check before its
    // index is decoded.
    handlers.roleValue = SessionRole::client;
    EXPECT_NO_THROW(
        runTask(dispatchControlMessage(handlers, Json::parse(R"({"t":"sm","index":"two"})"))));
    // The wrong type sits inside a list entry here. Such an object fails the whole message, unlike
    // the bare number in the table's list, which is skipped.
    EXPECT_THROW(runTask(dispatchControlMessage(
                     handlers, Json::parse(R"({"t":"ml","monitors":[{"index":"a"}]})"))),
                 std::invalid_argument);
    // Decoding comes before any handler call, so none of the failed messages may leave a partial
    // effect.
    EXPECT_TRUE(handlers.calls.isEmpty());
}

}  // namespace
}  // namespace pellora
