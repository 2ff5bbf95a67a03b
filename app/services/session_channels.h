#pragma once
// SessionChannels: one session's four data channels and the rules for sending on them.
//
// The client opens the channels on its peer connection (openOn); the host adopts them as the
// peer connection announces them (adopt). A channel is known by its label; one with another
// label is left alone. What arrives is passed on by signal: the input channels to whoever
// applies input (inputChannelAdopted), the control channel's texts (controlText), binary
// messages (controlBinary: file chunks) and its opening and closing, the audio channel's packets
// (audioPacket) and its opening and closing.
//
// Sending never queues: a text for a channel that is not open is dropped and the result says
// so. The control channel carries file chunks too, so it has a back-pressure rule: the channel
// reports "low" at 512 KiB and a sender waits (waitForControlBufferLow) while more than 1 MiB
// is queued, so one chunk never waits behind a full megabyte. Sound is never queued: a packet
// is sent only while the audio channel holds at most kAudioBufferLimit, else it is lost.
//
// Thread: the Qt main thread. The channels belong to their peer connection; this object only
// borrows them (QPointer), so it may outlive or die before them.

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>
#include <string>

#include "webrtc/data_channel.h"

namespace pellora {

namespace webrtc {
class PeerConnection;
}

struct SessionChannelTiming {
    // How often a sender waiting for the control channel to drain looks again, and how long
    // it waits at most.
    std::chrono::milliseconds drainPoll{15};
    std::chrono::milliseconds drainTimeout{60'000};
};

class SessionChannels : public QObject {
    Q_OBJECT
  public:
    static constexpr std::uint64_t kControlLowThreshold = 524'288;
    static constexpr std::uint64_t kControlDrainLimit = 1'048'576;
    static constexpr std::uint64_t kAudioBufferLimit = 65'536;

    explicit SessionChannels(SessionChannelTiming timing = {}, QObject* parent = nullptr);

    // Client: creates the four channels on `connection` in their order and adopts them.
    // Throws std::runtime_error with the stack's error when one cannot be created.
    void openOn(webrtc::PeerConnection& connection);
    // Takes `channel` as the one its label names; false when the label is not a session's.
    bool adopt(webrtc::DataChannel* channel);

    // On "pel-input".
    bool sendInput(const std::string& text);
    // On "pel-events", or on "pel-input" while "pel-events" is not open.
    bool sendReliableInput(const std::string& text);
    // On "pel-control"; false when it is not open or the send failed (logged). The text is
    // handed to the channel before the task first suspends, so detached sends keep the order
    // of the calls.
    QCoro::Task<bool> sendControl(std::string text);
    void sendControlDetached(std::string text);
    // One binary message on "pel-control" (a file chunk); false when it is not open or the send
    // failed (logged). Handed to the channel before the task first suspends, like sendControl.
    QCoro::Task<bool> sendControlBinary(QByteArray bytes);
    // Waits until the control channel holds at most kControlDrainLimit; nullopt, or the error
    // text "Data channel is not draining" after drainTimeout. Stops waiting as soon as the
    // channel closed or this object is gone: the sender then finds no open channel.
    QCoro::Task<std::optional<QString>> waitForControlBufferLow();

    // One audio packet on "pel-audio" as a binary message; false (nothing queued) when the
    // channel is not open, holds more than kAudioBufferLimit, or the send failed.
    bool sendAudio(const QByteArray& packet);

    bool controlOpen() const;
    bool audioOpen() const;
    webrtc::DataChannel* control() const { return _control; }

    // Closes every channel still open (the end of a session).
    void closeAll();

  Q_SIGNALS:
    // A "pel-input" or "pel-events" channel was adopted.
    void inputChannelAdopted(webrtc::DataChannel* channel);
    // The control channel is open (at once when it was adopted open).
    void controlOpened();
    void controlClosed();
    void controlText(const std::string& text);
    void controlBinary(const QByteArray& bytes);
    // The audio channel is open (at once when it was adopted open), closed, or brought a
    // binary message (text messages on it are ignored).
    void audioOpened();
    void audioClosed();
    void audioPacket(const QByteArray& packet);

  private:
    void _bindInput(webrtc::DataChannel* channel);
    void _bindControl(webrtc::DataChannel* channel);
    void _bindAudio(webrtc::DataChannel* channel);

    SessionChannelTiming _timing;
    QPointer<webrtc::DataChannel> _input;
    QPointer<webrtc::DataChannel> _events;
    QPointer<webrtc::DataChannel> _control;
    QPointer<webrtc::DataChannel> _audio;
};

}  // namespace pellora
