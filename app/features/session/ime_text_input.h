#pragma once
// ImeTextInput: text typed through the platform's input method (on-screen keyboards,
// dictation, composed input such as IBus/Fcitx), turned into Backspace and Enter taps and
// "tt" messages.
//
// Two ways in, one way out:
//  - a hidden text field that always starts from the sentinel (four U+200B) with the caret
//    after it: every committed edit changes its text, textChanged() works out how many
//    characters were deleted before the caret and what was inserted, sends that, and asks
//    the caller to put the sentinel back;
//  - a raw input-method commit (QInputMethodEvent: commit string, replacement range), given
//    to commit().
// Single characters become key taps while sticky modifiers are armed; everything else is
// typed as text. Nothing is sent while the session is not connected.
//
// Thread: the Qt main thread. `sink` and `keyboard` must outlive this object.

#include <QString>

#include "features/session/local_key_event.h"
#include "features/session/remote_keyboard.h"
#include "features/session/session_input_sink.h"

namespace pellora {

struct ImeDelta {
    int deleteCount = 0;  // Backspace taps
    QString insertText;
    bool operator==(const ImeDelta&) const = default;
};

class ImeTextInput {
  public:
    static constexpr int kSentinelLength = 4;
    // Backspaces one commit may ask for; a larger replacement range is cut to this.
    static constexpr int kMaxCommitDeletes = 64;

    ImeTextInput(SessionInputSink& sink, RemoteKeyboard& keyboard);

    // Four U+200B ZERO WIDTH SPACE: the hidden field's text at rest, caret at 4.
    static QString sentinel();
    // deleteCount = 4 − the number of leading UTF-16 units that match the sentinel (at most
    // the text's length); insertText = the rest of the text.
    static ImeDelta computeImeDelta(const QString& text);
    // A commit that replaces `replacementLength` units starting `replacementStart` units
    // from the caret (QInputMethodEvent): when the range runs up to the caret, the units
    // before the caret are deleted (at most kMaxCommitDeletes); other ranges delete nothing.
    static ImeDelta deltaFromCommit(const QString& commitString, int replacementStart,
                                    int replacementLength);

    // The hidden field's text changed. Nothing happens while the input method is composing
    // or when the text is the sentinel. Otherwise the edit is sent (while connected) and
    // true returned: the caller then resets the field to the sentinel (caret at 4), which
    // calls back with the sentinel and is ignored.
    bool textChanged(const QString& text, bool composing);
    // Sends a committed edit (while connected).
    void commit(const QString& commitString, int replacementStart = 0, int replacementLength = 0);
    // The field's Send action (Enter on an on-screen keyboard): an Enter tap while connected.
    // The caller resets the field and keeps its focus.
    void submitted();

    // A hardware key seen by the hidden field while it has focus; true when the key went to
    // the remote keyboard (the field must not see it), false when the field should handle it
    // (plain characters, Backspace and Enter, which come back through textChanged).
    bool keyEvent(const LocalKeyEvent& event);

    void sendImeDelta(const ImeDelta& delta);

  private:
    SessionInputSink& _sink;
    RemoteKeyboard& _keyboard;
};

}  // namespace pellora
