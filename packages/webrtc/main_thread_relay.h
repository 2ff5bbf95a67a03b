#pragma once
// Hands work from GStreamer's threads to the Qt thread of one QObject. GStreamer callbacks
// hold a shared reference to the relay, never to the QObject itself: once detach() has
// returned no new work is posted, and Qt drops work already posted when the object dies.
//
// Work goes in order (behind everything already queued on the Qt thread) or urgently: ahead of
// the queue, for what a person waits on (pointer moves and keys beside a file's chunks, a new
// picture). Urgent work keeps its order among itself but may overtake in-order work posted
// before it.
// Internal header.

#include <glib-object.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pellora::webrtc {

enum class Delivery {
    inOrder,  // behind what is already queued
    urgent,   // ahead of in-order work (Qt::HighEventPriority)
};

class MainThreadRelay {
  public:
    explicit MainThreadRelay(QObject* target) : _target(target), _door(new Door(target)) {}
    // A relay whose target does not exist yet: what is posted waits, in order, for attach().
    MainThreadRelay() : _waiting(true) {}

    // Any thread. Runs `work(target)` later on the target's thread, unless detached first.
    template <typename T>
    void post(std::function<void(T&)> work, Delivery delivery = Delivery::inOrder) {
        std::lock_guard lock(_mutex);
        if (_waiting) {
            _backlog.push_back(
                {[w = std::move(work)](QObject* target) { w(*static_cast<T*>(target)); },
                 delivery});
            return;
        }
        if (!_target) return;
        QObject* target = _target;
        _send([target, w = std::move(work)] { w(*static_cast<T*>(target)); }, delivery);
    }

    // Target's thread, once, on a relay made without a target: posts the waiting work to it,
    // ahead of anything posted later.
    void attach(QObject* target) {
        std::lock_guard lock(_mutex);
        _target = target;
        _door = new Door(target);
        _waiting = false;
        for (Waiting& waiting : _backlog) {
            _send([target, w = std::move(waiting.work)] { w(target); }, waiting.delivery);
        }
        _backlog.clear();
    }

    // Target's thread, before the target is destroyed.
    void detach() {
        std::lock_guard lock(_mutex);
        _target = nullptr;
        _door = nullptr;
        _waiting = false;
        _backlog.clear();
    }

  private:
    // A child of the target that runs urgent work: Qt posts events at a priority but queued
    // calls only in order. As a child it dies with the target, and Qt drops its events then.
    class Door final : public QObject {
      public:
        explicit Door(QObject* target) : QObject(target) {}
        struct Work final : QEvent {
            explicit Work(std::function<void()> run) : QEvent(type()), run(std::move(run)) {}
            static QEvent::Type type() {
                static const auto registered =
                    static_cast<QEvent::Type>(QEvent::registerEventType());
                return registered;
            }
            std::function<void()> run;
        };
        bool event(QEvent* event) override {
            if (event->type() != Work::type()) return QObject::event(event);
            static_cast<Work*>(event)->run();
            return true;
        }
    };
    struct Waiting {
        std::function<void(QObject*)> work;
        Delivery delivery;
    };

    // Under _mutex, with a target.
    void _send(std::function<void()> work, Delivery delivery) {
        if (delivery == Delivery::urgent) {
            QCoreApplication::postEvent(_door, new Door::Work(std::move(work)),
                                        Qt::HighEventPriority);
        } else {
            QMetaObject::invokeMethod(_target, std::move(work), Qt::QueuedConnection);
        }
    }

    std::mutex _mutex;
    QObject* _target = nullptr;
    QObject* _door = nullptr;  // the target's child
    bool _waiting = false;
    std::vector<Waiting> _backlog;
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
