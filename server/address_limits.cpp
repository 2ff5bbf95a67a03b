#include "address_limits.h"

#include <algorithm>
#include <utility>

namespace pellora {

AddressSlot::AddressSlot(AddressSlot&& other) noexcept
    : _limits(std::exchange(other._limits, nullptr)), _key(std::move(other._key)) {
    other._key.clear();
}

AddressSlot& AddressSlot::operator=(AddressSlot&& other) noexcept {
    if (this != &other) {
        release();
        _limits = std::exchange(other._limits, nullptr);
        _key = std::move(other._key);
        other._key.clear();
    }
    return *this;
}

void AddressSlot::release() {
    if (_limits != nullptr) _limits->close(_key);
    _limits = nullptr;
    _key.clear();
}

AddressLimits::AddressLimits(std::size_t maxSocketsPerAddress, std::uint32_t newIdsPerAddress,
                             std::chrono::milliseconds newIdWindow)
    : _maxSockets(maxSocketsPerAddress), _newIds(newIdsPerAddress), _newIdWindow(newIdWindow) {}

std::string AddressLimits::keyOf(const boost::asio::ip::address& address) {
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        if (v6.is_v4_mapped()) {
            return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
        }
        auto bytes = v6.to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return boost::asio::ip::address_v6(bytes).to_string() + "/64";
    }
    return address.to_string();
}

std::optional<AddressSlot> AddressLimits::open(const boost::asio::ip::address& address) {
    std::string key = keyOf(address);
    std::lock_guard lock(_mutex);
    std::size_t& count = _sockets[key];
    if (count >= _maxSockets) return std::nullopt;
    ++count;
    ++_totalSockets;
    return AddressSlot(this, std::move(key));
}

void AddressLimits::close(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto it = _sockets.find(key);
    if (it == _sockets.end()) return;
    --_totalSockets;
    if (--it->second == 0) _sockets.erase(it);
}

std::size_t AddressLimits::openSockets() const {
    std::lock_guard lock(_mutex);
    return _totalSockets;
}

bool AddressLimits::mayClaimNewId(const std::string& key, RateLimiter::Clock::time_point now) {
    std::lock_guard lock(_mutex);
    auto it = _claims.find(key);
    return it == _claims.end() || it->second.available(now) >= 1.0;
}

void AddressLimits::countNewId(const std::string& key, RateLimiter::Clock::time_point now) {
    std::lock_guard lock(_mutex);
    auto it = _claims.try_emplace(key, _newIds, _newIdWindow).first;
    it->second.allow(now);
}

void AddressLimits::prune(RateLimiter::Clock::time_point now) {
    std::lock_guard lock(_mutex);
    for (auto it = _claims.begin(); it != _claims.end();) {
        it = it->second.isFull(now) ? _claims.erase(it) : std::next(it);
    }
}

}  // namespace pellora
