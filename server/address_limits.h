#pragma once
// Per-client-address limits, so one address cannot take every slot of the server or fill the
// ownership store: open sockets (counted from accept, before any handshake) and IDs claimed
// for the first time (a token bucket per address). IPv4 addresses (also IPv4-mapped IPv6)
// count one by one; IPv6 addresses per /64, the block a single host is usually given.
//
// Thread-safe (one mutex); connections call it from their strands, the listener from its own.
// The limits object must outlive every AddressSlot it handed out.

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "rate_limiter.h"

namespace pellora {

class AddressLimits;

// One open socket of an address; gives its place back when destroyed or released.
class AddressSlot {
  public:
    AddressSlot() = default;
    AddressSlot(AddressLimits* limits, std::string key) : _limits(limits), _key(std::move(key)) {}
    AddressSlot(AddressSlot&& other) noexcept;
    AddressSlot& operator=(AddressSlot&& other) noexcept;
    AddressSlot(const AddressSlot&) = delete;
    AddressSlot& operator=(const AddressSlot&) = delete;
    ~AddressSlot() { release(); }

    void release();
    // The address (or IPv6 /64) the socket counts against; empty once released.
    const std::string& key() const { return _key; }

  private:
    AddressLimits* _limits = nullptr;
    std::string _key;
};

class AddressLimits {
  public:
    AddressLimits(std::size_t maxSocketsPerAddress, std::uint32_t newIdsPerAddress,
                  std::chrono::milliseconds newIdWindow);

    // The key an address counts under.
    static std::string keyOf(const boost::asio::ip::address& address);

    // A slot for a new socket from `address`; nullopt when that address has all its slots.
    std::optional<AddressSlot> open(const boost::asio::ip::address& address);

    // Whether `key` may claim a new ID now (peek), and taking one claim from its allowance
    // once a claim happened. Two claims racing may both pass the peek; both are counted.
    bool mayClaimNewId(const std::string& key, RateLimiter::Clock::time_point now);
    void countNewId(const std::string& key, RateLimiter::Clock::time_point now);

    // All open sockets, from every address.
    std::size_t openSockets() const;
    // Forgets the allowances that have filled up again (they are made anew when needed).
    void prune(RateLimiter::Clock::time_point now);

  private:
    friend class AddressSlot;
    void close(const std::string& key);

    const std::size_t _maxSockets;
    const std::uint32_t _newIds;
    const std::chrono::milliseconds _newIdWindow;
    mutable std::mutex _mutex;
    std::unordered_map<std::string, std::size_t> _sockets;
    std::size_t _totalSockets = 0;
    std::unordered_map<std::string, RateLimiter> _claims;
};

}  // namespace pellora
