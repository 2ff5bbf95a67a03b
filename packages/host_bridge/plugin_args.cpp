/*
 * Reads typed values out of the loosely typed arguments of a call. The readers decide by the type
 * id stored in the variant, not by whether Qt could convert it, so the text "5" is never taken for
 * a number. They keep no state, and a missing key ends like a wrong type.
 */
#include "host_bridge/plugin_args.h"

#include <cmath>
#include <limits>

namespace pellora {

QVariantMap argumentMap(const QVariant& arguments) {
    // Checked first because toMap() would also try to convert other types.
    if (arguments.metaType().id() != QMetaType::QVariantMap) return {};
    return arguments.toMap();
}

std::optional<qint64> intArg(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    if (it == args.cend()) return std::nullopt;
    switch (it->metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return it->toLongLong();
        case QMetaType::ULongLong: {
            const qulonglong v = it->toULongLong();
            // The cast would wrap: 2^63 would turn into the lowest negative number.
            if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
                return std::nullopt;
            }
            return static_cast<qint64>(v);
        }
        case QMetaType::Bool:
            return it->toBool() ? 1 : 0;
        case QMetaType::Double:
        case QMetaType::Float: {
            // Truncation comes before the range check, so -3.7 gives -3. The check must precede
            // the cast, which is undefined for NaN and for values that do not fit.
            const double d = std::trunc(it->toDouble());
            // 2^63 itself is out of range; -2^63 is representable.
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
                return std::nullopt;
            }
            return static_cast<qint64>(d);
        }
        default:
            return std::nullopt;
    }
}

std::optional<int> int32Arg(const QVariantMap& args, const QString& key) {
    const std::optional<qint64> v = intArg(args, key);
    // Compared as 64-bit values before narrowing, so 3000000000 gives no value and not a negative
    // int.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

// A caller cannot tell a missing key from a real 0. NaN and infinity pass through unchanged,
// unlike in intArg().
double doubleArg(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    if (it == args.cend()) return 0.0;
    switch (it->metaType().id()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return it->toDouble();
        case QMetaType::Bool:
            return it->toBool() ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

std::optional<bool> boolArg(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    // An integer 1 does not count as true here, although intArg() reads true as 1.
    if (it == args.cend() || it->metaType().id() != QMetaType::Bool) return std::nullopt;
    return it->toBool();
}

std::optional<QString> stringArg(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    // Without the type test toString() would turn the number 5 into "5".
    if (it == args.cend() || it->metaType().id() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

std::optional<QByteArray> bytesArg(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    // Likewise toByteArray() would accept text and return its UTF-8 bytes.
    if (it == args.cend() || it->metaType().id() != QMetaType::QByteArray) return std::nullopt;
    return it->toByteArray();
}

}  // namespace pellora
