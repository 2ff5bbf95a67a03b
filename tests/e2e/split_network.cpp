/*
 * Gives the client a network apart from the host's by running ip, sysctl and iptables as child
 * processes, one at a time, each waited for. Creation checks what it needs, clears leftovers,
 * picks names and addresses, then builds the namespace and the veth pair. Later calls change the
 * link by adding rules or swapping the address inside that namespace, or forward a port on the
 * host's side. A failed command stops the sequence it is in and leaves its text in the shared
 * error string. Destruction undoes the host-side rules first, then the link, then the namespace.
 */
#include "split_network.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>

#include "webrtc/test_support/test_environment.h"

namespace pellora::e2e {
namespace {

// Creation and the cleanup below share this prefix: the process id must follow it directly, ended
// by a dash, or the cleanup cannot tell whose namespace it is.
const QString kNamespacePrefix = QStringLiteral("pellora-e2e-");

// Namespaces of this kind whose process has gone (a crash, a kill) and left them behind.
void removeAbandonedNamespaces() {
    const QStringList names = QDir(QStringLiteral("/run/netns"))
                                  .entryList({kNamespacePrefix + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : names) {
        // For "pellora-e2e-4312-0" the part after the prefix is "4312-0", and its first section is
        // the process id 4312.
        const QString pid = name.mid(kNamespacePrefix.size()).section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const int value = pid.toInt(&ok);
        // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH proves
        // that it has gone; EPERM means that it lives under another user, so its namespace is
        // kept. Zero and negative numbers would address process groups and are skipped first.
        if (!ok || value <= 0 || ::kill(value, 0) == 0 || errno != ESRCH) continue;
        QProcess::execute(QStringLiteral("ip"),
                          {QStringLiteral("netns"), QStringLiteral("del"), name});
    }
}

}  // namespace

std::unique_ptr<SplitNetwork> SplitNetwork::create(QString* whyNot) {
    if (geteuid() != 0) {
        *whyNot = QStringLiteral("not root: network namespaces need it");
        return nullptr;
    }
    // The veth end and the NAT rules of the host's side are made in the process's own namespace,
    // so without isolation they would change the machine's real network.
    if (!webrtc::testing::networkSetup().isolated) {
        *whyNot = QStringLiteral("the process does not run in a private network namespace (%1)")
                      .arg(QString::fromStdString(webrtc::testing::networkSetup().reason));
        return nullptr;
    }
    removeAbandonedNamespaces();
    // Counts attempts, failed ones included, so a namespace name is not used twice by one process.
    static int created = 0;
    const int index = created++;
    // The constructor is private, so std::make_unique cannot call it. From here on an early return
    // runs the destructor, which takes down whatever part of the setup was made.
    std::unique_ptr<SplitNetwork> network(new SplitNetwork);
    const qint64 pid = QCoreApplication::applicationPid();
    network->_namespace = kNamespacePrefix + QStringLiteral("%1-%2").arg(pid).arg(index);
    // Interface names have at most 15 characters.
    network->_hostEnd = QStringLiteral("pe%1h%2").arg(pid).arg(index % 100);
    // A seven-digit process id gives at most 2 + 7 + 1 + 2 = 12 characters. The modulo keeps it
    // that short, at the price that networks 0 and 100 of one process share their interface names.
    network->_clientEnd = QStringLiteral("pe%1c%2").arg(pid).arg(index % 100);
    const QString subnet = QStringLiteral("10.89.%1.").arg(index % 250);
    network->_hostAddress = subnet + QLatin1Char('1');
    network->_clientAddress = subnet + QString::number(network->_clientHost);
    if (!network->_setUp()) {
        *whyNot = QStringLiteral("cannot make the client's network namespace: ") + network->_error;
        return nullptr;
    }
    return network;
}

std::unique_ptr<test_support::XvfbServer> SplitNetwork::startClientScreen(int width, int height,
                                                                          QString* error) {
    // Spread over 200..699 by process, so that two runs at once rarely try the same numbers;
    // a number in use makes the server fail and the next one is tried.
    const int first = 200 + static_cast<int>(QCoreApplication::applicationPid() % 500);
    std::string why;
    // Process 4312 starts at 200 + 312 = 512 and tries up to 531.
    for (int number = first; number < first + 20; ++number) {
        auto server = test_support::XvfbServer::start(width, height, &why, number);
        if (server) return server;
    }
    *error = QStringLiteral("no X server for the client: ") + QString::fromStdString(why);
    return nullptr;
}

bool SplitNetwork::_setUp() {
    const QString ip = QStringLiteral("ip");
    // The namespace comes first, because the following commands run in it or move an interface
    // into it.
    if (!_run({ip, QStringLiteral("netns"), QStringLiteral("add"), _namespace})) return false;
    // Before the veth end arrives there, so that it never gets an IPv6 link-local address
    // (a path iptables would not cut).
    if (!_inClient({QStringLiteral("sysctl"), QStringLiteral("-qw"),
                    QStringLiteral("net.ipv6.conf.all.disable_ipv6=1"),
                    QStringLiteral("net.ipv6.conf.default.disable_ipv6=1")})) {
        return false;
    }
    // The peer is created directly inside the namespace, after the sysctl defaults that new
    // interfaces take over. Both ends and the namespace's own loopback start down, so each is
    // brought up explicitly.
    return _run({ip, QStringLiteral("link"), QStringLiteral("add"), _hostEnd,
                 QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                 QStringLiteral("name"), _clientEnd, QStringLiteral("netns"), _namespace}) &&
           _run({ip, QStringLiteral("addr"), QStringLiteral("add"),
                 _hostAddress + QStringLiteral("/24"), QStringLiteral("dev"), _hostEnd}) &&
           _run({ip, QStringLiteral("link"), QStringLiteral("set"), _hostEnd,
                 QStringLiteral("up")}) &&
           _run({ip, QStringLiteral("-n"), _namespace, QStringLiteral("addr"),
                 QStringLiteral("add"), _clientAddress + QStringLiteral("/24"),
                 QStringLiteral("dev"), _clientEnd}) &&
           _run({ip, QStringLiteral("-n"), _namespace, QStringLiteral("link"),
                 QStringLiteral("set"), _clientEnd, QStringLiteral("up")}) &&
           _run({ip, QStringLiteral("-n"), _namespace, QStringLiteral("link"),
                 QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
}

SplitNetwork::~SplitNetwork() {
    // Results are ignored here: after a partial setup some of these things do not exist, and one
    // failure must not keep the rest from being removed.
    for (const QString& rule : std::as_const(_forwardRules)) {
        _run(QStringList{QStringLiteral("iptables"), QStringLiteral("-t"), QStringLiteral("nat"),
                         QStringLiteral("-D")} +
             rule.split(QLatin1Char(' ')));
    }
    // Deleting one end of the pair deletes the other.
    _run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), _hostEnd});
    _run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), _namespace});
}

bool SplitNetwork::forwardToLoopback(quint16 port) {
    // Packets from an outside interface may only be routed to 127.0.0.1 with route_localnet,
    // and the answers only leave through it with the same.
    QFile localnet(QStringLiteral("/proc/sys/net/ipv4/conf/%1/route_localnet").arg(_hostEnd));
    // This file exists only while the host's end of the pair does, so the setup must have
    // succeeded before.
    if (!localnet.open(QIODevice::WriteOnly) || localnet.write("1") != 1) {
        _error = QStringLiteral("cannot write ") + localnet.fileName();
        return false;
    }
    localnet.close();
    const QString rule = QStringLiteral(
                             "PREROUTING -i %1 -p tcp -d %2 --dport %3 -j DNAT --to-destination "
                             "127.0.0.1:%3")
                             .arg(_hostEnd, _hostAddress)
                             .arg(port);
    if (!_run(QStringList{QStringLiteral("iptables"), QStringLiteral("-t"), QStringLiteral("nat"),
                          QStringLiteral("-A")} +
              rule.split(QLatin1Char(' ')))) {
        return false;
    }
    // Recorded only once iptables has accepted it, so the destructor deletes just the rules that
    // were added.
    _forwardRules.append(rule);
    return true;
}

bool SplitNetwork::cut() {
    // The rules name no interface, so loopback traffic inside the namespace is dropped too; Unix
    // sockets are not affected.
    return _inClient({QStringLiteral("iptables"), QStringLiteral("-A"), QStringLiteral("INPUT"),
                      QStringLiteral("-j"), QStringLiteral("DROP")}) &&
           _inClient({QStringLiteral("iptables"), QStringLiteral("-A"), QStringLiteral("OUTPUT"),
                      QStringLiteral("-j"), QStringLiteral("DROP")});
}

// Each direction loses packets independently: with 0.1, a request and its answer both get through
// in 0.9 × 0.9 = 81% of cases. Calls add up, since rules are appended; call restore() before
// setting another rate.
bool SplitNetwork::makeLossy(double probability) {
    for (const QString& chain : {QStringLiteral("INPUT"), QStringLiteral("OUTPUT")}) {
        if (!_inClient({QStringLiteral("iptables"), QStringLiteral("-A"), chain,
                        QStringLiteral("-m"), QStringLiteral("statistic"), QStringLiteral("--mode"),
                        QStringLiteral("random"), QStringLiteral("--probability"),
                        QString::number(probability), QStringLiteral("-j"),
                        QStringLiteral("DROP")})) {
            return false;
        }
    }
    return true;
}

bool SplitNetwork::capRate(int kbitPerSecond) {
    // Widened before multiplying, so that large rates do not overflow int. 2000 kbit/s gives
    // 250000 bytes per second.
    const qint64 bytesPerSecond = static_cast<qint64>(kbitPerSecond) * 1000 / 8;
    const QString rate = QString::number(bytesPerSecond) + QStringLiteral("b/s");
    // The smallest bucket iptables takes in bytes: one second's.
    const QString burst = QString::number(bytesPerSecond) + QStringLiteral("b");
    // Without a hashlimit mode all UDP packets share one bucket, whatever their source. Only
    // arriving packets are counted; TCP and what the client sends pass freely.
    return _inClient({QStringLiteral("iptables"), QStringLiteral("-A"), QStringLiteral("INPUT"),
                      QStringLiteral("-p"), QStringLiteral("udp"), QStringLiteral("-m"),
                      QStringLiteral("hashlimit"), QStringLiteral("--hashlimit-above"), rate,
                      QStringLiteral("--hashlimit-burst"), burst,
                      QStringLiteral("--hashlimit-name"), QStringLiteral("pelcap"),
                      QStringLiteral("-j"), QStringLiteral("DROP")});
}

bool SplitNetwork::restore() {
    // Flushes the client's filter chains only; the port forwarding lives in the host's NAT table
    // and stays.
    return _inClient({QStringLiteral("iptables"), QStringLiteral("-F"), QStringLiteral("INPUT")}) &&
           _inClient({QStringLiteral("iptables"), QStringLiteral("-F"), QStringLiteral("OUTPUT")});
}

bool SplitNetwork::replaceClientAddress() {
    const QString next = _hostAddress.section(QLatin1Char('.'), 0, 2) + QLatin1Char('.') +
                         QString::number(_clientHost + 1);
    // The subnet's route goes with the old address and comes back with the new one.
    if (!_run({QStringLiteral("ip"), QStringLiteral("-n"), _namespace, QStringLiteral("addr"),
               QStringLiteral("del"), _clientAddress + QStringLiteral("/24"), QStringLiteral("dev"),
               _clientEnd}) ||
        !_run({QStringLiteral("ip"), QStringLiteral("-n"), _namespace, QStringLiteral("addr"),
               QStringLiteral("add"), next + QStringLiteral("/24"), QStringLiteral("dev"),
               _clientEnd})) {
        return false;
    }
    // Changed only after both commands succeeded, so the next call counts on from an address that
    // was really set: .2, then .3.
    ++_clientHost;
    _clientAddress = next;
    return true;
}

bool SplitNetwork::_inClient(const QStringList& command) {
    return _run(QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                            _namespace} +
                command);
}

bool SplitNetwork::_run(const QStringList& command) {
    QProcess process;
    // Merged, so that what a tool prints on its error stream ends up in the error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // False also when the program cannot be started; then there is no output, and the text comes
    // from QProcess instead. A command still running after ten seconds counts as failed and is
    // killed when the QProcess is destroyed.
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        _error = command.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 (process.error() == QProcess::FailedToStart
                      ? process.errorString()
                      : QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

}  // namespace pellora::e2e
