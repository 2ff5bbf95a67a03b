/*
 * Carries a client's text messages from a data channel to calls on the host machine. A message
 * passes the permission check and the JSON decoding, then runs as a detached coroutine that checks
 * permission again and makes the matching HostBridge call. Moves share one in-flight flag and one
 * pending slot, while long texts go out piece by piece. Because an await can outlast the session
 * or this object, coroutines that use members afterwards first check a QPointer, and those for
 * moves and typed text also compare the epoch that every session end raises.
 */
#include "services/host_input_controller.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <stdexcept>
#include <variant>

#include "core/detached_task.h"
#include "core/utf8.h"
#include "host_bridge/host_bridge.h"
#include "protocol/input_protocol.h"
#include "protocol/signaling_messages.h"
#include "services/session_log.h"
#include "webrtc/data_channel.h"

namespace pellora {

namespace {

// Awaits `step` and drops whatever it throws: used for the calls whose failure the host
// ignores (releasing input, pointer visibility).
QCoro::Task<> ignoringFailure(QCoro::Task<> step) {
    // Only std::exception and types derived from it are swallowed; anything else still leaves the
    // coroutine.
    try {
        co_await step;
    } catch (const std::exception&) {
    }
}

// Tested before the full decoding, so a message of a foreign type is dropped quietly instead of
// being reported as malformed.
bool isInputType(const std::string& type) {
    return type == input_type::kMouseMove || type == input_type::kMouseDown ||
           type == input_type::kMouseUp || type == input_type::kMouseScroll ||
           type == input_type::kKeyEvent || type == input_type::kTypeText;
}

double clampUnit(double v) {
    return std::clamp(v, 0.0, 1.0);
}

}  // namespace

HostInputController::HostInputController(HostSessionView& session, QObject* parent)
    : QObject(parent), _session(session) {}

// ---- Session state read through the session view
// ---------------------------------------------------

SessionRole HostInputController::_role() const {
    return _session.role();
}

SessionPhase HostInputController::_phase() const {
    return _session.phase();
}

int HostInputController::_hostMonitorIndex() const {
    return _session.hostMonitorIndex();
}

// Evaluated afresh on each call, because role, phase and verification belong to the session and
// can change while a coroutine is suspended. Callers must ask again after an await instead of
// keeping the answer.
bool HostInputController::hostInputAllowed() const {
    return _role() == SessionRole::host && _phase() == SessionPhase::connected &&
           _hostAllowControl && _session.clientVerified();
}

// ---- Channels -------------------------------------------------------------------------------

void HostInputController::bindInputChannel(webrtc::DataChannel* channel) {
    if (!channel) return;
    // Binary messages are not input; only text is connected.
    connect(channel, &webrtc::DataChannel::textMessage, this,
            [this](const std::string& text) { handleInputText(text); });
    // Passing this object as the connection's context lets Qt disconnect the lambda when the
    // controller is destroyed, so the captured pointer is not used after that.
    connect(channel, &webrtc::DataChannel::stateChanged, this,
            [this](webrtc::DataChannelState state) {
                if (state == webrtc::DataChannelState::closed) onChannelClosed();
            });
}

void HostInputController::handleInputText(const std::string& text) {
    // Checked before parsing, so refused input neither costs a decode nor counts as arrived input.
    if (!hostInputAllowed()) return;
    std::optional<nlohmann::ordered_json> message = InputProtocol::tryDecode(text);
    if (!message) return;
    // Reported for every decoded object, before its type is looked at, so a message with a foreign
    // type counts too.
    _session.inputArrived();
    startDetached(applyHostInput(std::move(*message)), QStringLiteral("input injection"));
}

void HostInputController::onChannelClosed() {
    if (_role() == SessionRole::host) releaseAllInput();
}

void HostInputController::releaseAllInput() {
    startDetached(ignoringFailure(HostBridge::releaseAll()), QStringLiteral("release input"));
}

// ---- Applying -------------------------------------------------------------------------------

QCoro::Task<> HostInputController::applyHostInput(nlohmann::ordered_json message) {
    // The permission is checked again because this coroutine can also be called directly, without
    // handleInputText. No branch below touches a member after its await, so no QPointer is needed
    // here.
    if (!hostInputAllowed()) co_return;
    const auto tag = message.find("t");
    if (tag == message.end() || !tag->is_string()) co_return;
    const std::string type = tag->get<std::string>();
    if (!isInputType(type)) co_return;  // other messages on an input channel are ignored

    const std::optional<InputMessage> decoded = InputProtocol::decodeInputObject(message);
    if (!decoded) throw std::invalid_argument("malformed \"" + type + "\" message");
    // The fallback for messages that carry no display index of their own; a button message with
    // display 3 goes to display 3 whatever the current one is.
    const int currentDisplay = _hostMonitorIndex();

    if (const auto* move = std::get_if<MouseMove>(&*decoded)) {
        // A move without a number skips the comparison and leaves the stored number as it is. With
        // 5 stored, 4 and 5 are dropped and 6 passes.
        if (move->sequence) {
            if (_lastMoveSeq >= *move->sequence) co_return;  // old or repeated
            // Stored before the await, so messages arriving meanwhile are compared with it. A move
            // that only reaches the pending slot, and is later replaced there, has therefore still
            // used up its number.
            _lastMoveSeq = *move->sequence;
        }
        co_await dispatchHostMouseMove(move->displayIndex.value_or(currentDisplay), move->x,
                                       move->y);
    } else if (const auto* button = std::get_if<MouseButton>(&*decoded)) {
        // A move that was not sent yet must not land after the button.
        _pendingMove.reset();
        const int display = button->displayIndex.value_or(currentDisplay);
        if (button->down) {
            co_await HostBridge::mouseDown(button->button, display, button->x, button->y);
        } else {
            co_await HostBridge::mouseUp(button->button, display, button->x, button->y);
        }
    } else if (const auto* scroll = std::get_if<MouseScroll>(&*decoded)) {
        co_await HostBridge::mouseScroll(scroll->dx, scroll->dy);
    } else if (const auto* key = std::get_if<KeyEvent>(&*decoded)) {
        HostKeyEvent event;
        event.key = fromUtf8(key->key);
        event.down = key->down;
        event.hid = key->hidUsage;
        event.character = fromUtf8(key->character);
        event.shift = key->shift;
        event.ctrl = key->ctrl;
        event.alt = key->alt;
        event.meta = key->meta;
        QCoro::Task<> sending = HostBridge::keyEvent(std::move(event));
        co_await sending;
    } else if (const auto* typed = std::get_if<TypeText>(&*decoded)) {
        QCoro::Task<> typing = _typeText(fromUtf8(typed->text));
        co_await typing;
    }
}

QCoro::Task<> HostInputController::_typeText(QString text) {
    if (text.size() > kMaxTypedText) {
        qsizetype keep = kMaxTypedText;
        // If 4095 units are followed by a surrogate pair, unit 4095 is the pair's first half, so
        // the cut moves from 4096 to 4095.
        if (text[keep - 1].isHighSurrogate()) --keep;  // never half a character
        qCInfo(lcSession, "Pellora: typed text cut from %lld to %lld characters",
               static_cast<long long>(text.size()), static_cast<long long>(keep));
        text.truncate(keep);
    }
    QPointer<HostInputController> self(this);
    const std::uint64_t epoch = _moveEpoch;
    // Pieces end at character boundaries (a line break CR LF or an accented letter stays whole);
    // each call is answered on a later turn of the event loop, so the desk keeps running
    // between pieces.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        // Adds whole graphemes until the piece holds at least kTypedTextPiece units, so the last
        // one may carry it past that size: 31 letters followed by CR LF give a piece of 33.
        while (end < text.size() && end - start < kTypedTextPiece) {
            const qsizetype next = finder.toNextBoundary();
            // toNextBoundary returns -1 once no boundary is left; taking the text's end instead
            // makes sure the loop advances.
            end = next > end ? next : text.size();
        }
        QCoro::Task<> sending = HostBridge::typeText(text.mid(start, end - start));
        co_await sending;
        // The object is tested first, since the other checks read members. The epoch catches a
        // session that ended and was followed by a new one during the await, when input would be
        // allowed again but this text belongs to the old session.
        if (!self || _moveEpoch != epoch || !hostInputAllowed()) co_return;
        start = end;
    }
}

QCoro::Task<> HostInputController::dispatchHostMouseMove(int displayIndex, double x, double y) {
    if (_moveInFlight) {
        // Overwrites an older waiting position; the task that owns the outstanding call picks it
        // up, so this one is finished.
        _pendingMove = PendingMove{displayIndex, x, y};
        co_return;
    }
    _moveInFlight = true;
    QPointer<HostInputController> self(this);
    // A session end clears the flag while this call may still be awaited; the epoch keeps
    // this task from touching the next session's moves.
    const std::uint64_t epoch = _moveEpoch;
    std::exception_ptr failure;
    try {
        co_await HostBridge::mouseMove(displayIndex, x, y);
        while (self && _moveEpoch == epoch && _pendingMove && hostInputAllowed()) {
            // The slot is emptied before the await, so a move arriving during the call can fill it
            // again and be sent on the next round.
            const PendingMove next = *std::exchange(_pendingMove, std::nullopt);
            co_await HostBridge::mouseMove(next.displayIndex, clampUnit(next.x), clampUnit(next.y));
        }
    } catch (...) {
        // Kept instead of rethrown at once, so that the in-flight flag is cleared on failure as
        // well; otherwise every later move would only be parked as pending.
        failure = std::current_exception();
    }
    if (self && _moveEpoch == epoch) _moveInFlight = false;
    if (failure) std::rethrow_exception(failure);
}

// ---- Permissions ----------------------------------------------------------------------------

void HostInputController::setHostAllowControl(bool allow) {
    // Makes repeated switching harmless: one change gives one release, one announcement and one
    // notification.
    if (allow == _hostAllowControl) return;
    // Set before the release below, so input arriving from here on is already refused and cannot
    // press something again after it.
    _hostAllowControl = allow;
    const bool showCursor = _session.hostShowCursor();
    const bool hasPeer = _session.hasPeerConnection();
    if (!allow) {
        _pendingMove.reset();
        releaseAllInput();
        startDetached(ignoringFailure(HostBridge::setCursorVisible(true)),
                      QStringLiteral("pointer visibility"));
        if (!showCursor && hasPeer) _session.recaptureCurrentDisplay();
    } else if (_role() == SessionRole::host && _phase() != SessionPhase::idle) {
        startDetached(_showPointerAfterControlOn(), QStringLiteral("pointer visibility"));
    }
    sendHostPermissions();
    _session.notify();
}

QCoro::Task<> HostInputController::_showPointerAfterControlOn() {
    QPointer<HostInputController> self(this);
    const bool showCursor = _session.hostShowCursor();
    try {
        co_await HostBridge::setCursorVisible(showCursor);
    } catch (const std::exception&) {
        // The pointer keeps its state; the recapture below still follows the option.
    }
    // The object is tested before any member is read. Role and peer connection are then read
    // again, because the session may have ended while the visibility call was awaited.
    if (!self || showCursor) co_return;
    if (_role() != SessionRole::host) co_return;
    if (!_session.hasPeerConnection()) co_return;
    _session.recaptureCurrentDisplay();
}

void HostInputController::setHostAllowFileTransfer(bool allow) {
    if (allow == _hostAllowFileTransfer) return;
    _hostAllowFileTransfer = allow;
    _session.setFileTransferAllowed(allow);
    sendHostPermissions();
    _session.notify();
}

std::string HostInputController::hostPermissionsMessage() const {
    return InputProtocol::encodeHostPermissions(_hostAllowControl, _hostAllowFileTransfer,
                                                kLocalPlatform);
}

void HostInputController::sendHostPermissions() {
    if (_role() != SessionRole::host) return;
    _session.sendControlText(hostPermissionsMessage());
}

// ---- Session life ---------------------------------------------------------------------------

void HostInputController::beginHostSession() {
    // Resets the permissions only; the move state was already cleared when the previous session
    // ended.
    _hostAllowControl = true;
    _hostAllowFileTransfer = true;
}

void HostInputController::resetForSessionEnd() {
    _hostAllowControl = true;
    _hostAllowFileTransfer = true;
    // Lets the next session number its moves from 0 again, since -1 is below it.
    _lastMoveSeq = -1;
    _moveInFlight = false;
    _pendingMove.reset();
    // Tasks of the ended session hold the old value, so they stop sending and leave the new
    // session's in-flight flag alone.
    ++_moveEpoch;
}

}  // namespace pellora
