#pragma once
// Readers for the plug-in's call arguments. Wrong or missing arguments never fail a call: each
// reader gives "no value" and the method substitutes its documented default.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace pellora {

// The argument object of a call as a map; anything that is not a map is an empty map.
QVariantMap argumentMap(const QVariant& arguments);

// An integer as is; a Bool as 0/1 (it travels as a boxed number); a floating-point number
// truncated toward zero. A floating-point number that is not finite or lies outside the 64-bit
// range, and every other type, gives no value.
std::optional<qint64> intArg(const QVariantMap& args, const QString& key);

// The int form of intArg: values outside the int range give no value.
std::optional<int> int32Arg(const QVariantMap& args, const QString& key);

// A floating-point number as is; an integer or Bool converted; anything else gives 0.
double doubleArg(const QVariantMap& args, const QString& key);

// Only a value of exactly that type counts.
std::optional<bool> boolArg(const QVariantMap& args, const QString& key);
std::optional<QString> stringArg(const QVariantMap& args, const QString& key);
std::optional<QByteArray> bytesArg(const QVariantMap& args, const QString& key);

}  // namespace pellora
