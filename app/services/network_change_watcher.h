#pragma once
// NetworkChangeWatcher: tells when this machine's network addresses change (Wi-Fi to cable, a
// new DHCP lease, a VPN coming up), so that a session can move its link at once instead of
// waiting for the old path to go silent.
//
// It listens to the kernel's address notifications (a netlink route socket) and, once they
// settle, compares the machine's addresses (loopback left out) with the last set it saw:
// only a real change is reported, not a lease renewal or an IPv6 lifetime refresh. Where the
// socket cannot be opened it reports nothing and says so once in the log.
//
// Thread: the Qt thread that creates it.

#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

namespace pellora {

class NetworkChangeWatcher : public QObject {
    Q_OBJECT
  public:
    explicit NetworkChangeWatcher(
        std::chrono::milliseconds settleTime = std::chrono::milliseconds(300),
        QObject* parent = nullptr);
    ~NetworkChangeWatcher() override;

    // The addresses as last compared ("interface address"), loopback left out.
    const QSet<QString>& addresses() const { return _addresses; }

  Q_SIGNALS:
    // `addressLost`: an address this machine had is gone (not only new ones came).
    void addressesChanged(bool addressLost);

  private:
    void _onReadable();
    void _compare();
    static QSet<QString> _currentAddresses();

    int _socket = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    QTimer _settle;
    QSet<QString> _addresses;
};

}  // namespace pellora
