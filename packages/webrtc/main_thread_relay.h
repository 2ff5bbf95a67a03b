#pragma once
// Hands work from GStreamer's threads to the Qt thread of one QObject. GStreamer callbacks
// hold a shared reference to the relay, never to the QObject itself: once detach() has
// returned no new work is posted, and Qt drops work already posted when the object dies.
// Internal header.

#include <glib-object.h>

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pellora::webrtc {

class MainThreadRelay {
  public:
    explicit MainThreadRelay(QObject* target) : _target(target) {}
    // A relay whose target does not exist yet: what is posted waits, in order, for attach().
    MainThreadRelay() : _waiting(true) {}

    // Any thread. Runs `work(target)` later on the target's thread, unless detached first.
    template <typename T>
    void post(std::function<void(T&)> work) {
        std::lock_guard lock(_mutex);
        if (_waiting) {
            _backlog.push_back(
                [w = std::move(work)](QObject* target) { w(*static_cast<T*>(target)); });
            return;
        }
        if (!_target) return;
        QObject* target = _target;
        QMetaObject::invokeMethod(
            target, [target, w = std::move(work)] { w(*static_cast<T*>(target)); },
            Qt::QueuedConnection);
    }

    // Target's thread, once, on a relay made without a target: posts the waiting work to it,
    // ahead of anything posted later.
    void attach(QObject* target) {
        std::lock_guard lock(_mutex);
        _target = target;
        _waiting = false;
        for (std::function<void(QObject*)>& work : _backlog) {
            QMetaObject::invokeMethod(
                target, [target, w = std::move(work)] { w(target); }, Qt::QueuedConnection);
        }
        _backlog.clear();
    }

    // Target's thread, before the target is destroyed.
    void detach() {
        std::lock_guard lock(_mutex);
        _target = nullptr;
        _waiting = false;
        _backlog.clear();
    }

  private:
    std::mutex _mutex;
    QObject* _target = nullptr;
    bool _waiting = false;
    std::vector<std::function<void(QObject*)>> _backlog;
};

using RelayRef = std::shared_ptr<MainThreadRelay>;

// GLib user data holding one reference to a relay; freed by the closure's destroy notify.
struct RelayHandle {
    RelayRef relay;
    static gpointer make(const RelayRef& relay) { return new RelayHandle{relay}; }
    static void destroy(gpointer data, GClosure*) { delete static_cast<RelayHandle*>(data); }
    static void destroyPlain(gpointer data) { delete static_cast<RelayHandle*>(data); }
    static MainThreadRelay& of(gpointer data) { return *static_cast<RelayHandle*>(data)->relay; }
};

}  // namespace pellora::webrtc
