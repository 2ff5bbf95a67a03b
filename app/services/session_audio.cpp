#include "services/session_audio.h"

#include "core/detached_task.h"
#include "host_bridge/host_bridge.h"
#include "protocol/input_protocol.h"
#include "services/session_attempt.h"
#include "services/session_channels.h"
#include "services/session_log.h"

namespace pellora {

namespace {

QCoro::Task<> startCapture() {
    // The outcome changes nothing: without a capture the session simply has no sound.
    const bool started = co_await HostBridge::startAudioCapture();
    if (!started) qCInfo(lcSession, "Pellora: desktop audio capture did not start");
}

}  // namespace

SessionAudio::SessionAudio(DesktopAudioPlayer::Output output, QObject* parent)
    : QObject(parent), _player(std::move(output)) {
    QPointer<SessionAudio> self(this);
    HostBridge::setAudioPacketListener([self](const QByteArray& packet) {
        if (self) self->onHostCapturedPacket(packet);
    });
}

void SessionAudio::bindAttempt(SessionAttempt& attempt) {
    _attempt = &attempt;
    SessionChannels& channels = attempt.channels();
    SessionAttempt* bound = &attempt;
    // The attempt is the context: its retirement cuts these connections.
    QObject::connect(&channels, &SessionChannels::audioOpened, bound, [bound] {
        if (bound->role() == SessionRole::host && !bound->hostAudioMuted()) {
            startDetached(startCapture(), QStringLiteral("audio capture start"));
        }
    });
    QObject::connect(&channels, &SessionChannels::audioClosed, bound, [this, bound] {
        if (bound->role() == SessionRole::host) {
            startDetached(HostBridge::stopAudioCapture(), QStringLiteral("audio capture stop"));
        } else if (bound->role() == SessionRole::client) {
            _player.stop();
        }
    });
    QObject::connect(&channels, &SessionChannels::controlOpened, bound, [this, bound] {
        // A reconnect made by the system keeps the user's mute: the new session's host hears
        // of it at once.
        if (bound->role() == SessionRole::client && _muted) {
            bound->channels().sendControlDetached(InputProtocol::encodeAudioMute(true));
        }
    });
    QObject::connect(&channels, &SessionChannels::audioPacket, bound,
                     [this, bound](const QByteArray& packet) {
                         if (bound->role() != SessionRole::client) return;
                         ++_packetsReceived;
                         if (!_muted) _player.handlePacket(packet);
                     });
}

SessionAttempt* SessionAudio::_current() const {
    return _attempt && !_attempt->retired() ? _attempt.data() : nullptr;
}

void SessionAudio::onHostCapturedPacket(const QByteArray& packet) {
    SessionAttempt* attempt = _current();
    if (!attempt || attempt->role() != SessionRole::host || attempt->hostAudioMuted()) return;
    if (attempt->channels().sendAudio(packet)) ++_packetsSent;
}

void SessionAudio::toggleMute() {
    _muted = !_muted;
    _player.setMuted(_muted);
    // Sound reaches this desk only through the audio channel (the host sends no audio track),
    // so there is no media track or renderer output to silence as well.
    SessionAttempt* attempt = _current();
    if (attempt && attempt->role() == SessionRole::client && attempt->channels().controlOpen()) {
        attempt->channels().sendControlDetached(InputProtocol::encodeAudioMute(_muted));
    }
    Q_EMIT changed();
}

void SessionAudio::startClientConnection() {
    const bool wasMuted = std::exchange(_muted, false);
    _player.setMuted(false);
    _player.unlockPlayback();
    if (wasMuted) Q_EMIT changed();
}

void SessionAudio::resetForSessionEnd() {
    _player.stop();
}

}  // namespace pellora
