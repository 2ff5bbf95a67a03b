#pragma once
// RemoteKeyboard: turns the client's key events and shortcut taps into "ke" messages and
// keeps the state that makes them safe — which keys are down on the host and owe an up, and
// the one-shot ("sticky") modifiers armed from the keys menu for the next key, character or
// click.
//
// Physical keys are told apart by their native scan code (the X keycode), or by the Qt key
// when an event carries no scan code. Every message goes through the send function, which
// the screen binds to the session's reliable events channel; a message that cannot be sent
// is dropped there, and the key state moves on as if it had gone out (releaseAll sends the
// owed ups later).
//
// Thread: the Qt main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "features/session/local_key_event.h"
#include "features/session/remote_key.h"

namespace pellora {

class RemoteKeyboard {
  public:
    using SendFunction = std::function<void(const std::string& message)>;
    using PhysicalKey = std::uint64_t;

    explicit RemoteKeyboard(SendFunction send);
    RemoteKeyboard(const RemoteKeyboard&) = delete;
    RemoteKeyboard& operator=(const RemoteKeyboard&) = delete;

    // A hardware key event while the remote view has keyboard focus; true when handled (all
    // presses, repeats and releases are, even when nothing was sent).
    //  - press / repeat: with sticky modifiers armed, the first press of a non-modifier key
    //    becomes one complete tap with them (its repeats and release are then swallowed);
    //    otherwise a key down is sent, with the character, and the key is owed an up. Every
    //    repeat sends one more down of the same key.
    //  - release: sends the owed up. Qt's X11 auto-repeat releases (a release flagged
    //    auto-repeat, always followed by a press) are swallowed.
    bool handleKeyEvent(const LocalKeyEvent& event);

    // Taps `key`: presses `modifiers` and the armed sticky modifiers (which are disarmed) in
    // the order ctrl, alt, shift, meta, the key down and up, then the modifiers up in reverse.
    // A chord with any modifier but Shift carries no character.
    void tap(const RemoteKey& key, std::optional<QString> character = std::nullopt,
             RemoteModifiers modifiers = {});
    // With sticky modifiers armed, taps the key of a one-UTF-16-unit character with them and
    // returns true; otherwise false and nothing is sent.
    bool tapCharWithSticky(const QString& text);

    RemoteModifiers sticky() const { return _sticky; }
    void toggleSticky(RemoteModifier modifier);
    void clearSticky();
    // Called before a click's first press: presses the armed sticky modifiers (disarming
    // them) unless click modifiers are already down.
    void pressStickyForClick();
    // Called when a click's last button is up: releases the click modifiers.
    void releaseStickyAfterClick();

    // Sends the up of every held key (no character, no flags), releases click modifiers and
    // forgets swallowed keys. Sticky modifiers stay armed.
    void releaseAll();

    // The key's down was sent and its up is owed.
    bool isDown(PhysicalKey key) const;
    bool isTapped(PhysicalKey key) const { return _tapped.contains(key); }
    bool anyHeld() const { return !_held.empty(); }
    // The identity of the physical key of an event.
    static PhysicalKey physicalKeyOf(const LocalKeyEvent& event);

    // Runs after every change of the sticky set (the keys menu shows it).
    void setStickyListener(std::function<void()> listener) {
        _stickyListener = std::move(listener);
    }

  private:
    void _setSticky(RemoteModifiers sticky);
    void _sendKe(const RemoteKey& key, bool down, const std::optional<QString>& character,
                 RemoteModifiers flags, bool shift = false, bool ctrl = false, bool alt = false,
                 bool meta = false);
    const RemoteKey* _heldKey(PhysicalKey key) const;

    SendFunction _send;
    RemoteModifiers _sticky;
    std::vector<std::pair<PhysicalKey, RemoteKey>> _held;  // in the order of their downs
    std::set<PhysicalKey> _tapped;
    std::vector<RemoteModifier> _clickMods;
    RemoteModifiers _activeMods;
    std::function<void()> _stickyListener;
};

}  // namespace pellora
