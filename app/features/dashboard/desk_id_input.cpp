/*
 * Classifies the typed text by running its checks in order, where the first that applies decides
 * the message; wrong characters and a leading zero therefore show up before the length is
 * considered.
 */
#include "features/dashboard/desk_id_input.h"

#include "features/dashboard/dashboard_texts.h"
#include "protocol/device_id.h"

namespace pellora {

namespace {

QString normalized(const QString& text) {
    return QString::fromStdString(normalizeDeviceId(text.toStdString()));
}

constexpr int kIdLength = 9;

}  // namespace

DeskIdInputCheck checkDeskIdInput(const QString& text, const QString& ownId) {
    const QString id = normalized(text);
    if (id.isEmpty()) return {};
    for (const QChar c : id) {
        if (c < u'0' || c > u'9') return {false, dashboard_text::kIdDigitsOnly, true};
    }
    if (id.startsWith(u'0')) return {false, dashboard_text::kIdLeadingZero, true};
    // Too short is a hint, not an error, because more digits may follow: "453 506 44" gives "8 of
    // 9 digits".
    if (id.size() < kIdLength) {
        return {false, dashboard_text::idDigitsTyped(static_cast<int>(id.size())), false};
    }
    if (id.size() > kIdLength) {
        return {false, dashboard_text::idLengthWrong(static_cast<int>(id.size())), true};
    }
    // Both sides are normalized, so differences in spacing cannot hide a match.
    if (!ownId.isEmpty() && id == normalized(ownId)) {
        return {false, dashboard_text::kIdIsOwn, true};
    }
    return {true, {}, false};
}

}  // namespace pellora
