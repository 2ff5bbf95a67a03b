#include "testing/desk_crowd.h"

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <deque>

namespace pellora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// 64 hex digits plus the terminating NUL fill the 65 bytes. Id 9 gives 63 zeros and "a"; the same
// id gives the same secret in every run, so a later crowd can present it again.
std::string secretFor(int id) {
    char buffer[65];
    std::snprintf(buffer, sizeof buffer, "%064x", id + 1);
    return buffer;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr() clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// One desk's socket; lives on the crowd's I/O thread.
class DeskCrowd::Desk : public std::enable_shared_from_this<Desk> {
  public:
    Desk(DeskCrowd& crowd, int index) : _crowd(crowd), _ws(crowd._io), _index(index) {}
    int index() const { return _index; }

    void start(const tcp::endpoint& server, const asio::ip::address& local) {
        auto& socket = beast::get_lowest_layer(_ws).socket();
        beast::error_code ec;
        socket.open(tcp::v4(), ec);
        // The socket is opened by hand because the source address must be bound before connecting.
        // Port 0 leaves the port to the system.
        if (!ec) socket.bind(tcp::endpoint(local, 0), ec);
        if (ec) {
            // Posted, not called: a run of failures (out of descriptors) must not recurse.
            asio::post(_ws.get_executor(),
                       [self = shared_from_this()] { self->_crowd._onConnectEnded(false, *self); });
            return;
        }
        // One limit covers both the TCP connect and the WebSocket handshake. It is lifted after
        // the handshake; otherwise a quiet desk would be cut off when the 30 seconds ran out.
        beast::get_lowest_layer(_ws).expires_after(30s);
        beast::get_lowest_layer(_ws).async_connect(
            server, [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->_crowd._onConnectEnded(false, *self);
                beast::get_lowest_layer(self->_ws).socket().set_option(tcp::no_delay(true), ec);
                self->_ws.async_handshake("127.0.0.1", "/ws", [self](beast::error_code ec) {
                    if (ec) return self->_crowd._onConnectEnded(false, *self);
                    beast::get_lowest_layer(self->_ws).expires_never();
                    // Queues the registration before reading starts, and its reply can be handled
                    // only after _readNext().
                    self->_crowd._onConnectEnded(true, *self);
                    self->_readNext();
                });
            });
    }

    void send(std::shared_ptr<const std::string> text) {
        // Only one async_write may be pending on a WebSocket stream, so further texts wait here.
        // Sharing the string lets one ping serve the whole crowd without copies.
        _queue.push_back(std::move(text));
        if (!_writing) _writeNext();
    }

    void close() {
        beast::error_code ec;
        // Drops the TCP connection without a WebSocket closing handshake. A pending read then ends
        // with an error.
        beast::get_lowest_layer(_ws).socket().close(ec);
    }

  private:
    void _writeNext() {
        if (_queue.empty()) {
            _writing = false;
            return;
        }
        _writing = true;
        _ws.text(true);
        // The text stays at the front of the queue until the handler pops it, which keeps the
        // buffer alive during the write.
        _ws.async_write(asio::buffer(*_queue.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->_queue.pop_front();
                            if (ec) {
                                // A failed write drops what is still queued. The loss is counted
                                // by the read side, not here.
                                self->_queue.clear();
                                self->_writing = false;
                                return;
                            }
                            self->_writeNext();
                        });
    }

    void _readNext() {
        _ws.async_read(_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                ++self->_crowd.closed;
                return;
            }
            auto data = self->_buffer.data();
            // The view points into _buffer and is valid only during this call; a handler that
            // wants to keep the text must copy it. Hence consume() comes after.
            self->_crowd._onMessage(
                *self, std::string_view(static_cast<const char*>(data.data()), data.size()));
            self->_buffer.consume(self->_buffer.size());
            self->_readNext();
        });
    }

    DeskCrowd& _crowd;
    websocket::stream<beast::tcp_stream> _ws;
    beast::flat_buffer _buffer;
    std::deque<std::shared_ptr<const std::string>> _queue;
    bool _writing = false;
    int _index;
};

DeskCrowd::DeskCrowd(int desks, std::uint16_t port, int firstId)
    : _work(asio::make_work_guard(_io)), _port(port), _firstId(firstId) {
    _desks.reserve(static_cast<std::size_t>(desks));
    // The desks are complete before the thread starts, so building them needs no locking. The work
    // guard keeps run() from returning while there is nothing to do yet.
    for (int i = 0; i < desks; ++i) _desks.push_back(std::make_shared<Desk>(*this, i));
    _thread = std::thread([this] { _io.run(); });
}

DeskCrowd::~DeskCrowd() {
    onIo([this] {
        _trafficOn = false;
        if (_trafficTimer) _trafficTimer->cancel();
        for (auto& desk : _desks) desk->close();
    });
    _work.reset();
    // stop() lets run() return without waiting for outstanding operations. The join must precede
    // the destruction of the members, which the thread uses.
    _io.stop();
    _thread.join();
}

std::string DeskCrowd::deskId(int index) const {
    return std::to_string(_firstId + index);
}

bool DeskCrowd::connectAll(std::chrono::milliseconds timeout) {
    onIo([this] { _launchMore(); });
    const auto deadline = Clock::now() + timeout;
    // Polls the counters from the calling thread; on the I/O thread the sleep would block the very
    // handlers that advance them. A desk that loses its connection between handshake and
    // registration is in neither counter, so then only the deadline ends the wait.
    while (registered + failed < size() && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    return registered == size();
}

void DeskCrowd::_launchMore() {
    // A bounded number of handshakes at once keeps the server's accept queue healthy.
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), _port);
    while (_inflight < 256 && _next < size()) {
        const int i = _next++;
        ++_inflight;
        const auto local =
            asio::ip::make_address_v4(0x7F000002u + static_cast<unsigned>(i / 20000));
        _desks[static_cast<std::size_t>(i)]->start(server, local);
    }
}

void DeskCrowd::_onConnectEnded(bool ok, Desk& desk) {
    // Each start() reports here once, which frees its slot for _launchMore() below. A failed desk
    // is not tried again.
    --_inflight;
    if (!ok) {
        ++failed;
    } else {
        const std::string id = deskId(desk.index());
        // The JSON is joined without escaping, which works because the ID is decimal and the
        // secret is hex.
        desk.send(std::make_shared<const std::string>(
            R"({"type":"register","deviceId":")" + id +
            R"(","name":"Crowd desk","platform":"linux","unattendedEnabled":false,"secret":")" +
            secretFor(_firstId + desk.index()) + "\"}"));
    }
    _launchMore();
}

void DeskCrowd::_onMessage(Desk& desk, std::string_view text) {
    // Matches text instead of parsing JSON, so it relies on "type" being the first key, with no
    // spaces.
    if (startsWith(text, R"({"type":"pong")")) {
        ++pongs;
    } else if (startsWith(text, R"({"type":"presence_result")")) {
        ++presenceResults;
    } else if (startsWith(text, R"({"type":"registered")")) {
        ++registered;
    } else if (_handler) {
        _handler(desk.index(), text);
    }
}

void DeskCrowd::send(int index, std::shared_ptr<const std::string> text) {
    // Goes straight to the desk's queue without onIo(), so call it on the I/O thread, as the
    // message handler does. The index must be below size().
    _desks[static_cast<std::size_t>(index)]->send(std::move(text));
}

void DeskCrowd::setMessageHandler(std::function<void(int, std::string_view)> handler) {
    // Assigned on the caller's thread but read on the I/O thread, so set it before messages flow.
    _handler = std::move(handler);
}

void DeskCrowd::pingAll() {
    static const auto ping = std::make_shared<const std::string>(R"({"type":"ping"})");
    onIo([this] {
        // These are not added to `pings`, though their answers do raise `pongs`.
        for (auto& desk : _desks) desk->send(ping);
    });
}

void DeskCrowd::startTraffic(CrowdTraffic traffic) {
    onIo([this, traffic] {
        _traffic = traffic;
        // The start time and both counts must be reset together: with old counts, nothing would be
        // sent until the new elapsed time caught up.
        _trafficStart = Clock::now();
        _pingsSent = 0;
        _queriesSent = 0;
        if (!_trafficTimer) _trafficTimer = std::make_unique<asio::steady_timer>(_io);
        // While traffic runs, the pending timer picks up the new rates; a second tick here would
        // start another chain.
        if (!_trafficOn) {
            _trafficOn = true;
            _trafficTick();
        }
    });
}

void DeskCrowd::stopTraffic() {
    onIo([this] {
        // The flag is needed besides cancel(), which cannot recall a timer handler that is already
        // queued.
        _trafficOn = false;
        if (_trafficTimer) _trafficTimer->cancel();
    });
}

void DeskCrowd::_trafficTick() {
    if (!_trafficOn || _desks.empty()) return;
    static const auto ping = std::make_shared<const std::string>(R"({"type":"ping"})");
    const int n = size();
    // What is due by now at the asked rates, less what went out: the rates hold however
    // late a tick runs.
    const double elapsed = std::chrono::duration<double>(Clock::now() - _trafficStart).count();
    // 1000 desks at a 10 s interval make 100 pings a second, so 25 are due after 0.25 s. The lower
    // bound avoids dividing by a zero interval.
    const double pingsPerSecond =
        n / std::max(0.001, std::chrono::duration<double>(_traffic.pingInterval).count());
    for (long long due = static_cast<long long>(elapsed * pingsPerSecond); _pingsSent < due;
         ++_pingsSent) {
        _desks[static_cast<std::size_t>(_pingCursor)]->send(ping);
        _pingCursor = (_pingCursor + 1) % n;
        ++pings;
    }
    for (long long due = static_cast<long long>(elapsed * _traffic.presenceQueriesPerSecond);
         _queriesSent < due; ++_queriesSent) {
        std::string query = R"({"type":"presence_query","deviceIds":[)";
        for (int j = 1; j <= _traffic.idsPerQuery; ++j) {
            if (j > 1) query += ',';
            // With 100 desks, cursor 10 and three IDs, this asks for indices 47, 84 and 21, the
            // last from 121 % 100.
            query += '"' + deskId((_queryCursor + j * 37) % n) + '"';
        }
        query += "]}";
        _desks[static_cast<std::size_t>(_queryCursor)]->send(
            std::make_shared<const std::string>(std::move(query)));
        _queryCursor = (_queryCursor + 1) % n;
        ++presenceQueries;
    }
    _trafficTimer->expires_after(10ms);
    _trafficTimer->async_wait([this](boost::system::error_code ec) {
        if (!ec) _trafficTick();
    });
}

}  // namespace pellora::testing
