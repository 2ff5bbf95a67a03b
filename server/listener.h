#pragma once
// Accepts TCP connections and starts a WebSocket connection (plain or TLS) for each, each on
// its own strand. Connections far beyond the cap are dropped before any handshake; those just
// over it are told "server_full" by the connection itself.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace pellora {

class SignalHub;

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Binds and listens; throws boost::system::system_error when the address is unusable.
    // `tls` null: plain ws://. `hub` and `tls` must outlive the listener.
    Listener(boost::asio::io_context& io, SignalHub& hub, boost::asio::ip::tcp::endpoint endpoint,
             boost::asio::ssl::context* tls);

    boost::asio::ip::tcp::endpoint localEndpoint() const;

    void start();
    // Stops accepting (thread-safe).
    void stop();

  private:
    void acceptNext();

    boost::asio::io_context& _io;
    SignalHub& _hub;
    boost::asio::ssl::context* _tls;
    boost::asio::ip::tcp::acceptor _acceptor;
};

}  // namespace pellora
