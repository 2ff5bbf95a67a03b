#include "services/session_model.h"

#include <QMetaEnum>

namespace pellora {

namespace {

template <typename Enum>
QString enumName(Enum value) {
    const char* key = QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value));
    return key ? QString::fromLatin1(key) : QString();
}

}  // namespace

QString sessionRoleName(SessionRole role) {
    return enumName(role);
}

QString sessionPhaseName(SessionPhase phase) {
    return enumName(phase);
}

QVariantMap IncomingConnectionRequest::toVariantMap() const {
    return {
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("fromId"), fromId},
        {QStringLiteral("name"), name},
        {QStringLiteral("platform"), platform},
    };
}

}  // namespace pellora
