// HostInputController against a recording stand-in for the host bridge plug-in: acceptance,
// the sequence rule, move coalescing, permissions and "hp", releasing held input.

#include "services/host_input_controller.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantMap>

#include "host_bridge/host_bridge.h"
#include "host_bridge/method_channel.h"
#include "services/testing/scripted_host_session.h"
#include "services/testing/wait_until.h"

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::HostSessionScript;
using test_support::waitUntil;

// A function-local static, because a Qt message handler is a plain function pointer and cannot
// capture the fixture.
QStringList& capturedLog() {
    static QStringList lines;
    return lines;
}

// Stores each message instead of passing it on, so log output stays off the console while a test
// runs.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLog() << message;
}

// One call as it reached the platform side of the channel, with its arguments unpacked into a map.
struct BridgeCall {
    QString method;
    QVariantMap args;
};

// Puts the controller between a scripted session and a recording handler on the platform side of
// the bridge's channel. The hooks read the fixture's fields at call time, so a test changes role,
// phase or pointer option by plain assignment, then feeds messages, lets the event loop run and
// inspects what was recorded.
class HostInputControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log list is static and outlives each fixture, so lines from an earlier test must go
        // first.
        capturedLog().clear();
        _previousHandler = qInstallMessageHandler(captureMessage);
        ChannelMessenger::instance().setHandler(
            ChannelSide::platform, QString::fromLatin1(HostBridge::kChannelName),
            [this](const QString& method, const QVariant& args, const MethodReply& reply) {
                // Recorded before the decision to answer, so a held move already counts in calls
                // while its reply is outstanding.
                calls.push_back({method, args.toMap()});
                if (method == QStringLiteral("mouseMove") && holdMoves) {
                    // Keeping the reply unanswered leaves the controller's mouseMove await
                    // suspended, which is how the tests hold a move in flight.
                    heldMoves.push_back(reply);
                } else {
                    reply.success();
                }
            });
        HostSessionScript& hooks = session.script;
        hooks.role = [this] { return role; };
        hooks.phase = [this] { return phase; };
        hooks.hostMonitorIndex = [this] { return monitorIndex; };
        hooks.hostShowCursor = [this] { return showCursor; };
        hooks.hasPeerConnection = [this] { return hasPeer; };
        hooks.recaptureCurrentDisplay = [this] { ++recaptures; };
        // Parsed into ordered JSON, which keeps the key order, so tests can compare the dumped
        // text exactly.
        hooks.sendControlText = [this](std::string text) { sent.push_back(Json::parse(text)); };
        hooks.setFileTransferAllowed = [this](bool allowed) { fileTransfer.push_back(allowed); };
        hooks.notify = [this] { ++notifications; };
        controller = std::make_unique<HostInputController>(session);
    }

    void TearDown() override {
        // Answer what is still held so that no task waits past the test.
        holdMoves = false;
        // Holding is switched off beforehand, because answering a move can make the controller
        // send its pending one, and that call must then be answered directly instead of being
        // held.
        releaseHeldMoves();
        settle();
        // Destroyed only after settling, while the channel handler is still installed to answer
        // late calls.
        controller.reset();
        // The handler captures this fixture, so it has to be removed before the fixture goes away.
        ChannelMessenger::instance().setHandler(ChannelSide::platform,
                                                QString::fromLatin1(HostBridge::kChannelName), {});
        qInstallMessageHandler(_previousHandler);
    }

    void feed(const Json& message) { controller->handleInputText(message.dump()); }

    // Lets queued calls and answers travel until nothing moves for a few turns.
    void settle() {
        // Spins the event loop in 20 ms rounds and stops after the first round that brings no new
        // call. Only recorded calls prolong the wait.
        std::size_t before = 0;
        do {
            before = calls.size();
            test_support::spinFor(20ms);
        } while (calls.size() != before);
    }

    void releaseHeldMoves() {
        // Takes the list out before answering, so a move held as a result of a reply lands in the
        // fresh list and does not disturb this loop.
        for (const MethodReply& reply : std::exchange(heldMoves, {})) reply.success();
    }

    QStringList methods() const {
        QStringList names;
        for (const BridgeCall& call : calls) names << call.method;
        return names;
    }

    std::vector<BridgeCall> callsOf(const QString& method) const {
        std::vector<BridgeCall> found;
        for (const BridgeCall& call : calls) {
            if (call.method == method) found.push_back(call);
        }
        return found;
    }

    // The defaults describe a connected host session with a peer and a pointer that is not drawn
    // into the video; tests change only what they are about.
    SessionRole role = SessionRole::host;
    SessionPhase phase = SessionPhase::connected;
    int monitorIndex = 0;
    bool showCursor = false;
    bool hasPeer = true;
    int recaptures = 0;
    int notifications = 0;
    std::vector<Json> sent;
    std::vector<bool> fileTransfer;

    bool holdMoves = false;
    std::vector<MethodReply> heldMoves;
    std::vector<BridgeCall> calls;
    // Declared before the controller, which keeps a reference to it: members are destroyed in
    // reverse order, so the session outlives the controller.
    test_support::ScriptedHostSession session;
    std::unique_ptr<HostInputController> controller;

  private:
    QtMessageHandler _previousHandler = nullptr;
};

Json move(double x, double y, std::optional<int> seq = std::nullopt) {
    Json m = {{"t", "mm"}, {"x", x}, {"y", y}};
    // Without a number the "q" member is left out entirely, which is the form that bypasses the
    // sequence rule.
    if (seq) m["q"] = *seq;
    return m;
}

// ---- Mapping of each message to its host bridge call --------------------------------------

TEST_F(HostInputControllerTest, EachInputMessageBecomesItsHostBridgeCall) {
    // Not 0, so a message without its own display index can be told apart from one that merely
    // ended up with a zero default.
    monitorIndex = 1;
    using Args = std::vector<std::pair<const char*, QVariant>>;
    struct Case {
        const char* text;
        const char* method;
        Args expected;  // arguments checked (others may be present)
    };
    const QString a = QStringLiteral("a");
    // The rows also pin down defaults: "mu" without "b" means button 0, "ke" without "h" means hid
    // 0, and a numeric "s" does not count as shift. The "mu" row names display 3 and must override
    // the current display 1.
    const std::vector<Case> cases = {
        {R"({"t":"md","x":0.25,"y":0.5,"b":1})",
         "mouseDown",
         {{"button", 1}, {"displayIndex", 1}, {"x", 0.25}, {"y", 0.5}}},
        {R"({"t":"mu","x":1,"y":0,"d":3})",
         "mouseUp",
         {{"button", 0}, {"displayIndex", 3}, {"x", 1.0}, {"y", 0.0}}},
        {R"({"t":"ms","dx":-2.5,"dy":120})", "mouseScroll", {{"dx", -2.5}, {"dy", 120.0}}},
        {R"({"t":"ke","k":"a","h":458756,"ch":"a","dn":true,"c":true})",
         "keyEvent",
         {{"key", a},
          {"hid", 458756},
          {"char", a},
          {"down", true},
          {"ctrl", true},
          {"shift", false},
          {"alt", false},
          {"meta", false}}},
        // A character that is not a string is sent as "".
        {R"({"t":"ke","k":"enter","ch":13,"dn":false,"s":1})",
         "keyEvent",
         {{"key", QStringLiteral("enter")},
          {"char", QString()},
          {"down", false},
          {"hid", 0},
          {"shift", false}}},
        {R"({"t":"tt","text":"h\u00e9llo"})", "typeText", {{"text", QStringLiteral("h\u00e9llo")}}},
        {R"({"t":"mm","x":0.125,"y":0.875})",
         "mouseMove",
         {{"displayIndex", 1}, {"x", 0.125}, {"y", 0.875}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from an empty record, so the size check below proves that one message
        // makes exactly one call.
        calls.clear();
        controller->handleInputText(c.text);
        settle();
        ASSERT_EQ(calls.size(), 1u) << methods().join(u',').toStdString();
        EXPECT_EQ(calls[0].method, QString::fromLatin1(c.method));
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(calls[0].args.value(QString::fromLatin1(key)), value) << key;
        }
    }
    EXPECT_TRUE(capturedLog().isEmpty()) << capturedLog().join(u'\n').toStdString();
}

TEST_F(HostInputControllerTest, WhatIsNotInputIsDroppedAndWrongTypesAreLogged) {
    // Dropped without a log line: not JSON, not an object, no or foreign type, empty text.
    for (const char* text : {"not json", "[1,2]", R"({"x":1})", R"({"t":"cb","text":"x"})",
                             R"({"t":7})", R"({"t":"tt","text":""})"}) {
        // The empty "tt" is of an input type but has nothing to type, so it too ends without a
        // bridge call.
        controller->handleInputText(text);
    }
    settle();
    EXPECT_TRUE(calls.empty()) << methods().join(u',').toStdString();
    EXPECT_TRUE(capturedLog().isEmpty()) << capturedLog().join(u'\n').toStdString();

    // A member of the wrong type fails the whole message, with a log line.
    controller->handleInputText(R"({"t":"md","x":"left","y":0.5})");
    // The coordinates are valid here; the text value of "q" alone is enough to reject the move.
    controller->handleInputText(R"({"t":"mm","x":0.5,"y":0.5,"q":"7"})");
    settle();
    EXPECT_TRUE(calls.empty()) << methods().join(u',').toStdString();
    ASSERT_EQ(capturedLog().size(), 2);
    EXPECT_TRUE(capturedLog()[0].startsWith(QStringLiteral("Pellora: input injection failed: ")))
        << capturedLog()[0].toStdString();
    // The message fails in decoding, before the sequence rule, so no number is stored.
    EXPECT_EQ(controller->lastMoveSeq(), -1);
}

TEST_F(HostInputControllerTest, InputOutsideAConnectedHostSessionIsDropped) {
    // The first pair breaks only the phase condition, the second only the role condition, and the
    // third both.
    const std::vector<std::pair<SessionRole, SessionPhase>> states = {
        {SessionRole::host, SessionPhase::negotiating},
        {SessionRole::client, SessionPhase::connected},
        {SessionRole::none, SessionPhase::idle},
    };
    for (const auto& [r, p] : states) {
        role = r;
        phase = p;
        feed(move(0.5, 0.5, 1));
        controller->handleInputText(R"({"t":"tt","text":"x"})");
    }
    settle();
    EXPECT_TRUE(calls.empty());
    // The moves carried number 1; still reading -1 shows that refused input does not use up
    // sequence numbers.
    EXPECT_EQ(controller->lastMoveSeq(), -1);
}

// ---- Sequence rule ----------------------------------------------------------------------

TEST_F(HostInputControllerTest, OldAndRepeatedMovesAreDroppedByTheirSequence) {
    struct Step {
        std::optional<int> seq;
        bool applied;
        std::int64_t lastSeqAfter;
    };
    // With 5 stored, 4 is old and 5 is repeated. The unnumbered moves are applied but leave the
    // stored number alone, so 0 is still refused after 6.
    const std::vector<Step> steps = {
        {5, true, 5}, {4, false, 5}, {5, false, 5},           {std::nullopt, true, 5},
        {6, true, 6}, {0, false, 6}, {std::nullopt, true, 6}, {7, true, 7},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        calls.clear();
        feed(move(0.1 * static_cast<double>(i), 0.5, steps[i].seq));
        // Waits for the answer at each step; with a move still in flight, an accepted one would
        // only become pending and record no call.
        settle();
        EXPECT_EQ(calls.size(), steps[i].applied ? 1u : 0u);
        EXPECT_EQ(controller->lastMoveSeq(), steps[i].lastSeqAfter);
        EXPECT_FALSE(controller->moveInFlight());
    }
}

// ---- Coalescing -------------------------------------------------------------------------

TEST_F(HostInputControllerTest, MovesWhileOneIsInFlightCollapseToTheNewest) {
    holdMoves = true;
    feed(move(0.1, 0.1, 0));
    // Makes sure the first call has reached the handler before the later moves are fed.
    ASSERT_TRUE(waitUntil([&] { return heldMoves.size() == 1; }));
    EXPECT_TRUE(controller->moveInFlight());

    feed(move(0.2, 0.2, 1));
    feed(move(0.3, 0.3, 2));
    feed(move(0.4, 0.6, 3));
    settle();
    EXPECT_EQ(calls.size(), 1u) << "nothing more is sent while the first move is out";
    ASSERT_TRUE(controller->pendingMove().has_value());
    // Display 0 is the session's current monitor, resolved when the move was accepted; the
    // position is that of number 3, the newest.
    EXPECT_EQ(*controller->pendingMove(), (HostInputController::PendingMove{0, 0.4, 0.6}));

    releaseHeldMoves();
    // Moves are still being held, so the one reply now in the list belongs to the second call.
    ASSERT_TRUE(waitUntil([&] { return heldMoves.size() == 1; }));
    const std::vector<BridgeCall> moves = callsOf(QStringLiteral("mouseMove"));
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1].args.value(QStringLiteral("x")).toDouble(), 0.4);
    EXPECT_EQ(moves[1].args.value(QStringLiteral("y")).toDouble(), 0.6);
    EXPECT_FALSE(controller->pendingMove().has_value());
    // The same task sends the pending move after the first answer, so the flag stays set between
    // the two calls.
    EXPECT_TRUE(controller->moveInFlight());

    releaseHeldMoves();
    settle();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(controller->moveInFlight());
    // Numbers 1 and 2 were never sent but were accepted, and number 3 is the highest seen.
    EXPECT_EQ(controller->lastMoveSeq(), 3);
}

TEST_F(HostInputControllerTest, AButtonDiscardsThePendingMoveButFollowsTheSentOne) {
    holdMoves = true;
    feed(move(0.1, 0.1, 0));
    feed(move(0.9, 0.9, 1));  // pending
    controller->handleInputText(R"({"t":"md","x":0.1,"y":0.1,"b":0})");
    settle();
    EXPECT_FALSE(controller->pendingMove().has_value());
    // The button call goes out while the first move is still unanswered: buttons do not wait for
    // the in-flight flag, they only clear the pending slot.
    EXPECT_EQ(methods(), (QStringList{QStringLiteral("mouseMove"), QStringLiteral("mouseDown")}));

    releaseHeldMoves();
    settle();
    EXPECT_EQ(methods(), (QStringList{QStringLiteral("mouseMove"), QStringLiteral("mouseDown")}))
        << "the discarded move never follows the button";
    EXPECT_FALSE(controller->moveInFlight());
}

TEST_F(HostInputControllerTest, AFailedMoveFreesTheSlotForTheNext) {
    // Takes the place of the fixture's handler on the same channel; TearDown clears whichever one
    // is installed.
    ChannelMessenger::instance().setHandler(
        ChannelSide::platform, QString::fromLatin1(HostBridge::kChannelName),
        [this](const QString& method, const QVariant& args, const MethodReply& reply) {
            calls.push_back({method, args.toMap()});
            // An argument the plug-in rejects: a platform error, logged by HostBridge.
            reply.error(QStringLiteral("bad_args"), QStringLiteral("no display"));
        });
    feed(move(0.5, 0.5, 0));
    settle();
    // Without this flag being cleared, the second move would stay pending and the call count below
    // would remain at 1.
    EXPECT_FALSE(controller->moveInFlight());
    feed(move(0.6, 0.5, 1));
    settle();
    EXPECT_EQ(calls.size(), 2u);
}

// ---- Permissions ------------------------------------------------------------------------

TEST_F(HostInputControllerTest, ControlOffDropsInputReleasesAndAnnouncesOnce) {
    holdMoves = true;
    feed(move(0.1, 0.1, 0));
    feed(move(0.2, 0.2, 1));  // pending
    settle();
    // Drops the held first move from the record, so the lists below show only what switching
    // control off causes.
    calls.clear();

    controller->setHostAllowControl(false);
    // The second call repeats the current value and must do nothing, hence one message and one
    // notification below.
    controller->setHostAllowControl(false);
    EXPECT_FALSE(controller->pendingMove().has_value());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), R"({"t":"hp","ctl":false,"ft":true,"plat":"linux"})");
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(recaptures, 1) << "the pointer is not drawn: capture follows the visible pointer";

    controller->handleInputText(R"({"t":"tt","text":"dropped"})");
    controller->handleInputText(R"({"t":"ke","k":"a","dn":true})");
    releaseHeldMoves();  // the pending move is gone: no second move
    settle();
    // Both the typed text and the key are missing here, since input is refused as soon as the
    // switch is off.
    EXPECT_EQ(methods(),
              (QStringList{QStringLiteral("releaseAll"), QStringLiteral("setCursorVisible")}));
    EXPECT_EQ(calls[1].args.value(QStringLiteral("visible")), QVariant(true));

    // On again: the pointer follows the drawn-pointer option, nothing is replayed.
    calls.clear();
    controller->setHostAllowControl(true);
    settle();
    EXPECT_EQ(methods(), (QStringList{QStringLiteral("setCursorVisible")}));
    EXPECT_EQ(calls[0].args.value(QStringLiteral("visible")), QVariant(false));
    // One recapture came from switching off and one from switching on, the latter after the
    // pointer call was answered.
    EXPECT_EQ(recaptures, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1]["ctl"].get<bool>());

    // Typing works again without rebinding a channel, because the permission is read for each
    // message.
    controller->handleInputText(R"({"t":"tt","text":"typed"})");
    settle();
    EXPECT_EQ(callsOf(QStringLiteral("typeText")).size(), 1u);
}

// A long "tt" is cut to its cap and typed in short pieces, each call answered before the next
// goes out, so the event loop runs between them; turning control off stops the rest.
TEST_F(HostInputControllerTest, LongTypedTextIsCappedAndTypedInPieces) {
    // Ends with a character outside the BMP across the cut, and "\r\n" across a piece border.
    QString text = QString(HostInputController::kTypedTextPiece - 1, u'a') + QStringLiteral("\r\n");
    while (text.size() < HostInputController::kMaxTypedText - 1) text += u'b';
    // The text is now 4101 units long: 4095, then a surrogate pair, then four letters. Unit 4095
    // is the pair's first half, so the cut has to fall back to 4095.
    text += QStringLiteral("\U0001F600tail");
    feed({{"t", "tt"}, {"text", text.toStdString()}});
    settle();
    const auto typed = callsOf(QStringLiteral("typeText"));
    QString joined;
    for (const BridgeCall& call : typed) {
        const QString piece = call.args.value(QStringLiteral("text")).toString();
        // One unit over the piece size is allowed for the CR LF: 31 letters and the line break
        // make a first piece of 33.
        EXPECT_LE(piece.size(), HostInputController::kTypedTextPiece + 1);
        joined += piece;
    }
    EXPECT_EQ(joined, text.left(HostInputController::kMaxTypedText - 1));
    // A lower bound that assumes every piece has the largest size: 4096 / 33 gives 124 calls.
    EXPECT_GE(typed.size(), std::size_t(HostInputController::kMaxTypedText /
                                        (HostInputController::kTypedTextPiece + 1)));
    // "\r\n" stays in one piece.
    EXPECT_TRUE(typed[0].args.value(QStringLiteral("text")).toString().endsWith(u"\r\n"));

    calls.clear();
    // 1000 letters would take 32 pieces, so a single recorded call shows that the rest was
    // abandoned.
    feed({{"t", "tt"}, {"text", std::string(1000, 'c')}});
    // The first piece is on its way; the answer comes on a later turn.
    controller->setHostAllowControl(false);
    settle();
    EXPECT_EQ(callsOf(QStringLiteral("typeText")).size(), 1u);
}

TEST_F(HostInputControllerTest, ControlSwitchWithDrawnPointerOrNoPeerDoesNotRecapture) {
    // A drawn pointer is already part of the video, so neither switch needs a new capture;
    // switching on then leaves the real pointer visible.
    showCursor = true;
    controller->setHostAllowControl(false);
    controller->setHostAllowControl(true);
    settle();
    EXPECT_EQ(recaptures, 0);
    EXPECT_EQ(
        callsOf(QStringLiteral("setCursorVisible")).back().args.value(QStringLiteral("visible")),
        QVariant(true));

    showCursor = false;
    // The pointer is not drawn this time, so only the missing peer connection prevents the
    // recapture.
    hasPeer = false;
    controller->setHostAllowControl(false);
    controller->setHostAllowControl(true);
    settle();
    EXPECT_EQ(recaptures, 0);

    // Outside a session: no pointer call, no "hp" (not host).
    role = SessionRole::none;
    phase = SessionPhase::idle;
    // Control is on again after each off and on pair, so the next pair starts from the same state.
    calls.clear();
    sent.clear();
    controller->setHostAllowControl(false);
    controller->setHostAllowControl(true);
    settle();
    // Switching off shows the pointer in any role, while switching on touches it only in a host
    // session that is not idle.
    EXPECT_EQ(callsOf(QStringLiteral("setCursorVisible")).size(), 1u) << "only the off switch";
    EXPECT_TRUE(sent.empty());
}

TEST_F(HostInputControllerTest, FileTransferSwitchTellsTheServiceAndTheClient) {
    controller->setHostAllowFileTransfer(false);
    controller->setHostAllowFileTransfer(false);
    controller->setHostAllowFileTransfer(true);
    // The repeated false is not passed on, so the service sees one value per real change.
    EXPECT_EQ(fileTransfer, (std::vector<bool>{false, true}));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dump(), R"({"t":"hp","ctl":true,"ft":false,"plat":"linux"})");
    EXPECT_EQ(notifications, 2);
    settle();
    // File transfer is a matter for the session only; no call reaches the host bridge.
    EXPECT_TRUE(calls.empty());
}

// ---- Releasing and session end ----------------------------------------------------------

TEST_F(HostInputControllerTest, AClosedChannelReleasesHeldInputInTheHostRoleOnly) {
    controller->handleInputText(R"({"t":"ke","k":"shift","h":458977,"dn":true,"s":true})");
    controller->handleInputText(R"({"t":"md","x":0.5,"y":0.5,"b":0})");
    settle();
    // Forgets the key and button presses, so only calls caused by the closing channel are
    // compared.
    calls.clear();

    phase = SessionPhase::negotiating;  // the link is going down: still the host role
    controller->onChannelClosed();
    settle();
    // Release depends on the role and not on the phase; requiring a connected phase would leave
    // keys pressed while the link goes down.
    EXPECT_EQ(methods(), (QStringList{QStringLiteral("releaseAll")}));

    role = SessionRole::client;
    calls.clear();
    controller->onChannelClosed();
    settle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(HostInputControllerTest, SessionEndResetsTheMoveStateAndPermissions) {
    holdMoves = true;
    // Number 9 stays in flight and number 10 waits in the pending slot, so the reset has both
    // kinds of state to clear.
    feed(move(0.1, 0.1, 9));
    feed(move(0.2, 0.2, 10));
    // Moves one permission away from its default, so the check after the reset can tell that it
    // was restored.
    controller->setHostAllowFileTransfer(false);
    settle();
    controller->resetForSessionEnd();
    EXPECT_EQ(controller->lastMoveSeq(), -1);
    EXPECT_FALSE(controller->moveInFlight());
    EXPECT_FALSE(controller->pendingMove().has_value());
    EXPECT_TRUE(controller->hostAllowFileTransfer());

    // The next session's first move goes out although the old one is still unanswered, and
    // the old answer does not clear the new one's slot.
    feed(move(0.3, 0.3, 0));
    settle();
    // Two calls are the old session's first move and the new session's first; the old pending
    // move, number 10, is never sent.
    EXPECT_EQ(callsOf(QStringLiteral("mouseMove")).size(), 2u);
    heldMoves.front().success();
    // Removes the answered reply, leaving the new session's move for TearDown to answer.
    heldMoves.erase(heldMoves.begin());
    settle();
    // The old task started in epoch 0 and now finds epoch 1, so it ends without clearing a flag
    // that belongs to the new move.
    EXPECT_TRUE(controller->moveInFlight());
}

}  // namespace
}  // namespace pellora
