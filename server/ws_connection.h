#pragma once
// The WebSocket transport of a Connection, over plain TCP or TLS. Accepts only upgrade
// requests for the path "/ws"; anything else gets an HTTP error and is closed.
//
// Reading: messages are read in pieces; one longer than the limit is discarded as it arrives
// (never buffered whole) and reported to the connection as oversized. Writing: a queue with a
// byte limit; a desk that stops reading its backlog is disconnected.
// Threads: everything runs on the connection's strand (the socket's executor).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <memory>
#include <optional>

#include "connection.h"
#include "server_log.h"
#include "signal_hub.h"

namespace pellora {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class WsConnection final : public Connection {
  public:
    // Plain: WsConnection(hub, std::move(socket)). TLS: WsConnection(hub, std::move(socket), ctx).
    template <class... Extra>
    WsConnection(SignalHub& hub, boost::asio::ip::tcp::socket&& socket, Extra&... extra)
        : Connection(hub, socket.get_executor()),
          ws_(beast::tcp_stream(std::move(socket)), extra...) {}

    // Runs the TLS handshake (for TlsStream), reads the upgrade request and accepts it.
    void start() {
        beast::get_lowest_layer(ws_).expires_after(hub_.options().handshakeTimeout);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            ws_.next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                             [self = selfPtr()](beast::error_code ec) {
                                                 if (ec) return self->fail();
                                                 self->readRequest();
                                             });
        } else {
            readRequest();
        }
    }

  protected:
    void sendText(std::shared_ptr<const std::string> text) override {
        if (closeStarted_ || dead_ || pendingClose_) return;
        queuedBytes_ += text->size();
        if (queuedBytes_ > hub_.options().maxSendQueueBytes) {
            serverLog(LogLevel::info, "disconnecting a desk that does not read its messages");
            closeAbruptly();
            return;
        }
        queue_.push_back(std::move(text));
        if (!writing_) writeNext();
    }

    void closeGracefully(std::uint16_t code, std::string reason) override {
        if (closeStarted_ || dead_ || pendingClose_) return;
        pendingClose_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
        if (!writing_ && opened_) startClose();
        if (!opened_) closeAbruptly();
    }

    void closeAbruptly() override {
        if (dead_) return;
        dead_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                       ignored);
        beast::get_lowest_layer(ws_).close();
        onClosed();  // a paused reader has no pending read to report the end
    }

    void resumeReading() override {
        if (readPaused_ && !dead_) {
            readPaused_ = false;
            readNext();
        }
    }

  private:
    std::shared_ptr<WsConnection> selfPtr() {
        return std::static_pointer_cast<WsConnection>(shared_from_this());
    }

    void fail() {
        dead_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        onClosed();
    }

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(0);
        http::async_read(ws_.next_layer(), httpBuffer_, *parser_,
                         [self = selfPtr()](beast::error_code ec, std::size_t) {
                             if (ec) return self->fail();
                             self->onRequest();
                         });
    }

    void onRequest() {
        auto request = parser_->release();
        parser_.reset();
        std::string_view target(request.target().data(), request.target().size());
        target = target.substr(0, target.find('?'));
        if (!websocket::is_upgrade(request) || target != "/ws") {
            auto response = std::make_shared<http::response<http::string_body>>(
                target == "/ws" ? http::status::upgrade_required : http::status::not_found,
                request.version());
            response->set(http::field::content_type, "text/plain");
            response->body() = target == "/ws" ? "WebSocket upgrade required\n" : "Not found\n";
            response->keep_alive(false);
            response->prepare_payload();
            http::async_write(
                ws_.next_layer(), *response,
                [self = selfPtr(), response](beast::error_code, std::size_t) { self->fail(); });
            return;
        }
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = hub_.options().handshakeTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();  // Connection keeps its own
        timeouts.keep_alive_pings = false;
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(timeouts);
        ws_.auto_fragment(false);
        // The size limit proper is enforced while reading; this only stops a peer from
        // streaming a single endless message.
        ws_.read_message_max(std::max<std::size_t>(hub_.options().maxMessageBytes * 16, 1 << 20));
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { onActivity(); });
        ws_.async_accept(request, [self = selfPtr()](beast::error_code ec) {
            if (ec) return self->fail();
            self->opened_ = true;
            self->httpBuffer_ = beast::flat_buffer();  // release the request's memory
            self->onOpen();
            if (self->pendingClose_ && !self->writing_) self->startClose();
            self->readNext();
        });
    }

    void readNext() {
        if (dead_) return;
        ws_.async_read_some(
            buffer_, kReadChunk,
            [self = selfPtr()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            dead_ = true;
            beast::get_lowest_layer(ws_).close();
            onClosed();
            return;
        }
        if (buffer_.size() > hub_.options().maxMessageBytes) {
            oversized_ = true;
            buffer_.consume(buffer_.size());
        }
        if (!ws_.is_message_done()) {
            onActivity();
            readNext();
            return;
        }
        auto data = buffer_.data();
        bool keepReading =
            onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()),
                      ws_.got_text(), oversized_);
        buffer_.consume(buffer_.size());
        oversized_ = false;
        // Keep idle desks small: give back the room a large message (an SDP) needed, but keep
        // the usual chunk so ordinary messages do not allocate.
        if (buffer_.capacity() > 4 * kReadChunk) buffer_.shrink_to_fit();
        if (keepReading) {
            readNext();
        } else {
            readPaused_ = true;
        }
    }

    void writeNext() {
        if (dead_) return;
        if (queue_.empty()) {
            writing_ = false;
            if (pendingClose_) startClose();
            return;
        }
        writing_ = true;
        ws_.text(true);
        ws_.async_write(boost::asio::buffer(*queue_.front()),
                        [self = selfPtr()](beast::error_code ec, std::size_t) {
                            self->queuedBytes_ -= self->queue_.front()->size();
                            self->queue_.pop_front();
                            if (ec) {
                                self->writing_ = false;
                                self->closeAbruptly();
                                return;
                            }
                            self->writeNext();
                        });
    }

    void startClose() {
        if (closeStarted_ || dead_ || !opened_) return;
        closeStarted_ = true;
        ws_.async_close(*pendingClose_, [self = selfPtr()](beast::error_code) {
            // The pending read completes with "closed" and finishes the connection.
        });
    }

    static constexpr std::size_t kReadChunk = 4 * 1024;

    websocket::stream<Stream> ws_;
    beast::flat_buffer httpBuffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    std::optional<websocket::close_reason> pendingClose_;
    bool writing_ = false;
    bool opened_ = false;
    bool closeStarted_ = false;
    bool dead_ = false;
    bool readPaused_ = false;
    bool oversized_ = false;
};

}  // namespace pellora
