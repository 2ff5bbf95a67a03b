#pragma once
// BusyLoop keeps every core busy while it lives: one thread per core spinning at the default
// priority, standing in for whatever else a user's machine is doing.

#include <atomic>
#include <thread>
#include <vector>

namespace pellora::bench {

class BusyLoop {
  public:
    explicit BusyLoop(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            _threads.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (_running.load(std::memory_order_relaxed)) spins = spins + 1;
            });
        }
    }
    ~BusyLoop() {
        _running = false;
        for (std::thread& thread : _threads) thread.join();
    }
    BusyLoop(const BusyLoop&) = delete;
    BusyLoop& operator=(const BusyLoop&) = delete;

  private:
    std::atomic<bool> _running{true};
    std::vector<std::thread> _threads;
};

}  // namespace pellora::bench
