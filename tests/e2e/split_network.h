#pragma once
// SplitNetwork: the client desk of a multi-process test on a network of its own. The process
// that creates it stands for the host's side (it must already run in a private network
// namespace: webrtc::testing::isolateNetwork); the client gets a named network namespace,
// joined to the host's by a veth pair, where its link can be cut, made lossy or given a new
// address with iptables and ip, as a real network does to a laptop. IPv6 is off on the
// client's side, so that a cut of IPv4 is a cut of everything.
//
// Thread: the one that created it. Programs started in the client's namespace must end
// before it is destroyed; the destructor removes the namespace, the veth pair and the rules,
// and so does a later SplitNetwork for those a crashed run of an earlier process left behind.

#include <QString>
#include <QStringList>
#include <memory>

#include "test_support/xvfb_server.h"

namespace pellora::e2e {

class SplitNetwork {
  public:
    // Null, with `whyNot` saying why, when the process is not root, does not run in a private
    // network namespace, or `ip netns` cannot make the client's namespace.
    static std::unique_ptr<SplitNetwork> create(QString* whyNot);
    ~SplitNetwork();
    SplitNetwork(const SplitNetwork&) = delete;
    SplitNetwork& operator=(const SplitNetwork&) = delete;

    // The client's namespace, for DeskProcess::setNetworkNamespace.
    const QString& clientNamespace() const { return _namespace; }
    // The host's end of the veth pair, as the client reaches it.
    const QString& hostAddress() const { return _hostAddress; }
    // The client's address now.
    const QString& clientAddress() const { return _clientAddress; }

    // Makes a server that listens on 127.0.0.1:`port` on the host's side reachable from the
    // client at hostAddress():`port` (the test's signaling server stays on loopback).
    bool forwardToLoopback(quint16 port);

    // Drops every packet in and out of the client's namespace until restore().
    bool cut();
    // Drops each packet in and out of the client's namespace with `probability` until
    // restore().
    bool makeLossy(double probability);
    // Drops the UDP packets that reach the client's namespace above `kbitPerSecond` (a
    // policer, as a provider's cap or a slow radio link: what exceeds the rate is lost, with
    // a bucket of one second's bytes) until restore().
    bool capRate(int kbitPerSecond);
    // Removes every rule of cut(), makeLossy() and capRate().
    bool restore();
    // Replaces the client's address by the next one of its subnet, as a new lease does.
    bool replaceClientAddress();

    // An X server that programs in the client's namespace reach, through its socket file:
    // on a display number of its own far above those that servers choosing their own pick
    // (see XvfbServer). Null, with `error` set, when none started.
    static std::unique_ptr<test_support::XvfbServer> startClientScreen(int width, int height,
                                                                       QString* error);

    // What the last failing command said.
    const QString& error() const { return _error; }

  private:
    SplitNetwork() = default;
    bool _run(const QStringList& command);
    bool _inClient(const QStringList& command);
    bool _setUp();

    QString _namespace;
    QString _hostEnd;
    QString _clientEnd;
    QString _hostAddress;
    QString _clientAddress;
    int _clientHost = 2;  // last byte of the client's address
    QStringList _forwardRules;
    QString _error;
};

}  // namespace pellora::e2e
