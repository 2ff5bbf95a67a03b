/*
 * Owns the loop and context that a derived class hangs its streams on. connect() builds them in
 * order, and every failure after the loop exists goes through stop(), which copes with a
 * half-built state. From then on _onContextState translates the context's states into the virtual
 * callbacks, until stop() takes everything down in reverse.
 */
#include "host_bridge/pulse_client.h"

namespace pellora {

PulseClient::PulseClient(std::string name, std::optional<std::string> server)
    : _name(std::move(name)), _server(std::move(server)) {}

PulseClient::~PulseClient() {
    stop();
}

bool PulseClient::connect(std::string* error) {
    _loop = pa_threaded_mainloop_new();
    if (!_loop) {
        *error = "cannot create the sound server loop";
        return false;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Pellora");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "pellora");
    _context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(_loop), _name.c_str(),
                                            properties);
    pa_proplist_free(properties);
    if (!_context) {
        *error = "cannot create a sound server context";
        stop();
        return false;
    }
    pa_context_set_state_callback(_context, &PulseClient::_onContextState, this);
    if (pa_context_connect(_context, _server ? _server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        *error = pa_strerror(pa_context_errno(_context));
        stop();
        return false;
    }
    // The thread starts last: until here nothing else runs on the loop, so the setup above needs
    // no lock, and the state callback is in place before any state can change.
    if (pa_threaded_mainloop_start(_loop) < 0) {
        *error = "cannot start the sound server loop";
        stop();
        return false;
    }
    return true;
}

// Must be called without the loop's lock and not from the loop thread, since it waits for that
// thread to end. A null _loop makes a second call, such as the base destructor's, do nothing.
void PulseClient::stop() {
    if (!_loop) return;
    // Stopping the loop joins its thread: no callback is running or will run after this.
    pa_threaded_mainloop_stop(_loop);
    releaseStreams();
    if (_context) {
        // Disconnecting moves the context to terminated, which would otherwise call
        // contextFailed() during teardown.
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
    }
    pa_threaded_mainloop_free(_loop);
    _loop = nullptr;
}

std::string PulseClient::lastError() const {
    return _context ? pa_strerror(pa_context_errno(_context)) : std::string("no connection");
}

void PulseClient::_onContextState(pa_context* context, void* self) {
    auto* client = static_cast<PulseClient*>(self);
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            client->contextReady();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Reported once: a context that failed goes on to terminated.
            if (!client->_reported) {
                client->_reported = true;
                client->contextFailed(pa_strerror(pa_context_errno(context)));
            }
            break;
        default:
            break;
    }
}

}  // namespace pellora
