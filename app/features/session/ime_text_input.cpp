#include "features/session/ime_text_input.h"

#include <QStringList>
#include <algorithm>

#include "features/session/key_naming.h"
#include "protocol/input_protocol.h"

namespace pellora {
namespace {

constexpr char16_t kZeroWidthSpace = u'\u200B';

}  // namespace

ImeTextInput::ImeTextInput(SessionInputSink& sink, RemoteKeyboard& keyboard)
    : _sink(sink), _keyboard(keyboard) {}

QString ImeTextInput::sentinel() {
    return QString(kSentinelLength, QChar(kZeroWidthSpace));
}

ImeDelta ImeTextInput::computeImeDelta(const QString& text) {
    const qsizetype limit = std::min<qsizetype>(text.size(), kSentinelLength);
    qsizetype same = 0;
    while (same < limit && text.at(same) == QChar(kZeroWidthSpace)) ++same;
    return {static_cast<int>(kSentinelLength - same), text.mid(same)};
}

ImeDelta ImeTextInput::deltaFromCommit(const QString& commitString, int replacementStart,
                                       int replacementLength) {
    int deletes = 0;
    // Backspace can only remove a range that runs up to the caret; the part of it after the
    // caret (if any) has nothing to do with what was typed and is left alone. A range that
    // ends before the caret cannot be expressed as key taps and is ignored.
    const long long start = replacementStart;
    const long long end = start + replacementLength;
    if (start < 0 && replacementLength > 0 && end >= 0)
        deletes = static_cast<int>(std::min<long long>(-start, kMaxCommitDeletes));
    return {deletes, commitString};
}

bool ImeTextInput::textChanged(const QString& text, bool composing) {
    if (composing) return false;  // wait until the input method commits
    if (text == sentinel()) return false;
    sendImeDelta(computeImeDelta(text));
    return true;
}

void ImeTextInput::commit(const QString& commitString, int replacementStart,
                          int replacementLength) {
    sendImeDelta(deltaFromCommit(commitString, replacementStart, replacementLength));
}

void ImeTextInput::submitted() {
    if (_sink.isConnected()) _keyboard.tap(RemoteKey::enter());
}

void ImeTextInput::sendImeDelta(const ImeDelta& delta) {
    if (!_sink.isConnected()) return;
    for (int i = 0; i < delta.deleteCount; ++i) _keyboard.tap(RemoteKey::backspace());
    QString text = delta.insertText;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList pieces = text.split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) _keyboard.tap(RemoteKey::enter());
        QString piece = pieces.at(i);
        piece.remove(QChar(kZeroWidthSpace));
        if (piece.isEmpty()) continue;
        if (piece.size() == 1 && _keyboard.tapCharWithSticky(piece)) continue;
        _sink.sendReliableInputMessage(InputProtocol::encodeTypeText(piece.toStdString()));
    }
}

bool ImeTextInput::keyEvent(const LocalKeyEvent& event) {
    if (!_sink.isConnected()) return false;
    const auto physical = RemoteKeyboard::physicalKeyOf(event);
    if (event.type == LocalKeyEvent::Type::release) {
        // An owed up, or the swallowed up of a sticky tap, still goes to the keyboard.
        if (_keyboard.isDown(physical) || _keyboard.isTapped(physical))
            return _keyboard.handleKeyEvent(event);
        return false;
    }
    const bool chord =
        event.modifiers.testAnyFlags(Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    if (!chord) {
        if (printableChar(event.text)) return false;
        if (event.qtKey == Qt::Key_Backspace || event.qtKey == Qt::Key_Return ||
            event.qtKey == Qt::Key_Enter)
            return false;
    }
    return _keyboard.handleKeyEvent(event);
}

}  // namespace pellora
