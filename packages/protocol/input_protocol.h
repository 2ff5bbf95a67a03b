#pragma once
// InputProtocol: the JSON text messages of the data channels "pel-input" (pointer moves),
// "pel-events" (buttons, wheel, keys, typed text) and "pel-control" (clipboard, display
// list, permissions, capture choices, keep-alive). Every message is one JSON object whose
// member "t" is its type tag; encoders write the members in their fixed order.
//
// Decoding follows the receivers' rules: a number may be an integer or a real, an absent
// or null member takes its default, and a flag counts as set only when it is exactly
// true. A member of another JSON type than its field makes the whole message malformed
// (nullopt), except where a field says it is read leniently. The file-transfer messages
// ("fm", "fa", "fc", "fd", "fx") travel on "pel-control" too but are not handled here.
//
// All functions are pure, safe on any thread, and never throw: text that is not valid
// UTF-8 is written with U+FFFD in its place, and non-finite numbers are written as 0.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/remote_monitor_info.h"

namespace pellora {

// Type tags ("t").
namespace input_type {
inline constexpr std::string_view kMouseMove = "mm";
inline constexpr std::string_view kMouseDown = "md";
inline constexpr std::string_view kMouseUp = "mu";
inline constexpr std::string_view kMouseScroll = "ms";
inline constexpr std::string_view kKeyEvent = "ke";
inline constexpr std::string_view kTypeText = "tt";
inline constexpr std::string_view kClipboard = "cb";
inline constexpr std::string_view kMonitorList = "ml";
inline constexpr std::string_view kHostPermissions = "hp";
inline constexpr std::string_view kSwitchMonitor = "sm";
inline constexpr std::string_view kQualityMode = "qm";
inline constexpr std::string_view kCursorOption = "cur";
inline constexpr std::string_view kAudioMute = "am";
inline constexpr std::string_view kResolutionAdapt = "ra";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kPong = "pong";
inline constexpr std::string_view kResumeTicket = "rt";
inline constexpr std::string_view kVideoAdaptation = "va";
}  // namespace input_type

// Incoming data-channel text is refused when it nests deeper than this or has an object
// with more members than this (see tryDecode).
inline constexpr int kDataChannelMaxDepth = 64;
inline constexpr std::size_t kDataChannelMaxMembers = 1024;

// Display size a host adapts to when "ra" enables adaptation without a size.
inline constexpr int kDefaultAdaptWidth = 1280;
inline constexpr int kDefaultAdaptHeight = 720;

// ---- Input messages (client to host) ----

// "mm": the pointer moved. x and y are normalized to the display, 0 at the left/top.
struct MouseMove {
    std::optional<int> displayIndex;       // "d"; absent: the display being captured
    std::optional<std::int64_t> sequence;  // "q"; absent: no ordering check
    double x = 0.0;
    double y = 0.0;
    bool operator==(const MouseMove&) const = default;
};

// "md" (down = true) and "mu" (down = false): a button changed at a point.
struct MouseButton {
    bool down = false;
    int button = 0;                   // "b": 0 left, 1 right, 2 middle
    std::optional<int> displayIndex;  // "d"
    double x = 0.0;
    double y = 0.0;
    bool operator==(const MouseButton&) const = default;
};

// "ms": scroll by these deltas.
struct MouseScroll {
    double dx = 0.0;
    double dy = 0.0;
    bool operator==(const MouseScroll&) const = default;
};

// "ke": a key went down or up.
struct KeyEvent {
    std::string key;        // "k": lower-case key name
    int hidUsage = 0;       // "h": page * 65536 + usage, 0 when unknown
    std::string character;  // "ch": "" when absent; read leniently (a non-string reads as "")
    bool down = false;      // "dn"
    bool shift = false;     // "s"
    bool ctrl = false;      // "c"
    bool alt = false;       // "a"
    bool meta = false;      // "m"
    bool operator==(const KeyEvent&) const = default;
};

// "tt": type this text.
struct TypeText {
    std::string text;
    bool operator==(const TypeText&) const = default;
};

using InputMessage = std::variant<MouseMove, MouseButton, MouseScroll, KeyEvent, TypeText>;

// ---- Control messages ----

// "cb" (client): put this text on the host's clipboard.
struct ClipboardText {
    std::string text;
    bool operator==(const ClipboardText&) const = default;
};

// "ml" (host): the host's displays and the one being captured. Elements of "monitors"
// that are not objects are skipped; a malformed object makes the message malformed.
struct MonitorList {
    std::vector<RemoteMonitorInfo> monitors;
    int active = 0;
    bool operator==(const MonitorList&) const = default;
};

// "hp" (host): the host's permissions and platform.
struct HostPermissions {
    bool allowControl = false;       // "ctl"
    bool allowFileTransfer = false;  // "ft"
    std::string platform;            // "plat"; read leniently ("" unless a string)
    bool operator==(const HostPermissions&) const = default;
};

// "sm" (client): capture this display.
struct SwitchMonitor {
    int index = 0;
    bool operator==(const SwitchMonitor&) const = default;
};

// "qm" (client): use this quality preset. The name is kept as sent ("" unless a string);
// mapping it to a preset is the receiver's business.
struct QualityMode {
    std::string mode;
    bool operator==(const QualityMode&) const = default;
};

// "cur" (client): draw the pointer into the video or not.
struct CursorOption {
    bool show = false;
    bool operator==(const CursorOption&) const = default;
};

// "am" (client): stop (true) or resume (false) sending system audio.
struct AudioMute {
    bool mute = false;
    bool operator==(const AudioMute&) const = default;
};

// "ra" (client): adapt the host's display to about width x height, or restore it.
// Absent sizes mean kDefaultAdaptWidth / kDefaultAdaptHeight.
struct ResolutionAdapt {
    bool enabled = false;       // "en"
    std::optional<int> width;   // "w"
    std::optional<int> height;  // "h"
    bool operator==(const ResolutionAdapt&) const = default;
};

// "ping" / "pong": keep-alive probe and its answer.
struct ControlPing {
    bool operator==(const ControlPing&) const = default;
};
struct ControlPong {
    bool operator==(const ControlPong&) const = default;
};

// "rt" (host): a one-time ticket with which this client may reconnect after its link was lost
// without the host's user being asked again ("k": 64 lower-case hex digits as sent; checking
// them is the receiver's business). Peers that do not know the type ignore it.
struct ResumeTicket {
    std::string ticket;
    bool operator==(const ResumeTicket&) const = default;
};

// "va" (host): the host's video follows the link. "on": some limit is below the preset's
// (the link carries less); "kbps" and "fps": the bit rate and frame rate the encoder is held
// to now. Peers that do not know the type ignore it.
struct VideoAdaptation {
    bool adapting = false;  // "on"
    int kbps = 0;
    int fps = 0;
    bool operator==(const VideoAdaptation&) const = default;
};

using ControlMessage = std::variant<ClipboardText, MonitorList, HostPermissions, SwitchMonitor,
                                    QualityMode, CursorOption, AudioMute, ResolutionAdapt,
                                    ControlPing, ControlPong, ResumeTicket, VideoAdaptation>;

struct InputProtocol {
    InputProtocol() = delete;

    // Clamps to 0..1 and rounds to 5 decimals, halves away from zero; NaN gives 0.
    static double roundCoord(double v);

    // {"t":"mm","x","y","d","q"}, x and y through roundCoord.
    static std::string encodeMouseMove(int displayIndex, std::int64_t sequence, double x, double y);
    // {"t":"md"|"mu","x","y","b","d"}, x and y through roundCoord.
    static std::string encodeMouseDown(int button, int displayIndex, double x, double y);
    static std::string encodeMouseUp(int button, int displayIndex, double x, double y);
    // {"t":"ms","dx","dy"}, deltas as given.
    static std::string encodeMouseScroll(double dx, double dy);
    // {"t":"ke","k","h","ch","dn","s","c","a","m"}: "h" only when not 0, "ch" only when
    // present and non-empty, each modifier only when true.
    static std::string encodeKeyEvent(std::string_view key, int hidUsage,
                                      std::optional<std::string_view> character, bool down,
                                      bool shift, bool ctrl, bool alt, bool meta);
    static std::string encodeTypeText(std::string_view text);

    static std::string encodeClipboard(std::string_view text);
    static std::string encodeMonitorList(const std::vector<RemoteMonitorInfo>& monitors,
                                         int active);
    static std::string encodeHostPermissions(bool allowControl, bool allowFileTransfer,
                                             std::string_view platform);
    static std::string encodeSwitchMonitor(int index);
    static std::string encodeQualityMode(std::string_view preset);
    static std::string encodeCursorOption(bool show);
    static std::string encodeAudioMute(bool mute);
    // {"t":"ra","en","w","h"}: "w" and "h" only when enabled and greater than 0.
    static std::string encodeResolutionAdapt(bool enabled, int height, int width);
    static std::string encodePing();                                 // {"t":"ping"}
    static std::string encodePong();                                 // {"t":"pong"}
    static std::string encodeResumeTicket(std::string_view ticket);  // {"t":"rt","k"}
    static std::string encodeVideoAdaptation(bool adapting, int kbps,
                                             int fps);  // "on","kbps","fps"

    // A decoded message written back with exactly the values it holds (no rounding;
    // optional members only when set). decodeInput(encode(m)) == m and
    // decodeControl(encode(m)) == m for every decoded m.
    static std::string encode(const InputMessage& message);
    static std::string encode(const ControlMessage& message);

    // The JSON object in `text`; nullopt when it is not JSON, not an object, or nests
    // deeper than kDataChannelMaxDepth / has an object with more than
    // kDataChannelMaxMembers members.
    static std::optional<nlohmann::ordered_json> tryDecode(std::string_view text);

    // One of "mm", "md", "mu", "ms", "ke", "tt" from a decoded object (decodeInputObject)
    // or from text (decodeInput = tryDecode + decodeInputObject); nullopt for other tags,
    // a "t" that is not a string, a malformed member, or an integer member out of range.
    static std::optional<InputMessage> decodeInputObject(const nlohmann::ordered_json& message);
    static std::optional<InputMessage> decodeInput(std::string_view text);

    // One of "cb", "ml", "hp", "sm", "qm", "cur", "am", "ra", "ping", "pong", "rt", "va"; nullopt
    // as for decodeInput. The dispatcher calls tryDecode, hands file-transfer tags to the transfer
    // service and everything else to decodeControlObject.
    static std::optional<ControlMessage> decodeControlObject(const nlohmann::ordered_json& message);
    static std::optional<ControlMessage> decodeControl(std::string_view text);

    // True for the file-transfer tags "fm", "fa", "fc", "fd" and "fx".
    static bool isFileTransferType(std::string_view type);
};

}  // namespace pellora
