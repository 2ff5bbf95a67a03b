/*
 * Runs posted jobs one at a time, in posting order, on an owned thread.
 */
#include "serial_worker.h"

namespace pellora {

SerialWorker::SerialWorker() : _thread([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_one();
    _thread.join();
}

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

void SerialWorker::run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
        // Stopping alone does not end the loop; it returns only once the queue is empty, so posted
        // jobs still run.
        if (_jobs.empty()) return;
        auto job = std::move(_jobs.front());
        _jobs.pop_front();
        lock.unlock();
        // Runs unlocked, so a job may post another. It must not throw: an exception leaving the
        // thread ends the process.
        job();
        lock.lock();
    }
}

}  // namespace pellora
