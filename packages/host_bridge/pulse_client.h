#pragma once
// PulseClient: one connection to the sound server over the PulseAudio API (which PipeWire
// desktops serve too, through pipewire-pulse), with a loop thread of its own. The capture and
// the playback each hold one, so neither ever waits on the Qt event loop nor blocks it.
//
// connect() starts the thread and the connection and returns at once; the outcome arrives on
// the loop thread through contextReady() or contextFailed(). A server that is not running is
// not started on demand (no autospawn): the caller hears of the failure instead.
//
// Thread: construct, connect and destroy on one thread (the Qt main thread). The virtual
// callbacks run on the loop thread with the loop's lock held; any other use of the context or
// its streams must hold Lock. A derived class calls stop() first thing in its destructor, so
// that no callback runs into a half-destroyed object.

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>

namespace pellora {

class PulseClient {
  public:
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Holds the loop's lock (not from the loop thread's own callbacks: they have it).
    class Lock {
      public:
        explicit Lock(PulseClient& client) : _loop(client._loop) {
            if (_loop) pa_threaded_mainloop_lock(_loop);
        }
        ~Lock() {
            if (_loop) pa_threaded_mainloop_unlock(_loop);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* _loop;
    };

  protected:
    // `server`: a server address as PULSE_SERVER takes it; nullopt: the desktop's default.
    PulseClient(std::string name, std::optional<std::string> server);
    virtual ~PulseClient();

    // Starts the loop thread and the connection; false (with `error`) when not even that.
    bool connect(std::string* error);
    // Disconnects and ends the loop thread; no callback runs after it. Idempotent.
    void stop();

    // Loop thread, lock held.
    virtual void contextReady() = 0;
    // Called by stop() once the loop thread has ended, before the context goes: the place to
    // let go of streams.
    virtual void releaseStreams() {}
    virtual void contextFailed(const std::string& reason) = 0;

    // The error of the last failed call on the context, as text.
    std::string lastError() const;

    pa_threaded_mainloop* loop() const { return _loop; }
    pa_context* context() const { return _context; }

  private:
    static void _onContextState(pa_context* context, void* self);

    std::string _name;
    std::optional<std::string> _server;
    pa_threaded_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    bool _reported = false;
};

}  // namespace pellora
