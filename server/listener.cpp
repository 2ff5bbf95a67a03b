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
    : io_(io), hub_(hub), tls_(tls), acceptor_(asio::make_strand(io)) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

tcp::endpoint Listener::localEndpoint() const {
    return acceptor_.local_endpoint();
}

void Listener::start() {
    acceptNext();
}

void Listener::stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
    });
}

void Listener::acceptNext() {
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](
                                                       boost::system::error_code ec,
                                                       tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
        if (ec) {
            // Typically out of file descriptors: pause briefly rather than spin.
            serverLog(LogLevel::error, "accept failed: " + ec.message());
            auto timer = std::make_shared<asio::steady_timer>(self->acceptor_.get_executor());
            timer->expires_after(std::chrono::milliseconds(100));
            timer->async_wait([self, timer](boost::system::error_code) { self->acceptNext(); });
            return;
        }
        if (self->hub_.shuttingDown() ||
            self->hub_.connectionCount() >=
                self->hub_.options().maxConnections + kRefusalHeadroom) {
            boost::system::error_code ignored;
            socket.close(ignored);
        } else {
            socket.set_option(tcp::no_delay(true), ec);
            if (self->tls_ != nullptr) {
                std::make_shared<WsConnection<TlsStream>>(self->hub_, std::move(socket),
                                                          *self->tls_)
                    ->start();
            } else {
                std::make_shared<WsConnection<PlainStream>>(self->hub_, std::move(socket))->start();
            }
        }
        self->acceptNext();
    });
}

}  // namespace pellora
