#pragma once
// The host's video sender: captures a monitor rectangle, encodes it with the codec the
// offer negotiated and hands RTP to the peer connection. Created by
// PeerConnection::addVideoTrack and owned by it. Qt thread only.
//
// The capture source can be replaced and the parameters changed while media flows, without a
// new offer/answer: another monitor, frame rate or cursor option, and the bit rate, frame-rate
// cap, scale-down and active flag.

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/rtc_types.h"
#include "webrtc/screen_sources.h"

namespace pellora::webrtc {

enum class DegradationPreference { balanced, maintainFramerate, maintainResolution };

struct RtpEncodingParameters {
    bool active = true;
    std::optional<int> maxBitrate;  // bit/s; the encoder's target and cap
    std::optional<int> minBitrate;  // bit/s; kept and reported, see VideoSender::setParameters
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;  // >= 1.0
};

struct RtpSendParameters {
    std::vector<RtpEncodingParameters> encodings;
    DegradationPreference degradationPreference = DegradationPreference::balanced;
};

class VideoSender : public QObject {
    Q_OBJECT
  public:
    ~VideoSender() override;

    const DisplayCapture& track() const { return _track; }

    // Switches the capture to another monitor, frame rate or cursor option while running.
    // The peer keeps its video track; the encoder follows a size change by itself.
    RtcStatus replaceTrack(const DisplayCapture& track);

    RtpSendParameters parameters() const { return _parameters; }
    // Applies the first encoding (others are ignored: one layer is sent). maxBitrate sets the
    // encoder's target bit rate, which the rate control holds as a ceiling; with no
    // congestion controller there is nothing to lower it, so minBitrate is kept but has no
    // effect. maxFramerate drops frames above that rate; scaleResolutionDownBy scales the
    // picture (even sizes); active=false stops sending frames. The degradation preference is
    // kept as given. Fails on values out of range (bit rates < 1, frame rate <= 0, scale < 1).
    RtcStatus setParameters(const RtpSendParameters& parameters);

    // Once the answer is being built: the RTP encoding name ("H264", "VP8", ...) and the
    // encoder element in use; "" before.
    const std::string& codecName() const { return _codecName; }
    const std::string& encoderName() const { return _encoderName; }
    bool isAttached() const;
    // Key frames asked of the encoder since attach: the peer's PLI and FIR reports (a
    // damaged picture on its side) and a new source. Each is made at once: on a lossy link
    // the pictures that follow a key frame are the only ones the client can show.
    unsigned long long keyFrameRequests() const;
    // Key frames the encoder made since attach: for the requests, and one when the longest
    // interval between two (the encoder's, of 10 s) ran out.
    unsigned long long keyFramesMade() const;
    // Packets sent again (RTX) because the peer reported them lost (NACK), since the session's
    // transport began.
    unsigned long long packetsResent() const;
    // Whether the packets the peer reports lost are sent again (the default). Off, the
    // retransmitter keeps only the latest packet, so nearly nothing is found to resend.
    void setResending(bool resending);

  Q_SIGNALS:
    void errorOccurred(const QString& message);

  private:
    friend class PeerConnection;
    struct Chain;
    VideoSender(DisplayCapture track, QObject* parent);

    // Builds the capture/encode chain in `pipeline` and links it to `webrtcbin`'s pad for
    // m-line `mline`, with payload type `payloadType`. `codecName` is an rtpmap name.
    RtcStatus attach(void* pipeline, void* webrtcbin, int mline, const std::string& codecName,
                     int payloadType);
    void requestKeyFrame();
    // Before the pipeline stops: no frame may be held back any longer.
    void prepareToStop();
    void detach();
    RtcStatus applyParameters();

    DisplayCapture _track;
    RtpSendParameters _parameters;
    std::string _codecName;
    std::string _encoderName;
    // The retransmitter's history (packets) before setResending(false) shrank it; 100 is its
    // own default.
    unsigned int _resendHistory = 100;
    std::unique_ptr<Chain> _chain;
};

// RTP encoding names the host can encode here, in the order the host prefers them.
std::vector<std::string> encodableVideoCodecs();
// RTP encoding names the client can decode here.
std::vector<std::string> decodableVideoCodecs();

}  // namespace pellora::webrtc
