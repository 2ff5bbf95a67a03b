/*
 * Resolves a command string to a ShortcutAction and carries out the kinds that concern the remote
 * keyboard. resolveShortcutCommand tries the names common to all hosts first, then the fn: and
 * sticky: prefixes, and last the table of the host's platform. onSpecialKey acts on the result by
 * tapping a key or toggling a sticky modifier, then hands the action back so that its caller can
 * do the quick-type and clipboard kinds. An unknown command gives nullopt and sends nothing.
 */
#include "features/session/shortcut_commands.h"

#include <string>

namespace pellora {
namespace {

using M = RemoteModifier;

// The last field is the sticky modifier, which onSpecialKey reads only for toggleSticky; M::ctrl
// merely fills it here.
ShortcutAction chord(RemoteKey key, RemoteModifiers modifiers = {}) {
    return {ShortcutAction::Kind::tap, std::move(key), modifiers, M::ctrl};
}

// The callers pass fixed numbers or a result of functionNumber, all within 1..12; a number that
// RemoteKey::function turns down would become a default RemoteKey.
RemoteKey fn(int n) {
    return RemoteKey::function(n).value_or(RemoteKey{});
}

RemoteKey letter(char c) {
    return RemoteKey::letter(c);
}

// The everyday application chords: the same letter with the primary modifier everywhere.
std::optional<char> primaryChordLetter(const std::string& command) {
    if (command == "copy") return 'c';
    if (command == "cut") return 'x';
    if (command == "paste") return 'v';
    if (command == "select_all") return 'a';
    if (command == "undo") return 'z';
    if (command == "find") return 'f';
    if (command == "save") return 's';
    return std::nullopt;
}

// Also serves Linux hosts for each name that linuxChord does not answer itself, so changing lock
// here changes it there too, while changing redo does not.
std::optional<ShortcutAction> pcChord(const std::string& c) {
    if (c == "redo") return chord(letter('y'), {M::ctrl});
    if (c == "taskmgr") return chord(RemoteKey::escape(), {M::ctrl, M::shift});
    if (c == "cad") return chord(RemoteKey::deleteKey(), {M::ctrl, M::alt});
    if (c == "lock") return chord(letter('l'), {M::meta});
    // The modifier is tapped as a key of its own, with no other modifier held.
    if (c == "win") return chord(modifierKey(M::meta));
    if (c == "alttab") return chord(RemoteKey::tab(), {M::alt});
    if (c == "taskview") return chord(RemoteKey::tab(), {M::meta});
    if (c == "desktop") return chord(letter('d'), {M::meta});
    if (c == "run") return chord(letter('r'), {M::meta});
    if (c == "explorer") return chord(letter('e'), {M::meta});
    if (c == "snip") return chord(letter('s'), {M::meta, M::shift});
    if (c == "close_win") return chord(fn(4), {M::alt});
    if (c == "refresh") return chord(fn(5));
    return std::nullopt;
}

// Has no fallback to pcChord: a name missing from this table resolves to nothing on macOS, so a
// command added for PC hosts needs its own entry here.
std::optional<ShortcutAction> macChord(const std::string& c) {
    if (c == "redo") return chord(letter('z'), {M::meta, M::shift});
    if (c == "taskmgr") return chord(RemoteKey::escape(), {M::meta, M::alt});
    if (c == "cad") return chord(RemoteKey::deleteKey(), {M::ctrl, M::alt});
    if (c == "lock") return chord(letter('q'), {M::ctrl, M::meta});
    if (c == "win") return chord(modifierKey(M::meta));
    if (c == "alttab") return chord(RemoteKey::tab(), {M::meta});
    if (c == "taskview") return chord(RemoteKey::arrowUp(), {M::ctrl});
    if (c == "desktop") return chord(fn(11));
    if (c == "run") return chord(RemoteKey::space(), {M::meta});
    if (c == "explorer") return chord(letter('e'), {M::meta});
    if (c == "snip") return chord(RemoteKey::digit4(), {M::meta, M::shift});
    if (c == "close_win") return chord(letter('q'), {M::meta});
    if (c == "refresh") return chord(letter('r'), {M::meta});
    return std::nullopt;
}

// GNOME and KDE agree on these: Ctrl+Shift+Z redoes in GTK and Qt applications, Alt+F2
// opens the run-a-command prompt, Print starts the interactive screenshot tool, and
// Ctrl+Alt+T opens a terminal. The rest is shared with PC hosts (Super+L locks, Super
// alone opens the activities overview / launcher, Ctrl+Alt+Del asks to log out).
std::optional<ShortcutAction> linuxChord(const std::string& c) {
    // These entries must come before the call to pcChord, which also knows redo, run and snip and
    // would answer with the PC chords, such as Ctrl+Y for redo.
    if (c == "redo") return chord(letter('z'), {M::ctrl, M::shift});
    if (c == "run") return chord(fn(2), {M::alt});
    if (c == "snip") return chord(RemoteKey::printScreen());
    if (c == "terminal") return chord(letter('t'), {M::ctrl, M::alt});
    return pcChord(c);
}

// A decimal 1..12 with nothing around it.
std::optional<int> functionNumber(const std::string& digits) {
    // The length limit also keeps n at 99 or below, so the sum cannot overflow.
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    int n = 0;
    for (char d : digits) {
        if (d < '0' || d > '9') return std::nullopt;
        n = n * 10 + (d - '0');
    }
    // "12" builds up as 1, then 1 * 10 + 2 = 12, and passes. "13" is out of range, and "05" reads
    // as 5 but is refused for its leading zero.
    if (n < 1 || n > 12 || digits.front() == '0') return std::nullopt;
    return n;
}

}  // namespace

RemoteModifier primaryShortcutModifier(HostOs platform) {
    return platform == HostOs::macos ? M::meta : M::ctrl;
}

std::optional<ShortcutAction> resolveShortcutCommand(const QString& command, HostOs platform) {
    const std::string c = command.toStdString();
    // The letter is the same on every platform and only the modifier differs: copy becomes Meta+C
    // on macOS and Ctrl+C elsewhere.
    if (auto l = primaryChordLetter(c))
        return chord(letter(*l), {primaryShortcutModifier(platform)});
    if (c == "prtsc") return chord(RemoteKey::printScreen());
    if (c == "esc") return chord(RemoteKey::escape());
    if (c == "text") return ShortcutAction{ShortcutAction::Kind::quickType, {}, {}, M::ctrl};
    if (c == "sync_clip")
        return ShortcutAction{ShortcutAction::Kind::syncClipboard, {}, {}, M::ctrl};
    if (c == "paste_local")
        return ShortcutAction{ShortcutAction::Kind::pasteLocalClipboard, {}, {}, M::ctrl};
    // A prefixed command is settled inside its own branch: "fn:5" taps F5, while "fn:13" returns
    // nullopt at once and is not looked up in the platform tables.
    if (c.starts_with("fn:")) {
        if (auto n = functionNumber(c.substr(3))) return chord(fn(*n));
        return std::nullopt;
    }
    // The modifier travels in the sticky field; key and modifiers stay empty because nothing is
    // tapped.
    if (c.starts_with("sticky:")) {
        if (auto m = modifierFromName(c.substr(7)))
            return ShortcutAction{ShortcutAction::Kind::toggleSticky, {}, {}, *m};
        return std::nullopt;
    }
    switch (platform) {
        case HostOs::macos:
            return macChord(c);
        case HostOs::linuxDesktop:
            return linuxChord(c);
        case HostOs::pc:
            return pcChord(c);
    }
    // Reached only if platform holds a value that matches none of the cases.
    return std::nullopt;
}

ShortcutCommands::ShortcutCommands(SessionInputSink& sink, RemoteKeyboard& keyboard)
    : _sink(sink), _keyboard(keyboard) {}

std::optional<ShortcutAction> ShortcutCommands::onSpecialKey(const QString& command,
                                                             HostOs platform) {
    auto action = resolveShortcutCommand(command, platform);
    if (!action) return std::nullopt;
    switch (action->kind) {
        case ShortcutAction::Kind::tap:
            tapKey(action->key, action->modifiers);
            break;
        case ShortcutAction::Kind::toggleSticky:
            _keyboard.toggleSticky(action->sticky);
            break;
        case ShortcutAction::Kind::quickType:
        case ShortcutAction::Kind::syncClipboard:
        case ShortcutAction::Kind::pasteLocalClipboard:
            break;  // the screen's business
    }
    // The action comes back even when tapKey dropped the tap for lack of a connection, so a result
    // means the command was understood, not that a key was sent.
    return action;
}

void ShortcutCommands::tapKey(const RemoteKey& key, RemoteModifiers modifiers) {
    // Without a connection the tap is dropped, not queued for later.
    if (!_sink.isConnected()) return;
    _keyboard.tap(key, std::nullopt, modifiers);
}

}  // namespace pellora
