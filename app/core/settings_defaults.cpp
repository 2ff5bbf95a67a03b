#include "core/settings_defaults.h"

#include "core/utf8.h"
#include "protocol/signaling_messages.h"

namespace pellora::defaults {

QString deviceName() {
    return QStringLiteral("Pellora (") + fromUtf8(kLocalPlatform).toUpper() + QStringLiteral(")");
}

}  // namespace pellora::defaults
