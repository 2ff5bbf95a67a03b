#pragma once
// PulseAudioCapture: records what the desktop plays — the monitor of the sound server's
// default output — as 48000 Hz 16-bit stereo (the server converts whatever the output runs
// at), cuts it into packets with SystemAudioPacketizer and hands each packet on. When the
// user picks another default output, the recording moves to that output's monitor.
//
// Everything after start() runs on the capture's own loop thread: `started` once (true when
// the recording runs, false when the server or its output could not be reached), `packet` for
// every packet. The owner hands both to its own thread.
//
// Thread: construct, start and destroy on one thread; destroying stops the recording and
// waits for the loop thread, so no callback runs afterwards. Samples recorded and not yet
// cut into a packet are dropped with the object.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_bridge/pulse_client.h"
#include "host_bridge/system_audio_packetizer.h"

namespace pellora {

class PulseAudioCapture : public PulseClient {
  public:
    using Started = std::function<void(bool ok, const std::string& error)>;
    using Packet = std::function<void(std::vector<std::uint8_t> packet)>;

    // How much sound the server gathers before it hands it over: small, since a packet can
    // only leave once its 20 ms are complete.
    static constexpr int kFragmentMs = 10;

    PulseAudioCapture(std::optional<std::string> server, Started started, Packet packet);
    ~PulseAudioCapture() override;

    // Starts connecting; false (and `started` is not called) when not even that began.
    bool start(std::string* error);

  private:
    void contextReady() override;
    void contextFailed(const std::string& reason) override;
    void releaseStreams() override;

    void _recordFrom(const std::string& sinkName);
    void _report(bool ok, const std::string& error);
    static void _onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void _onServerEvent(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self);
    static void _onStreamState(pa_stream* stream, void* self);
    static void _onRead(pa_stream* stream, size_t bytes, void* self);

    Started _started;
    SystemAudioPacketizer _packetizer;
    pa_stream* _stream = nullptr;
    std::string _sink;
    bool _reported = false;
};

}  // namespace pellora
