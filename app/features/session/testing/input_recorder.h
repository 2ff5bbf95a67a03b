#pragma once
// Test support: a SessionInputSink that records what is sent, with a compact text form of
// each message so expectations read like the wire traffic:
//   "mm 0.25,0.5 q1 d0"   move (x, y, sequence, display)
//   "md0 0.5,0.5 d0"      button 0 down at (x, y) on display 0 ("mu1 …" for an up)
//   "ms 0,-40"            scroll
//   "+controlleft{c}"     key down with its flags (s c a m); "-…" for an up
//   "+a'a'"               key down carrying the character "a"
//   "tt:hello"            typed text

#include <sstream>
#include <string>
#include <vector>

#include "features/session/session_input_sink.h"
#include "protocol/input_protocol.h"

namespace pellora::testing {

inline std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

inline std::string describe(const InputMessage& message) {
    if (const auto* m = std::get_if<MouseMove>(&message)) {
        return "mm " + number(m->x) + "," + number(m->y) + " q" +
               std::to_string(m->sequence.value_or(-1)) + " d" +
               std::to_string(m->displayIndex.value_or(-1));
    }
    if (const auto* b = std::get_if<MouseButton>(&message)) {
        return std::string(b->down ? "md" : "mu") + std::to_string(b->button) + " " + number(b->x) +
               "," + number(b->y) + " d" + std::to_string(b->displayIndex.value_or(-1));
    }
    if (const auto* s = std::get_if<MouseScroll>(&message))
        return "ms " + number(s->dx) + "," + number(s->dy);
    if (const auto* k = std::get_if<KeyEvent>(&message)) {
        std::string flags;
        if (k->shift) flags += 's';
        if (k->ctrl) flags += 'c';
        if (k->alt) flags += 'a';
        if (k->meta) flags += 'm';
        std::string text = (k->down ? "+" : "-") + k->key;
        if (!flags.empty()) text += "{" + flags + "}";
        if (!k->character.empty()) text += "'" + k->character + "'";
        return text;
    }
    if (const auto* t = std::get_if<TypeText>(&message)) return "tt:" + t->text;
    return "?";
}

class InputRecorder final : public SessionInputSink {
  public:
    struct Sent {
        bool reliable = false;
        std::string text;
    };

    bool connected = true;
    int monitor = 0;
    std::vector<Sent> sent;

    bool isConnected() const override { return connected; }
    int hostMonitorIndex() const override { return monitor; }
    bool sendInputMessage(const std::string& message) override {
        sent.push_back({false, message});
        return true;
    }
    bool sendReliableInputMessage(const std::string& message) override {
        sent.push_back({true, message});
        return true;
    }

    // The compact forms of everything sent so far ("<undecodable>" for bad JSON).
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) {
            const auto decoded = InputProtocol::decodeInput(s.text);
            out.push_back(decoded ? describe(*decoded) : "<undecodable>");
        }
        return out;
    }
    // The compact forms, then forgets them.
    std::vector<std::string> take() {
        auto out = log();
        sent.clear();
        return out;
    }
    // The decoded messages.
    std::vector<InputMessage> messages() const {
        std::vector<InputMessage> out;
        for (const Sent& s : sent)
            if (auto m = InputProtocol::decodeInput(s.text)) out.push_back(*m);
        return out;
    }
};

// A RemoteKeyboard send function that records into `recorder` as a reliable message.
inline auto reliableSender(InputRecorder& recorder) {
    return [&recorder](const std::string& message) { recorder.sendReliableInputMessage(message); };
}

}  // namespace pellora::testing
