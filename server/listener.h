#pragma once
// Accepts TCP connections and starts a WebSocket connection (plain or TLS) for each, each on
// its own strand. Every accepted socket counts against its address and the server's cap from
// the start, before any handshake: past the address's allowance, or far beyond the cap, a
// socket is closed at once; those just over the cap are told "server_full" by the connection.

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
    // Counts the socket against its address and starts its connection, or closes it.
    void admit(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& _io;
    SignalHub& _hub;
    boost::asio::ssl::context* _tls;
    boost::asio::ip::tcp::acceptor _acceptor;
};

}  // namespace pellora
