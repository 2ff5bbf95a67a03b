/*
 * Runs one accept loop on the acceptor's strand: acceptNext() waits for a socket, admit() either
 * turns it into a running connection or closes it, and the loop waits again. Pending handlers hold
 * a shared_ptr to the Listener, so it must be owned by one before start() is called.
 */
#include "listener.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "server_log.h"
#include "signal_hub.h"
#include "ws_connection.h"

namespace pellora {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Past the cap, this many more connections are still accepted to be told "server_full".
constexpr std::size_t kRefusalHeadroom = 1024;
}  // namespace

Listener::Listener(asio::io_context& io, SignalHub& hub, tcp::endpoint endpoint,
                   asio::ssl::context* tls)
    : _io(io), _hub(hub), _tls(tls), _acceptor(asio::make_strand(io)) {
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(asio::socket_base::max_listen_connections);
}

tcp::endpoint Listener::localEndpoint() const {
    return _acceptor.local_endpoint();
}

void Listener::start() {
    acceptNext();
}

// Closing is posted because the acceptor may only be touched on its strand; the pending accept
// then completes with operation_aborted.
void Listener::stop() {
    asio::post(_acceptor.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->_acceptor.close(ignored);
    });
}

void Listener::acceptNext() {
    _acceptor.async_accept(
        asio::make_strand(_io),
        [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
            // The is_open() test covers a stop that lands after an accept has already succeeded,
            // or during the pause below: the loop ends, and a socket just accepted closes as it is
            // destroyed.
            if (ec == asio::error::operation_aborted || !self->_acceptor.is_open()) return;
            if (ec) {
                // Typically out of file descriptors: pause briefly rather than spin.
                serverLog(LogLevel::error, "accept failed: " + ec.message());
                // Built on the acceptor's strand so the retry runs there too. The handler holds
                // the timer, since destroying it would cancel the wait.
                auto timer = std::make_shared<asio::steady_timer>(self->_acceptor.get_executor());
                timer->expires_after(std::chrono::milliseconds(100));
                timer->async_wait([self, timer](boost::system::error_code) { self->acceptNext(); });
                return;
            }
            self->admit(std::move(socket));
            self->acceptNext();
        });
}

void Listener::admit(tcp::socket socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    std::optional<AddressSlot> slot;
    // With a cap of 10000, sockets are taken while fewer than 11024 are open. A peer that has
    // already gone has no readable address and gets no slot.
    if (!ec && !_hub.shuttingDown() &&
        _hub.addressLimits().openSockets() < _hub.options().maxConnections + kRefusalHeadroom) {
        slot = _hub.addressLimits().open(peer.address());
        if (!slot) {
            serverLog(LogLevel::debug, "connection from " + peer.address().to_string() +
                                           " refused: too many from that address");
        }
    }
    if (!slot) {
        socket.close(ec);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (_tls != nullptr) {
        // The slot moves into the connection, which keeps the socket counted until it closes.
        std::make_shared<WsConnection<TlsStream>>(_hub, std::move(*slot), std::move(socket), *_tls)
            ->start();
    } else {
        std::make_shared<WsConnection<PlainStream>>(_hub, std::move(*slot), std::move(socket))
            ->start();
    }
}

}  // namespace pellora
