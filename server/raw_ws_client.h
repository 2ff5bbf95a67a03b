#pragma once
// Test support: a WebSocket client made of a bare TCP socket, for the clients a library
// client will not be: one that never finishes its handshake, one that sends half a message,
// one that never reads what the server sends. Blocking POSIX calls; one thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace pellora::testing {

class RawWsClient {
  public:
    RawWsClient() = default;
    ~RawWsClient() { close(); }
    RawWsClient(const RawWsClient&) = delete;
    RawWsClient& operator=(const RawWsClient&) = delete;

    // A TCP connection from loopback address `from` to 127.0.0.1:port. `receiveBuffer` > 0:
    // a small kernel receive buffer, so a client that does not read fills up quickly.
    bool connectTcp(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (_fd < 0) return false;
        if (receiveBuffer > 0) {
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        return ::connect(_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }

    // The upgrade request and the server's answer; true on "101".
    bool handshake(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const std::string request =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!writeAll(request)) return false;
        std::string response;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (response.find("\r\n\r\n") == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char c = 0;  // byte by byte: nothing after the headers is taken
            if (::recv(_fd, &c, 1, 0) != 1) return false;
            response.push_back(c);
        }
        return response.rfind("HTTP/1.1 101", 0) == 0;
    }

    // One masked frame (a client's frames are masked). False once the connection is gone.
    bool sendFrame(std::uint8_t opcode, bool fin, const std::string& payload) {
        std::string frame;
        frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
        const std::size_t n = payload.size();
        if (n < 126) {
            frame.push_back(static_cast<char>(0x80 | n));
        } else if (n < 65536) {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(n >> 8));
            frame.push_back(static_cast<char>(n & 0xFF));
        } else {
            frame.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                frame.push_back(static_cast<char>((n >> shift) & 0xFF));
            }
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < n; ++i)
            frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        return writeAll(frame);
    }
    bool sendText(const std::string& text) { return sendFrame(0x1, true, text); }
    bool sendPing() { return sendFrame(0x9, true, ""); }
    bool sendRaw(const std::string& bytes) { return writeAll(bytes); }

    // Reads and discards until the server ends the connection; false after `timeout`.
    bool waitClosed(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t got = ::recv(_fd, chunk, sizeof chunk, 0);
            if (got <= 0) return true;
        }
    }

    void close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }

  private:
    bool writeAll(const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            ssize_t n = ::send(_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    int _fd = -1;
};

}  // namespace pellora::testing
