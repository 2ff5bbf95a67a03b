#pragma once
// ClipboardCommands: the clipboard menu's two entries that move local text to the host.
//  - syncClipboard ("Push Local Clipboard Only"): sends the local clipboard text as "cb" and
//    reports the outcome in a snack bar.
//  - pasteLocalClipboard ("Sync & Paste Local Clipboard"): sends the text (when there is
//    any), waits kPasteDelay so the host has it on its clipboard, then taps the host's paste
//    chord. With an empty clipboard the chord still goes out, so the host pastes its own.
//
// The hooks reach the platform and the session: reading the clipboard (a failure reads as
// empty), sending it on the control channel (the session manager's
// syncLocalClipboardToRemote; `done` receives whether it went out, possibly later), and
// showing a snack bar. Answers that arrive after this object is gone are ignored.
//
// Thread: the Qt main thread. `sink`, `keyboard` and `clock` must outlive this object.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "features/session/host_os.h"
#include "features/session/input_clock.h"
#include "features/session/remote_keyboard.h"
#include "features/session/session_input_sink.h"

namespace pellora {

class ClipboardCommands {
  public:
    static constexpr std::chrono::milliseconds kPasteDelay{35};
    static constexpr std::chrono::milliseconds kSnackDuration{1000};

    struct Hooks {
        std::function<QString()> readClipboardText;
        std::function<void(const QString& text, std::function<void(bool sent)> done)> syncToRemote;
        std::function<void(const QString& text, std::chrono::milliseconds duration)> showSnack;
    };

    ClipboardCommands(SessionInputSink& sink, RemoteKeyboard& keyboard, InputClock& clock,
                      Hooks hooks);
    ~ClipboardCommands();
    ClipboardCommands(const ClipboardCommands&) = delete;
    ClipboardCommands& operator=(const ClipboardCommands&) = delete;

    void syncClipboard();
    void pasteLocalClipboard(HostOs platform);

  private:
    QString _readClipboard() const;
    void _snack(const QString& text) const;
    void _tapPaste(HostOs platform, bool hadText);

    SessionInputSink& _sink;
    RemoteKeyboard& _keyboard;
    Hooks _hooks;
    std::unique_ptr<InputTimer> _pasteTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace pellora
