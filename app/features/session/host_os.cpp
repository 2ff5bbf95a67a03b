#include "features/session/host_platform.h"

namespace pellora {

HostPlatform hostPlatformFromName(const QString& platformName) {
    if (platformName == QStringLiteral("macos")) return HostPlatform::macos;
    if (platformName == QStringLiteral("linux")) return HostPlatform::linuxDesktop;
    return HostPlatform::pc;
}

}  // namespace pellora
