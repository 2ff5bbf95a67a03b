/*
 * Moves local text to the host in steps that may finish later: the clipboard is read, handed to
 * the syncToRemote hook, and its answer leads to a snack or, for a paste, to a delayed key chord.
 * _alive guards the hook's answers, and the timer holds back the chord.
 */
#include "features/session/clipboard_commands.h"

#include "features/session/session_screen_texts.h"
#include "features/session/shortcut_commands.h"

namespace pellora {

ClipboardCommands::ClipboardCommands(SessionInputSink& sink, RemoteKeyboard& keyboard,
                                     InputClock& clock, Hooks hooks)
    : _sink(sink),
      _keyboard(keyboard),
      _hooks(std::move(hooks)),
      _pasteTimer(clock.createTimer()) {}

ClipboardCommands::~ClipboardCommands() {
    *_alive = false;
    // A pending paste captures this, so it must not fire once the object is gone.
    _pasteTimer->stop();
}

QString ClipboardCommands::_readClipboard() const {
    return _hooks.readClipboardText ? _hooks.readClipboardText() : QString();
}

void ClipboardCommands::_snack(const QString& text) const {
    if (_hooks.showSnack) _hooks.showSnack(text, kSnackDuration);
}

void ClipboardCommands::syncClipboard() {
    const QString text = _readClipboard();
    if (text.isEmpty()) {
        _snack(session_screen_text::kClipboardEmpty);
        return;
    }
    if (!_sink.isConnected() || !_hooks.syncToRemote) return;
    // The callback holds only a weak pointer; it expires with this object, and the test comes
    // before any member is used.
    std::weak_ptr<bool> alive = _alive;
    _hooks.syncToRemote(text, [this, alive](bool sent) {
        if (alive.expired()) return;
        _snack(sent ? session_screen_text::kClipboardSent
                    : session_screen_text::kClipboardNotReady);
    });
}

void ClipboardCommands::pasteLocalClipboard(HostOs platform) {
    if (!_sink.isConnected()) return;
    const QString text = _readClipboard();
    if (text.isEmpty() || !_hooks.syncToRemote) {
        // Without text there is nothing to wait for, so the chord goes out at once and without a
        // snack.
        _tapPaste(platform, false);
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    _hooks.syncToRemote(text, [this, alive, platform](bool) {
        if (alive.expired()) return;
        // The host needs a moment to put the text on its clipboard before the paste keys.
        _pasteTimer->start(kPasteDelay, [this, platform] { _tapPaste(platform, true); });
    });
}

void ClipboardCommands::_tapPaste(HostOs platform, bool hadText) {
    // Checked again because the session can end during the delay.
    if (!_sink.isConnected()) return;
    _keyboard.tap(RemoteKey::letter('v'), std::nullopt, {primaryShortcutModifier(platform)});
    if (hadText) _snack(session_screen_text::kClipboardPasted);
}

}  // namespace pellora
