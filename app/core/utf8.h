#pragma once
// Conversions between Qt strings and the UTF-8 std::string the protocol core works with.

#include <QString>
#include <string>
#include <string_view>

namespace pellora {

inline std::string toUtf8(const QString& text) {
    return text.toStdString();
}

inline QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace pellora
