#pragma once
// SessionAudio: the host's sound in a session, on both sides of the "pel-audio" channel.
//  - Host: the plug-in's capture runs while the audio channel is open and the client has not
//    asked for silence ("am"); each captured packet is sent as one binary message while the
//    channel holds at most 64 KiB, else dropped (sendAudio): never queued here.
//  - Client: packets arriving on the channel go to the DesktopAudioPlayer unless the user
//    muted the sound; the mute switch (toggleMute) stops playback and tells the host with
//    "am". The switch outlives sessions; a new client connection clears it.
// The host's reaction to "am" is the control handlers' (SessionControlHandlers::onAudioMute).
//
// The session manager makes one, binds each attempt to it (bindAttempt: the connections die
// with the attempt's retirement) and resets it when a session ends. The captured packets come
// through the host bridge's audio packet listener, which the last SessionAudio made receives.
//
// Thread and lifetime: the Qt main thread. Lives as long as the session manager, longer than
// every attempt bound to it.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <cstdint>

#include "services/desktop_audio_player.h"

namespace pellora {

class SessionAttempt;

class SessionAudio : public QObject {
    Q_OBJECT
  public:
    explicit SessionAudio(
        DesktopAudioPlayer::Output output = DesktopAudioPlayer::hostBridgeOutput(),
        QObject* parent = nullptr);

    // The attempt's audio channel: starts or stops the host's capture with it, and plays
    // what reaches a client.
    void bindAttempt(SessionAttempt& attempt);
    // Host: one packet the plug-in captured.
    void onHostCapturedPacket(const QByteArray& packet);

    // Client: the user's mute switch.
    bool muted() const { return _muted; }
    void toggleMute();
    // The first user gesture of a session allows playback (nothing to do on this platform).
    void unlock() { _player.unlockPlayback(); }
    // A client connection starts: the switch is off and playback allowed.
    void startClientConnection();
    // The session ended: the player stops (and forgets its last sequence number).
    void resetForSessionEnd();

    // Packets received on the audio channel as client (muted or not) and sent as host, in
    // this run: what travels on the wire.
    std::uint64_t packetsReceived() const { return _packetsReceived; }
    std::uint64_t packetsSent() const { return _packetsSent; }
    DesktopAudioPlayer& player() { return _player; }

  Q_SIGNALS:
    // The mute switch changed.
    void changed();

  private:
    // The bound attempt, while it is the session's current one.
    SessionAttempt* _current() const;

    DesktopAudioPlayer _player;
    QPointer<SessionAttempt> _attempt;
    bool _muted = false;
    std::uint64_t _packetsReceived = 0;
    std::uint64_t _packetsSent = 0;
};

}  // namespace pellora
