/*
 * Routes a session's input, event, control and audio traffic between its data channels and the
 * rest of the program. Both ways in, openOn() and adopt(), store a channel by its label and
 * connect its signals, so later code needs no difference between client and host. Senders check
 * the state at the moment of sending and report failure by their result instead of holding the
 * data back. Code that sends file chunks awaits waitForControlBufferLow() before handing over
 * more, since the send methods for the control channel do not look at its queue.
 */
#include "services/session_channels.h"

#include <QTimer>
#include <stdexcept>

#include "core/detached_task.h"
#include "protocol/data_channel_labels.h"
#include "services/bool_completer.h"
#include "services/session_log.h"
#include "services/session_texts.h"
#include "webrtc/peer_connection.h"
#include "webrtc/session_channel_specs.h"

namespace pellora {

namespace {

using webrtc::DataChannel;
using webrtc::DataChannelState;

// The QPointer turns null when the peer connection deletes the channel, so a deleted channel reads
// as not open.
bool isOpen(const QPointer<DataChannel>& channel) {
    return channel && channel->state() == DataChannelState::open;
}

}  // namespace

SessionChannels::SessionChannels(SessionChannelTiming timing, QObject* parent)
    : QObject(parent), _timing(timing) {}

void SessionChannels::openOn(webrtc::PeerConnection& connection) {
    for (const webrtc::SessionChannelSpec& spec : webrtc::sessionChannelSpecs()) {
        std::string error;
        DataChannel* channel = connection.createDataChannel(spec.label, spec.init, &error);
        // Channels adopted before the failure stay adopted. The caller, _createOffer(), catches
        // the exception and ends the attempt.
        if (!channel) throw std::runtime_error(error);
        adopt(channel);
    }
}

bool SessionChannels::adopt(DataChannel* channel) {
    if (!channel) return false;
    const std::string& label = channel->label();
    if (label == channel_label::kInput) {
        _input = channel;
        _bindInput(channel);
    } else if (label == channel_label::kEvents) {
        _events = channel;
        _bindInput(channel);
    } else if (label == channel_label::kControl) {
        // Stored before it is bound: _bindControl() may emit controlOpened at once, and a handler
        // that sends in reply needs _control to be set.
        _control = channel;
        _bindControl(channel);
    } else if (label == channel_label::kAudio) {
        _audio = channel;
        _bindAudio(channel);
    } else {
        return false;
    }
    return true;
}

void SessionChannels::_bindInput(DataChannel* channel) {
    // Pointer and keys must not wait behind a file's chunks on the control channel.
    channel->setUrgentDelivery(true);
    Q_EMIT inputChannelAdopted(channel);
}

void SessionChannels::_bindControl(DataChannel* channel) {
    channel->setBufferedAmountLowThreshold(kControlLowThreshold);
    QObject::connect(channel, &DataChannel::stateChanged, this, [this](DataChannelState state) {
        if (state == DataChannelState::open) {
            Q_EMIT controlOpened();
        } else if (state == DataChannelState::closed) {
            Q_EMIT controlClosed();
        }
    });
    QObject::connect(channel, &DataChannel::textMessage, this,
                     [this, channel](const std::string& text) {
                         // Drops what still arrives from a channel that is no longer the current
                         // one, because another with the same label took its place or closeAll()
                         // cleared the pointer.
                         if (channel == _control) Q_EMIT controlText(text);
                     });
    QObject::connect(channel, &DataChannel::binaryMessage, this,
                     [this, channel](const QByteArray& bytes) {
                         if (channel == _control) Q_EMIT controlBinary(bytes);
                     });
    // A channel the peer announced may be open already.
    if (channel->state() == DataChannelState::open) Q_EMIT controlOpened();
}

void SessionChannels::_bindAudio(DataChannel* channel) {
    QObject::connect(channel, &DataChannel::stateChanged, this, [this](DataChannelState state) {
        if (state == DataChannelState::open) {
            Q_EMIT audioOpened();
        } else if (state == DataChannelState::closed) {
            Q_EMIT audioClosed();
        }
    });
    QObject::connect(channel, &DataChannel::binaryMessage, this,
                     [this, channel](const QByteArray& packet) {
                         if (channel == _audio) Q_EMIT audioPacket(packet);
                     });
    if (channel->state() == DataChannelState::open) Q_EMIT audioOpened();
}

// The limit is inclusive: with 65,536 bytes queued the packet still goes out, with 65,537 it is
// dropped.
bool SessionChannels::sendAudio(const QByteArray& packet) {
    // Under congestion sound is lost, not delayed: a packet late by a queue is worth nothing.
    if (!isOpen(_audio) || _audio->bufferedAmount() > kAudioBufferLimit) return false;
    return _audio->sendBinary(packet).ok();
}

bool SessionChannels::sendInput(const std::string& text) {
    if (!isOpen(_input)) return false;
    return _input->sendText(text).ok();
}

// The fallback depends on the channel's state alone. A send that fails on an open events channel
// is not tried again on the input channel.
bool SessionChannels::sendReliableInput(const std::string& text) {
    if (!isOpen(_events)) return sendInput(text);
    return _events->sendText(text).ok();
}

// The text is taken by value so that the coroutine owns it. QCoro tasks start at once and this one
// has no co_await, so the send is done by the time the call returns.
QCoro::Task<bool> SessionChannels::sendControl(std::string text) {
    if (!isOpen(_control)) co_return false;
    const webrtc::RtcStatus sent = _control->sendText(text);
    if (!sent.ok()) {
        qCWarning(lcSession, "Pellora: control send failed: %s", sent.error.c_str());
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SessionChannels::sendControlBinary(QByteArray bytes) {
    if (!isOpen(_control)) co_return false;
    const webrtc::RtcStatus sent = _control->sendBinary(bytes);
    if (!sent.ok()) {
        qCWarning(lcSession, "Pellora: control send failed: %s", sent.error.c_str());
        co_return false;
    }
    co_return true;
}

// The result is lost here: a failed send is logged, but a text dropped because the channel is not
// open leaves no trace.
void SessionChannels::sendControlDetached(std::string text) {
    startDetached(sendControl(std::move(text)), QStringLiteral("control send"));
}

QCoro::Task<std::optional<QString>> SessionChannels::waitForControlBufferLow() {
    const QPointer<DataChannel> channel = _control;
    if (!channel) co_return std::nullopt;
    // This object may be destroyed during the co_await. The loop therefore tests self before it
    // reads _control through it.
    QPointer<SessionChannels> self(this);
    const auto deadline = std::chrono::steady_clock::now() + _timing.drainTimeout;
    const std::chrono::milliseconds poll = _timing.drainPoll;
    while (self && channel && channel == self->_control &&
           channel->state() == DataChannelState::open &&
           channel->bufferedAmount() > kControlDrainLimit) {
        // Tested after the loop condition, so a queue that drained just at the deadline still
        // counts as success. With 1,048,576 bytes queued the loop ends; with one byte more it goes
        // on.
        if (std::chrono::steady_clock::now() >= deadline) co_return session_text::kNotDraining;
        // Declared before the context, so the context is destroyed first at the end of the round.
        // That cuts the connection and the timer, whose lambdas hold a reference to woken.
        BoolCompleter woken;
        QObject context;
        QObject::connect(channel.data(), &DataChannel::bufferedAmountLow, &context,
                         [&woken] { woken.complete(true); });
        // The poll wakes the loop even without a low signal, so that a closed or replaced channel
        // and the deadline are noticed.
        QTimer::singleShot(poll, &context, [&woken] { woken.complete(true); });
        co_await woken;
    }
    co_return std::nullopt;
}

bool SessionChannels::controlOpen() const {
    return isOpen(_control);
}

bool SessionChannels::audioOpen() const {
    return isOpen(_audio);
}

void SessionChannels::closeAll() {
    // The pointers are cleared as well, so later sends return false and late messages fail the
    // comparison with the current channel.
    for (QPointer<DataChannel>* channel : {&_input, &_events, &_control, &_audio}) {
        if (*channel) (*channel)->close();
        *channel = nullptr;
    }
}

}  // namespace pellora
