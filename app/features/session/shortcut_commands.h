#pragma once
// The commands of the shortcut and clipboard menus (and the bottom bar's Copy / Cut / Paste
// chips): each menu entry yields a command string, and onSpecialKey() performs it. Chord
// commands tap a key with modifiers chosen by the host's platform; "fn:N" taps F1 … F12;
// "sticky:M" arms or disarms a one-shot modifier; "text", "sync_clip" and "paste_local" are
// handed back for the screen to perform (a dialog, the clipboard).
//
// Commands: "copy", "cut", "paste", "select_all", "undo", "redo", "find", "save", "taskmgr",
// "cad", "lock", "win", "alttab", "taskview", "desktop", "run", "explorer", "snip",
// "close_win", "refresh", "prtsc", "esc", "terminal" (Linux hosts only), "fn:1" … "fn:12",
// "sticky:ctrl|alt|shift|meta", "text", "sync_clip", "paste_local". Anything else does
// nothing.
//
// Thread: the Qt main thread. `sink` and `keyboard` must outlive ShortcutCommands.

#include <QString>
#include <optional>

#include "features/session/host_os.h"
#include "features/session/remote_key.h"
#include "features/session/remote_keyboard.h"
#include "features/session/session_input_sink.h"

namespace pellora {

struct ShortcutAction {
    enum class Kind {
        tap,                  // tap `key` with `modifiers`
        toggleSticky,         // toggle `sticky`
        quickType,            // open the quick-type dialog
        syncClipboard,        // push the local clipboard to the host
        pasteLocalClipboard,  // push it, then paste on the host
    };
    Kind kind = Kind::tap;
    RemoteKey key;
    RemoteModifiers modifiers;
    RemoteModifier sticky = RemoteModifier::ctrl;
    bool operator==(const ShortcutAction&) const = default;
};

// The modifier of the everyday application chords: Meta (Command) on macOS, else Ctrl.
RemoteModifier primaryShortcutModifier(HostOs platform);

// What a command does for a host of this platform; nothing for an unknown command.
std::optional<ShortcutAction> resolveShortcutCommand(const QString& command, HostOs platform);

class ShortcutCommands {
  public:
    ShortcutCommands(SessionInputSink& sink, RemoteKeyboard& keyboard);

    // Performs a tap (only while connected) or a sticky toggle, and returns the resolved
    // action; quickType, syncClipboard and pasteLocalClipboard are returned without effect
    // for the screen to carry out. Nothing for an unknown command.
    std::optional<ShortcutAction> onSpecialKey(const QString& command, HostOs platform);
    // A tap of the keyboard, only while connected (armed sticky modifiers join it).
    void tapKey(const RemoteKey& key, RemoteModifiers modifiers = {});

  private:
    SessionInputSink& _sink;
    RemoteKeyboard& _keyboard;
};

}  // namespace pellora
