#pragma once
// SessionInputSink: what the session screen's input logic needs from the live session —
// whether it is connected, which remote display is viewed, and the two ways of sending an
// input message. The session manager's screen adapter implements it; tests record.
//
// Thread: the Qt main thread. The sink must outlive every object that borrows it.

#include <string>

namespace pellora {

class SessionInputSink {
  public:
    virtual ~SessionInputSink() = default;

    // The session's phase is connected.
    virtual bool isConnected() const = 0;
    // The index of the remote display being viewed (the "d" of pointer messages).
    virtual int hostMonitorIndex() const = 0;
    // "pel-input": unordered, no retransmits. False (and the message dropped) when the
    // channel is not open.
    virtual bool sendInputMessage(const std::string& message) = 0;
    // "pel-events": ordered and reliable; falls back to sendInputMessage when that channel is
    // not open.
    virtual bool sendReliableInputMessage(const std::string& message) = 0;
};

}  // namespace pellora
