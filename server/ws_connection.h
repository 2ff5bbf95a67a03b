#pragma once
// The WebSocket transport of a Connection, over plain TCP or TLS. Accepts upgrade requests for
// the path "/ws"; any other path gets the hub's static file (the web client) when it serves
// them, else an HTTP error, and is closed after the answer.
//
// Reading: messages are read in pieces; one longer than the limit is discarded as it arrives
// (never buffered whole) and reported to the connection as oversized. Writing: a queue with a
// byte limit; a desk that stops reading its backlog is disconnected.
// Threads: everything runs on the connection's strand (the socket's executor).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <memory>
#include <optional>

#include "connection.h"
#include "server_log.h"
#include "signal_hub.h"
#include "static_files.h"

namespace pellora {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class Stream>
class WsConnection final : public Connection {
  public:
    // Plain: WsConnection(hub, slot, std::move(socket)). TLS: WsConnection(hub, slot,
    // std::move(socket), ctx).
    template <class... Extra>
    WsConnection(SignalHub& hub, AddressSlot slot, boost::asio::ip::tcp::socket&& socket,
                 Extra&... extra)
        : Connection(hub, socket.get_executor(), std::move(slot)),
          _ws(beast::tcp_stream(std::move(socket)), extra...),
          _frameTimer(_ws.get_executor()) {}

    ~WsConnection() override { _hub.sendBudget().release(_queuedBytes); }

    // Runs the TLS handshake (for TlsStream), reads the upgrade request and accepts it.
    void start() {
        beast::get_lowest_layer(_ws).expires_after(_hub.options().handshakeTimeout);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            _ws.next_layer().async_handshake(boost::asio::ssl::stream_base::server,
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
        if (_closeStarted || _dead || _pendingClose) return;
        if (_queuedBytes + text->size() > _hub.options().maxSendQueueBytes) {
            serverLog(LogLevel::info, "disconnecting a desk that does not read its messages");
            closeAbruptly();
            return;
        }
        if (!_hub.sendBudget().reserve(text->size(), _queuedBytes)) {
            serverLog(LogLevel::info,
                      "disconnecting a desk that does not read its messages: the server's "
                      "send budget is spent");
            closeAbruptly();
            return;
        }
        _queuedBytes += text->size();
        _queue.push_back(std::move(text));
        if (!_writing) writeNext();
    }

    void closeGracefully(std::uint16_t code, std::string reason) override {
        if (_closeStarted || _dead || _pendingClose) return;
        _pendingClose = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
        if (!_writing && _opened) startClose();
        if (!_opened) closeAbruptly();
    }

    void closeAbruptly() override {
        if (_dead) return;
        _dead = true;
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                       ignored);
        beast::get_lowest_layer(_ws).close();
        _frameTimer.cancel();
        dropUnsent();
        onClosed();  // a paused reader has no pending read to report the end
    }

    void resumeReading() override {
        if (_readPaused && !_dead) {
            _readPaused = false;
            readNext();
        }
    }

  private:
    std::shared_ptr<WsConnection> selfPtr() {
        return std::static_pointer_cast<WsConnection>(shared_from_this());
    }

    // Gives back the memory of messages that will never be written (the one being written
    // stays until its write returns).
    void dropUnsent() {
        const std::size_t keep = _writing && !_queue.empty() ? 1 : 0;
        std::size_t dropped = 0;
        while (_queue.size() > keep) {
            dropped += _queue.back()->size();
            _queue.pop_back();
        }
        _queuedBytes -= dropped;
        _hub.sendBudget().release(dropped);
        std::deque<std::shared_ptr<const std::string>>(_queue).swap(_queue);
    }

    void fail() {
        _dead = true;
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().close(ignored);
        onClosed();
    }

    void readRequest() {
        _parser.emplace();
        _parser->header_limit(8 * 1024);
        _parser->body_limit(0);
        http::async_read(_ws.next_layer(), _httpBuffer, *_parser,
                         [self = selfPtr()](beast::error_code ec, std::size_t) {
                             if (ec) return self->fail();
                             self->onRequest();
                         });
    }

    void onRequest() {
        auto request = _parser->release();
        _parser.reset();
        std::string_view target(request.target().data(), request.target().size());
        target = target.substr(0, target.find('?'));
        if (!websocket::is_upgrade(request) || target != "/ws") {
            if (target != "/ws" && _hub.staticFiles() != nullptr) {
                return writeStatic(request, _hub.staticFiles()->reply(
                                                std::string_view(request.method_string().data(),
                                                                 request.method_string().size()),
                                                std::string_view(request.target().data(),
                                                                 request.target().size())));
            }
            auto response = std::make_shared<http::response<http::string_body>>(
                target == "/ws" ? http::status::upgrade_required : http::status::not_found,
                request.version());
            response->set(http::field::content_type, "text/plain");
            response->body() = target == "/ws" ? "WebSocket upgrade required\n" : "Not found\n";
            writeAndClose(response);
            return;
        }
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = _hub.options().handshakeTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();  // Connection keeps its own
        timeouts.keep_alive_pings = false;
        beast::get_lowest_layer(_ws).expires_never();
        _ws.set_option(timeouts);
        _ws.auto_fragment(false);
        // The size limit proper is enforced while reading; this only stops a peer from
        // streaming a single endless message.
        _ws.read_message_max(std::max<std::size_t>(_hub.options().maxMessageBytes * 16, 1 << 20));
        _ws.control_callback([this](websocket::frame_type, beast::string_view) { onActivity(); });
        _ws.async_accept(request, [self = selfPtr()](beast::error_code ec) {
            if (ec) return self->fail();
            self->_opened = true;
            self->_httpBuffer = beast::flat_buffer();  // release the request's memory
            self->onOpen();
            if (self->_pendingClose && !self->_writing) self->startClose();
            self->readNext();
        });
    }

    // One HTTP answer, then the connection closes (a page's few files each take their own).
    template <class Response>
    void writeAndClose(std::shared_ptr<Response> response) {
        response->keep_alive(false);
        http::async_write(
            _ws.next_layer(), *response,
            [self = selfPtr(), response](beast::error_code, std::size_t) { self->fail(); });
    }

    void writeStatic(const http::request<http::empty_body>& request, const StaticReply& reply) {
        auto withHeaders = [&](auto& response) {
            for (const auto& [name, value] : reply.headers) response.set(name, value);
        };
        beast::error_code ec;
        if (reply.file && request.method() == http::verb::get) {
            auto response =
                std::make_shared<http::response<http::file_body>>(reply.status, request.version());
            response->body().open(reply.file->c_str(), beast::file_mode::scan, ec);
            if (!ec) {
                withHeaders(*response);
                response->prepare_payload();
                return writeAndClose(response);
            }
            serverLog(LogLevel::error, "cannot read " + reply.file->string() + ": " + ec.message());
            auto failed = std::make_shared<http::response<http::string_body>>(
                http::status::internal_server_error, request.version());
            failed->set(http::field::content_type, "text/plain");
            failed->body() = "Cannot read the file\n";
            failed->prepare_payload();
            return writeAndClose(failed);
        }
        if (request.method() == http::verb::head) {
            auto response =
                std::make_shared<http::response<http::empty_body>>(reply.status, request.version());
            withHeaders(*response);
            response->content_length(reply.size);
            return writeAndClose(response);
        }
        auto response =
            std::make_shared<http::response<http::string_body>>(reply.status, request.version());
        withHeaders(*response);
        response->body() = reply.text;
        response->prepare_payload();
        writeAndClose(response);
    }

    void readNext() {
        if (_dead) return;
        _ws.async_read_some(
            _buffer, kReadChunk,
            [self = selfPtr()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            _dead = true;
            beast::get_lowest_layer(_ws).close();
            _frameTimer.cancel();
            dropUnsent();
            onClosed();
            return;
        }
        if (_buffer.size() > _hub.options().maxMessageBytes) {
            _oversized = true;
            _buffer.consume(_buffer.size());
        }
        if (!_ws.is_message_done()) {
            onActivity();
            if (!_inMessage) startFrameDeadline();
            readNext();
            return;
        }
        if (_inMessage) {
            _inMessage = false;
            _frameTimer.cancel();
        }
        auto data = _buffer.data();
        bool keepReading =
            onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()),
                      _ws.got_text(), _oversized);
        _buffer.consume(_buffer.size());
        _oversized = false;
        // Keep idle desks small: give back the room a large message (an SDP) needed, but keep
        // the usual chunk so ordinary messages do not allocate.
        if (_buffer.capacity() > 4 * kReadChunk) _buffer.shrink_to_fit();
        if (keepReading) {
            readNext();
        } else {
            _readPaused = true;
        }
    }

    // A message that began must end in time: pieces trickling in (or control frames between
    // fragments) would otherwise keep a connection alive on a message it never finishes.
    void startFrameDeadline() {
        _inMessage = true;
        _frameTimer.expires_after(_hub.options().frameTimeout);
        _frameTimer.async_wait([self = selfPtr()](beast::error_code ec) {
            if (ec || !self->_inMessage || self->_dead) return;
            serverLog(LogLevel::debug, "closing a connection whose message did not finish in time");
            self->closeAbruptly();
        });
    }

    void writeNext() {
        if (_dead) return;
        if (_queue.empty()) {
            _writing = false;
            if (_pendingClose) startClose();
            return;
        }
        _writing = true;
        _ws.text(true);
        _ws.async_write(boost::asio::buffer(*_queue.front()),
                        [self = selfPtr()](beast::error_code ec, std::size_t) {
                            const std::size_t written = self->_queue.front()->size();
                            self->_queuedBytes -= written;
                            self->_hub.sendBudget().release(written);
                            self->_queue.pop_front();
                            if (ec) {
                                self->_writing = false;
                                self->closeAbruptly();
                                return;
                            }
                            self->writeNext();
                        });
    }

    void startClose() {
        if (_closeStarted || _dead || !_opened) return;
        _closeStarted = true;
        _ws.async_close(*_pendingClose, [self = selfPtr()](beast::error_code) {
            // The pending read completes with "closed" and finishes the connection.
        });
    }

    static constexpr std::size_t kReadChunk = 4 * 1024;

    websocket::stream<Stream> _ws;
    beast::flat_buffer _httpBuffer;
    std::optional<http::request_parser<http::empty_body>> _parser;
    beast::flat_buffer _buffer;
    std::deque<std::shared_ptr<const std::string>> _queue;
    std::size_t _queuedBytes = 0;
    boost::asio::steady_timer _frameTimer;
    std::optional<websocket::close_reason> _pendingClose;
    bool _writing = false;
    bool _opened = false;
    bool _closeStarted = false;
    bool _dead = false;
    bool _readPaused = false;
    bool _oversized = false;
    bool _inMessage = false;  // part of a message has arrived, not its end
};

}  // namespace pellora
