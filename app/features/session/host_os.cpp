#include "features/session/host_os.h"

namespace pellora {

HostOs hostOsFromName(const QString& platformName) {
    if (platformName == QStringLiteral("macos")) return HostOs::macos;
    if (platformName == QStringLiteral("linux")) return HostOs::linuxDesktop;
    return HostOs::pc;
}

}  // namespace pellora
