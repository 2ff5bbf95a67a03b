#include "protocol/input_protocol.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/bounded_json.h"

namespace pellora {
namespace {

using nlohmann::ordered_json;

double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

// Peers only send what the encoders write; replacing invalid UTF-8 keeps the encoders
// from throwing on text that came from elsewhere (a clipboard, an input method).
std::string dumpCompact(const ordered_json& message) {
    return message.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

ordered_json tagged(std::string_view tag) {
    ordered_json message = ordered_json::object();
    message["t"] = std::string(tag);
    return message;
}

// A JSON number truncated towards zero, when it lies within [lo, hi].
template <typename Int>
std::optional<Int> truncated(const ordered_json& value) {
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // For 64 bits max() rounds up to 2^63 as a double, so the upper bound is exclusive.
    constexpr double hiExclusive = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
        return static_cast<Int>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
            return std::nullopt;
        }
        return static_cast<Int>(i);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!(d >= lo && d < hiExclusive)) return std::nullopt;
        return static_cast<Int>(d);
    }
    return std::nullopt;
}

// Reads members of one message by the receivers' rules and remembers whether any member
// had a type that makes the message malformed.
class MemberReader {
  public:
    explicit MemberReader(const ordered_json& message) : _message(message) {}

    bool ok() const { return _ok; }

    double number(const char* key) {
        const ordered_json* value = present(key);
        if (value == nullptr) return 0.0;
        if (!value->is_number()) return fail(0.0);
        return value->get<double>();
    }

    template <typename Int>
    std::optional<Int> optionalInteger(const char* key) {
        const ordered_json* value = present(key);
        if (value == nullptr) return std::nullopt;
        auto result = truncated<Int>(*value);
        if (!result) _ok = false;
        return result;
    }

    int integer(const char* key, int fallback) {
        return optionalInteger<int>(key).value_or(fallback);
    }

    std::string text(const char* key) {
        const ordered_json* value = present(key);
        if (value == nullptr) return {};
        if (!value->is_string()) return fail(std::string());
        return value->get<std::string>();
    }

    std::string lenientText(const char* key) {
        const ordered_json* value = present(key);
        return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
    }

    bool flag(const char* key) {
        const ordered_json* value = present(key);
        return value != nullptr && value->is_boolean() && value->get<bool>();
    }

    // The member unless it is absent or null.
    const ordered_json* present(const char* key) const {
        const auto it = _message.find(key);
        return it == _message.end() || it->is_null() ? nullptr : &*it;
    }

    template <typename T>
    T fail(T fallback) {
        _ok = false;
        return fallback;
    }

  private:
    const ordered_json& _message;
    bool _ok = true;
};

std::optional<std::string> typeTag(const ordered_json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto it = message.find("t");
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

template <typename T>
std::optional<T> checked(const MemberReader& reader, T value) {
    if (!reader.ok()) return std::nullopt;
    return value;
}

std::optional<InputMessage> readInput(const std::string& tag, MemberReader& r) {
    if (tag == input_type::kMouseMove) {
        MouseMove m;
        m.x = r.number("x");
        m.y = r.number("y");
        m.displayIndex = r.optionalInteger<int>("d");
        m.sequence = r.optionalInteger<std::int64_t>("q");
        return checked<InputMessage>(r, m);
    }
    if (tag == input_type::kMouseDown || tag == input_type::kMouseUp) {
        MouseButton m;
        m.down = tag == input_type::kMouseDown;
        m.x = r.number("x");
        m.y = r.number("y");
        m.button = r.integer("b", 0);
        m.displayIndex = r.optionalInteger<int>("d");
        return checked<InputMessage>(r, m);
    }
    if (tag == input_type::kMouseScroll) {
        MouseScroll m;
        m.dx = r.number("dx");
        m.dy = r.number("dy");
        return checked<InputMessage>(r, m);
    }
    if (tag == input_type::kKeyEvent) {
        KeyEvent m;
        m.key = r.text("k");
        m.hidUsage = r.integer("h", 0);
        m.character = r.lenientText("ch");
        m.down = r.flag("dn");
        m.shift = r.flag("s");
        m.ctrl = r.flag("c");
        m.alt = r.flag("a");
        m.meta = r.flag("m");
        return checked<InputMessage>(r, m);
    }
    if (tag == input_type::kTypeText) {
        return checked<InputMessage>(r, TypeText{r.text("text")});
    }
    return std::nullopt;
}

std::optional<ControlMessage> readControl(const std::string& tag, MemberReader& r) {
    if (tag == input_type::kClipboard) {
        return checked<ControlMessage>(r, ClipboardText{r.text("text")});
    }
    if (tag == input_type::kMonitorList) {
        MonitorList m;
        if (const ordered_json* list = r.present("monitors")) {
            if (!list->is_array()) return std::nullopt;
            for (const auto& element : *list) {
                if (!element.is_object()) continue;
                auto info = RemoteMonitorInfo::fromJson(element);
                if (!info) return std::nullopt;
                m.monitors.push_back(std::move(*info));
            }
        }
        m.active = r.integer("active", 0);
        return checked<ControlMessage>(r, std::move(m));
    }
    if (tag == input_type::kHostPermissions) {
        return ControlMessage{HostPermissions{r.flag("ctl"), r.flag("ft"), r.lenientText("plat")}};
    }
    if (tag == input_type::kSwitchMonitor) {
        return checked<ControlMessage>(r, SwitchMonitor{r.integer("index", 0)});
    }
    if (tag == input_type::kQualityMode) {
        return ControlMessage{QualityMode{r.lenientText("mode")}};
    }
    if (tag == input_type::kCursorOption) return ControlMessage{CursorOption{r.flag("show")}};
    if (tag == input_type::kAudioMute) return ControlMessage{AudioMute{r.flag("mute")}};
    if (tag == input_type::kResolutionAdapt) {
        ResolutionAdapt m;
        m.enabled = r.flag("en");
        m.width = r.optionalInteger<int>("w");
        m.height = r.optionalInteger<int>("h");
        return checked<ControlMessage>(r, m);
    }
    if (tag == input_type::kPing) return ControlMessage{ControlPing{}};
    if (tag == input_type::kPong) return ControlMessage{ControlPong{}};
    if (tag == input_type::kResumeTicket) return ControlMessage{ResumeTicket{r.lenientText("k")}};
    if (tag == input_type::kVideoAdaptation) {
        return checked<ControlMessage>(
            r, VideoAdaptation{r.flag("on"), r.integer("kbps", 0), r.integer("fps", 0)});
    }
    return std::nullopt;
}

// ---- Writers: each writes the values it is given, members in their fixed order ----

ordered_json write(const MouseMove& m) {
    ordered_json message = tagged(input_type::kMouseMove);
    message["x"] = finiteOrZero(m.x);
    message["y"] = finiteOrZero(m.y);
    if (m.displayIndex) message["d"] = *m.displayIndex;
    if (m.sequence) message["q"] = *m.sequence;
    return message;
}

ordered_json write(const MouseButton& m) {
    ordered_json message = tagged(m.down ? input_type::kMouseDown : input_type::kMouseUp);
    message["x"] = finiteOrZero(m.x);
    message["y"] = finiteOrZero(m.y);
    message["b"] = m.button;
    if (m.displayIndex) message["d"] = *m.displayIndex;
    return message;
}

ordered_json write(const MouseScroll& m) {
    ordered_json message = tagged(input_type::kMouseScroll);
    message["dx"] = finiteOrZero(m.dx);
    message["dy"] = finiteOrZero(m.dy);
    return message;
}

ordered_json write(const KeyEvent& m) {
    ordered_json message = tagged(input_type::kKeyEvent);
    message["k"] = m.key;
    if (m.hidUsage != 0) message["h"] = m.hidUsage;
    if (!m.character.empty()) message["ch"] = m.character;
    message["dn"] = m.down;
    if (m.shift) message["s"] = true;
    if (m.ctrl) message["c"] = true;
    if (m.alt) message["a"] = true;
    if (m.meta) message["m"] = true;
    return message;
}

ordered_json write(const TypeText& m) {
    ordered_json message = tagged(input_type::kTypeText);
    message["text"] = m.text;
    return message;
}

ordered_json write(const ClipboardText& m) {
    ordered_json message = tagged(input_type::kClipboard);
    message["text"] = m.text;
    return message;
}

ordered_json write(const MonitorList& m) {
    ordered_json message = tagged(input_type::kMonitorList);
    message["monitors"] = ordered_json::array();
    for (const auto& monitor : m.monitors) message["monitors"].push_back(monitor.toJson());
    message["active"] = m.active;
    return message;
}

ordered_json write(const HostPermissions& m) {
    ordered_json message = tagged(input_type::kHostPermissions);
    message["ctl"] = m.allowControl;
    message["ft"] = m.allowFileTransfer;
    message["plat"] = m.platform;
    return message;
}

ordered_json write(const SwitchMonitor& m) {
    ordered_json message = tagged(input_type::kSwitchMonitor);
    message["index"] = m.index;
    return message;
}

ordered_json write(const QualityMode& m) {
    ordered_json message = tagged(input_type::kQualityMode);
    message["mode"] = m.mode;
    return message;
}

ordered_json write(const CursorOption& m) {
    ordered_json message = tagged(input_type::kCursorOption);
    message["show"] = m.show;
    return message;
}

ordered_json write(const AudioMute& m) {
    ordered_json message = tagged(input_type::kAudioMute);
    message["mute"] = m.mute;
    return message;
}

ordered_json write(const ResolutionAdapt& m) {
    ordered_json message = tagged(input_type::kResolutionAdapt);
    message["en"] = m.enabled;
    if (m.width) message["w"] = *m.width;
    if (m.height) message["h"] = *m.height;
    return message;
}

ordered_json write(const ControlPing&) {
    return tagged(input_type::kPing);
}
ordered_json write(const ControlPong&) {
    return tagged(input_type::kPong);
}
ordered_json write(const ResumeTicket& m) {
    ordered_json message = tagged(input_type::kResumeTicket);
    message["k"] = m.ticket;
    return message;
}

ordered_json write(const VideoAdaptation& m) {
    ordered_json message = tagged(input_type::kVideoAdaptation);
    message["on"] = m.adapting;
    message["kbps"] = m.kbps;
    message["fps"] = m.fps;
    return message;
}

}  // namespace

double InputProtocol::roundCoord(double v) {
    if (std::isnan(v)) return 0.0;
    // std::round rounds halves away from zero.
    return std::round(std::clamp(v, 0.0, 1.0) * 100000.0) / 100000.0;
}

std::string InputProtocol::encodeMouseMove(int displayIndex, std::int64_t sequence, double x,
                                           double y) {
    return dumpCompact(write(MouseMove{displayIndex, sequence, roundCoord(x), roundCoord(y)}));
}

std::string InputProtocol::encodeMouseDown(int button, int displayIndex, double x, double y) {
    return dumpCompact(
        write(MouseButton{true, button, displayIndex, roundCoord(x), roundCoord(y)}));
}

std::string InputProtocol::encodeMouseUp(int button, int displayIndex, double x, double y) {
    return dumpCompact(
        write(MouseButton{false, button, displayIndex, roundCoord(x), roundCoord(y)}));
}

std::string InputProtocol::encodeMouseScroll(double dx, double dy) {
    return dumpCompact(write(MouseScroll{dx, dy}));
}

std::string InputProtocol::encodeKeyEvent(std::string_view key, int hidUsage,
                                          std::optional<std::string_view> character, bool down,
                                          bool shift, bool ctrl, bool alt, bool meta) {
    KeyEvent event{std::string(key),
                   hidUsage,
                   std::string(character.value_or("")),
                   down,
                   shift,
                   ctrl,
                   alt,
                   meta};
    return dumpCompact(write(event));
}

std::string InputProtocol::encodeTypeText(std::string_view text) {
    return dumpCompact(write(TypeText{std::string(text)}));
}

std::string InputProtocol::encodeClipboard(std::string_view text) {
    return dumpCompact(write(ClipboardText{std::string(text)}));
}

std::string InputProtocol::encodeMonitorList(const std::vector<RemoteMonitorInfo>& monitors,
                                             int active) {
    return dumpCompact(write(MonitorList{monitors, active}));
}

std::string InputProtocol::encodeHostPermissions(bool allowControl, bool allowFileTransfer,
                                                 std::string_view platform) {
    return dumpCompact(
        write(HostPermissions{allowControl, allowFileTransfer, std::string(platform)}));
}

std::string InputProtocol::encodeSwitchMonitor(int index) {
    return dumpCompact(write(SwitchMonitor{index}));
}

std::string InputProtocol::encodeQualityMode(std::string_view preset) {
    return dumpCompact(write(QualityMode{std::string(preset)}));
}

std::string InputProtocol::encodeCursorOption(bool show) {
    return dumpCompact(write(CursorOption{show}));
}

std::string InputProtocol::encodeAudioMute(bool mute) {
    return dumpCompact(write(AudioMute{mute}));
}

std::string InputProtocol::encodeResolutionAdapt(bool enabled, int height, int width) {
    ResolutionAdapt adapt{enabled, std::nullopt, std::nullopt};
    if (enabled && width > 0) adapt.width = width;
    if (enabled && height > 0) adapt.height = height;
    return dumpCompact(write(adapt));
}

std::string InputProtocol::encodePing() {
    return dumpCompact(write(ControlPing{}));
}

std::string InputProtocol::encodePong() {
    return dumpCompact(write(ControlPong{}));
}

std::string InputProtocol::encodeResumeTicket(std::string_view ticket) {
    return dumpCompact(write(ResumeTicket{std::string(ticket)}));
}

std::string InputProtocol::encodeVideoAdaptation(bool adapting, int kbps, int fps) {
    return dumpCompact(write(VideoAdaptation{adapting, kbps, fps}));
}

std::string InputProtocol::encode(const InputMessage& message) {
    return std::visit([](const auto& m) { return dumpCompact(write(m)); }, message);
}

std::string InputProtocol::encode(const ControlMessage& message) {
    return std::visit([](const auto& m) { return dumpCompact(write(m)); }, message);
}

std::optional<ordered_json> InputProtocol::tryDecode(std::string_view text) {
    auto value = parseBoundedJson(text, kDataChannelMaxDepth, kDataChannelMaxMembers);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<InputMessage> InputProtocol::decodeInputObject(const ordered_json& message) {
    try {
        const auto tag = typeTag(message);
        if (!tag) return std::nullopt;
        MemberReader reader(message);
        return readInput(*tag, reader);
    } catch (const std::exception&) {
        // The reader checks every type before reading; this only guards allocation failure.
        return std::nullopt;
    }
}

std::optional<InputMessage> InputProtocol::decodeInput(std::string_view text) {
    const auto message = tryDecode(text);
    if (!message) return std::nullopt;
    return decodeInputObject(*message);
}

std::optional<ControlMessage> InputProtocol::decodeControlObject(const ordered_json& message) {
    try {
        const auto tag = typeTag(message);
        if (!tag) return std::nullopt;
        MemberReader reader(message);
        return readControl(*tag, reader);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ControlMessage> InputProtocol::decodeControl(std::string_view text) {
    const auto message = tryDecode(text);
    if (!message) return std::nullopt;
    return decodeControlObject(*message);
}

bool InputProtocol::isFileTransferType(std::string_view type) {
    return type == "fm" || type == "fa" || type == "fc" || type == "fd" || type == "fx" ||
           type == "fw";
}

}  // namespace pellora
