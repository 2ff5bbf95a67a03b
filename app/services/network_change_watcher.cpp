#include "services/network_change_watcher.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/session_log.h"

namespace pellora {

NetworkChangeWatcher::NetworkChangeWatcher(std::chrono::milliseconds settleTime, QObject* parent)
    : QObject(parent) {
    _addresses = _currentAddresses();
    _settle.setSingleShot(true);
    _settle.setInterval(settleTime);
    connect(&_settle, &QTimer::timeout, this, &NetworkChangeWatcher::_compare);

    _socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
    if (_socket < 0 || ::bind(_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        qCInfo(lcSession, "Pellora: network changes are not watched: %s", std::strerror(errno));
        if (_socket >= 0) ::close(_socket);
        _socket = -1;
        return;
    }
    _notifier = std::make_unique<QSocketNotifier>(_socket, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &NetworkChangeWatcher::_onReadable);
}

NetworkChangeWatcher::~NetworkChangeWatcher() {
    _notifier.reset();
    if (_socket >= 0) ::close(_socket);
}

void NetworkChangeWatcher::_onReadable() {
    // What changed is read from the machine once the burst of notifications (an interface
    // going down sends one per address and route) settles; the messages only wake us.
    char buffer[8192];
    bool any = false;
    while (true) {
        const ssize_t got = ::recv(_socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            any = true;
            continue;
        }
        // ENOBUFS: notifications were lost, so something changed.
        if (got < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        break;
    }
    if (any) _settle.start();
}

void NetworkChangeWatcher::_compare() {
    QSet<QString> now = _currentAddresses();
    if (now == _addresses) return;
    const bool addressLost = !now.contains(_addresses);
    _addresses = std::move(now);
    Q_EMIT addressesChanged(addressLost);
}

QSet<QString> NetworkChangeWatcher::_currentAddresses() {
    QSet<QString> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                        text, sizeof text);
        } else if (family == AF_INET6) {
            ::inet_ntop(AF_INET6,
                        &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                        sizeof text);
        } else {
            continue;
        }
        addresses.insert(QString::fromLocal8Bit(entry->ifa_name) + u' ' +
                         QString::fromLatin1(text));
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace pellora
