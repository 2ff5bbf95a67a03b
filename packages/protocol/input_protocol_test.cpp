#include "protocol/input_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pellora {
namespace {

using nlohmann::ordered_json;
using P = InputProtocol;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(InputProtocol, EncodesExactTexts) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {P::encodeMouseMove(0, 7, 0.333333, 1.2), R"({"t":"mm","x":0.33333,"y":1.0,"d":0,"q":7})"},
        {P::encodeMouseDown(1, 2, -0.1, 0.5), R"({"t":"md","x":0.0,"y":0.5,"b":1,"d":2})"},
        {P::encodeMouseUp(0, 0, 0.123456, 0.987654),
         R"({"t":"mu","x":0.12346,"y":0.98765,"b":0,"d":0})"},
        {P::encodeMouseScroll(-3.25, 120), R"({"t":"ms","dx":-3.25,"dy":120.0})"},
        {P::encodeMouseScroll(0.123456789, 0), R"({"t":"ms","dx":0.123456789,"dy":0.0})"},
        {P::encodeMouseScroll(kInf, kNaN), R"({"t":"ms","dx":0.0,"dy":0.0})"},
        {P::encodeKeyEvent("shiftleft", 0x700E1, std::nullopt, false, false, false, false, false),
         R"({"t":"ke","k":"shiftleft","h":458977,"dn":false})"},
        {P::encodeKeyEvent("keya", 0x70004, "A", true, true, true, true, true),
         R"({"t":"ke","k":"keya","h":458756,"ch":"A","dn":true,)"
         R"("s":true,"c":true,"a":true,"m":true})"},
        {P::encodeKeyEvent("unknown", 0, "", true, false, true, false, false),
         R"({"t":"ke","k":"unknown","dn":true,"c":true})"},
        {P::encodeTypeText("h\u00e9llo \"w\"\n"), R"({"t":"tt","text":"héllo \"w\"\n"})"},
        {P::encodeClipboard(""), R"({"t":"cb","text":""})"},
        {P::encodeMonitorList({{0, "DP-1", "Main"}, {1, "HDMI-1", "Side"}}, 1),
         R"({"t":"ml","monitors":[{"index":0,"id":"DP-1","name":"Main"},)"
         R"({"index":1,"id":"HDMI-1","name":"Side"}],"active":1})"},
        {P::encodeMonitorList({}, 0), R"({"t":"ml","monitors":[],"active":0})"},
        {P::encodeHostPermissions(true, false, "linux"),
         R"({"t":"hp","ctl":true,"ft":false,"plat":"linux"})"},
        {P::encodeSwitchMonitor(2), R"({"t":"sm","index":2})"},
        {P::encodeQualityMode("quality"), R"({"t":"qm","mode":"quality"})"},
        {P::encodeCursorOption(true), R"({"t":"cur","show":true})"},
        {P::encodeAudioMute(false), R"({"t":"am","mute":false})"},
        {P::encodeResolutionAdapt(false, 720, 1280), R"({"t":"ra","en":false})"},
        {P::encodeResolutionAdapt(true, 0, 1280), R"({"t":"ra","en":true,"w":1280})"},
        {P::encodeResolutionAdapt(true, 720, -5), R"({"t":"ra","en":true,"h":720})"},
        {P::encodeResolutionAdapt(true, 1760, 880), R"({"t":"ra","en":true,"w":880,"h":1760})"},
        {P::encodePing(), R"({"t":"ping"})"},
        {P::encodePong(), R"({"t":"pong"})"},
        {P::encodeResumeTicket("0a1b"), R"({"t":"rt","k":"0a1b"})"},
        {P::encodeVideoAdaptation(true, 1850, 20), R"({"t":"va","on":true,"kbps":1850,"fps":20})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(InputProtocol, RoundCoord) {
    const std::pair<double, double> cases[] = {
        {0.0, 0.0},      {1.0, 1.0},      {-0.1, 0.0}, {1.2, 1.0},   {0.333333, 0.33333},
        {0.999996, 1.0}, {0.000004, 0.0}, {kInf, 1.0}, {-kInf, 0.0}, {kNaN, 0.0},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(P::roundCoord(in), out) << in;
}

TEST(InputProtocol, InvalidUtf8IsReplacedNotThrown) {
    std::string text;
    ASSERT_NO_THROW(text = P::encodeClipboard("a\xc3"));
    const auto decoded = P::decodeControl(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<ClipboardText>(*decoded).text, "a\xEF\xBF\xBD");
}

TEST(InputProtocol, TryDecodeAcceptsOnlyObjects) {
    for (const char* text : {"[1,2]", "hello", "", "  ", "null", "\"mm\"", "{\"t\":", "{} {}"}) {
        EXPECT_FALSE(P::tryDecode(text).has_value()) << text;
    }
    EXPECT_EQ(P::tryDecode(R"({"t":"x","n":[1]})"), ordered_json::parse(R"({"t":"x","n":[1]})"));
    EXPECT_FALSE(P::tryDecode(std::string(100000, '[')).has_value());
    const std::string deepest = "{\"a\":" + std::string(kDataChannelMaxDepth - 1, '[') +
                                std::string(kDataChannelMaxDepth - 1, ']') + "}";
    EXPECT_TRUE(P::tryDecode(deepest).has_value());
    EXPECT_FALSE(P::tryDecode("{\"a\":[" + deepest + "]}").has_value());
}

TEST(InputProtocol, DecodesInputMessages) {
    struct Case {
        const char* json;
        std::optional<InputMessage> expected;
    };
    const Case cases[] = {
        {R"({"t":"mm","x":0.5,"y":1,"d":1.9,"q":3})", MouseMove{1, 3, 0.5, 1.0}},
        {R"({"t":"mm"})", MouseMove{std::nullopt, std::nullopt, 0.0, 0.0}},
        {R"({"t":"mm","x":null,"y":0.25,"d":null,"q":null})",
         MouseMove{std::nullopt, std::nullopt, 0.0, 0.25}},
        {R"({"t":"mm","x":"0.5","y":0.5})", std::nullopt},
        {R"({"t":"mm","x":0.5,"d":true})", std::nullopt},
        {R"({"t":"mm","q":1e300})", std::nullopt},
        {R"({"t":"mm","q":9007199254740993})", MouseMove{std::nullopt, 9007199254740993, 0, 0}},
        {R"({"t":"mm","d":2147483648})", std::nullopt},
        {R"({"t":"md","x":0.1,"y":0.2})", MouseButton{true, 0, std::nullopt, 0.1, 0.2}},
        {R"({"t":"mu","x":0.1,"y":0.2,"b":2,"d":0})", MouseButton{false, 2, 0, 0.1, 0.2}},
        {R"({"t":"md","b":"left"})", std::nullopt},
        {R"({"t":"ms","dx":-1.5,"dy":3})", MouseScroll{-1.5, 3.0}},
        {R"({"t":"ms","dx":[]})", std::nullopt},
        {R"({"t":"ke","k":"keya","h":458756.0,"ch":"a","dn":true,)"
         R"("s":true,"c":false,"a":1,"m":"true"})",
         KeyEvent{"keya", 458756, "a", true, true, false, false, false}},
        {R"({"t":"ke","k":"enter","ch":13})",
         KeyEvent{"enter", 0, "", false, false, false, false, false}},
        {R"({"t":"ke","k":5})", std::nullopt},
        {R"({"t":"ke","k":"a","h":"4"})", std::nullopt},
        {R"({"t":"ke"})", KeyEvent{}},
        {R"({"t":"tt","text":"héllo"})", TypeText{"héllo"}},
        {R"({"t":"tt"})", TypeText{""}},
        {R"({"t":"tt","text":42})", std::nullopt},
        {R"({"t":"cb","text":"x"})", std::nullopt},  // control message on an input channel
        {R"({"t":"xx"})", std::nullopt},
        {R"({"t":1,"x":0.5})", std::nullopt},
        {R"({"x":0.5})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::decodeInput(c.json), c.expected) << c.json;
    }
    EXPECT_FALSE(P::decodeInputObject(ordered_json::array()).has_value());
}

TEST(InputProtocol, DecodesControlMessages) {
    struct Case {
        const char* json;
        std::optional<ControlMessage> expected;
    };
    const Case cases[] = {
        {R"({"t":"cb","text":"copied"})", ClipboardText{"copied"}},
        {R"({"t":"cb"})", ClipboardText{""}},
        {R"({"t":"cb","text":{}})", std::nullopt},
        {R"({"t":"ml","monitors":[5,{"index":0,"id":"a","name":"A"},{"index":1.5}],"active":1.9})",
         MonitorList{{{0, "a", "A"}, {1, "", "Display"}}, 1}},
        {R"({"t":"ml"})", MonitorList{}},
        {R"({"t":"ml","monitors":null,"active":null})", MonitorList{}},
        {R"({"t":"ml","monitors":"DP-1"})", std::nullopt},
        {R"({"t":"ml","monitors":[{"index":"0"}]})", std::nullopt},
        {R"({"t":"ml","monitors":[],"active":"0"})", std::nullopt},
        {R"({"t":"hp","ctl":true,"ft":"yes","plat":"windows"})",
         HostPermissions{true, false, "windows"}},
        {R"({"t":"hp","plat":7})", HostPermissions{false, false, ""}},
        {R"({"t":"sm","index":1.2})", SwitchMonitor{1}},
        {R"({"t":"sm"})", SwitchMonitor{0}},
        {R"({"t":"sm","index":"1"})", std::nullopt},
        {R"({"t":"qm","mode":"high"})", QualityMode{"high"}},
        {R"({"t":"qm","mode":5})", QualityMode{""}},
        {R"({"t":"cur","show":true})", CursorOption{true}},
        {R"({"t":"cur","show":"true"})", CursorOption{false}},
        {R"({"t":"am","mute":true})", AudioMute{true}},
        {R"({"t":"am"})", AudioMute{false}},
        {R"({"t":"ra","en":true})", ResolutionAdapt{true, std::nullopt, std::nullopt}},
        {R"({"t":"ra","en":true,"w":1280.7,"h":720})", ResolutionAdapt{true, 1280, 720}},
        {R"({"t":"ra","en":1,"w":800})", ResolutionAdapt{false, 800, std::nullopt}},
        {R"({"t":"ra","en":true,"w":"1280"})", std::nullopt},
        {R"({"t":"ping"})", ControlPing{}},
        {R"({"t":"pong","extra":[1]})", ControlPong{}},
        {R"({"t":"rt","k":"9f"})", ResumeTicket{"9f"}},
        {R"({"t":"rt","k":7})", ResumeTicket{""}},
        {R"({"t":"va","on":true,"kbps":3100.6,"fps":30})", VideoAdaptation{true, 3100, 30}},
        {R"({"t":"va"})", VideoAdaptation{false, 0, 0}},
        {R"({"t":"va","on":true,"kbps":"3100"})", std::nullopt},
        {R"({"t":"fm","id":"ft-1"})", std::nullopt},  // file transfer: not decoded here
        {R"({"t":"mm","x":0.5})", std::nullopt},
        {R"({"t":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::decodeControl(c.json), c.expected) << c.json;
    }
    for (const char* tag : {"fm", "fa", "fc", "fd", "fx"}) EXPECT_TRUE(P::isFileTransferType(tag));
    for (const char* tag : {"", "f", "ml", "FM", "fmx"}) EXPECT_FALSE(P::isFileTransferType(tag));
}

TEST(InputProtocol, EncodedMessagesDecodeToTheirValues) {
    const std::pair<std::string, InputMessage> inputs[] = {
        {P::encodeMouseMove(1, 42, 0.25, 2.0), MouseMove{1, 42, 0.25, 1.0}},
        {P::encodeMouseDown(2, 0, 0.5, 0.5), MouseButton{true, 2, 0, 0.5, 0.5}},
        {P::encodeMouseUp(2, 0, 0.5, 0.5), MouseButton{false, 2, 0, 0.5, 0.5}},
        {P::encodeMouseScroll(0.1, -7), MouseScroll{0.1, -7.0}},
        {P::encodeKeyEvent("altleft", 0x700E2, std::nullopt, true, false, false, true, false),
         KeyEvent{"altleft", 0x700E2, "", true, false, false, true, false}},
        {P::encodeTypeText("x"), TypeText{"x"}},
    };
    for (const auto& [text, value] : inputs) {
        EXPECT_EQ(P::decodeInput(text), value) << text;
        EXPECT_EQ(P::encode(value), text);
    }
    const std::pair<std::string, ControlMessage> controls[] = {
        {P::encodeClipboard("c"), ClipboardText{"c"}},
        {P::encodeMonitorList({{0, "a", "A"}}, 0), MonitorList{{{0, "a", "A"}}, 0}},
        {P::encodeHostPermissions(false, true, "linux"), HostPermissions{false, true, "linux"}},
        {P::encodeSwitchMonitor(3), SwitchMonitor{3}},
        {P::encodeQualityMode("speed"), QualityMode{"speed"}},
        {P::encodeCursorOption(false), CursorOption{false}},
        {P::encodeAudioMute(true), AudioMute{true}},
        {P::encodeResolutionAdapt(true, 900, 1366), ResolutionAdapt{true, 1366, 900}},
        {P::encodePing(), ControlPing{}},
        {P::encodePong(), ControlPong{}},
        {P::encodeResumeTicket("ab"), ResumeTicket{"ab"}},
        {P::encodeVideoAdaptation(false, 6000, 30), VideoAdaptation{false, 6000, 30}},
    };
    for (const auto& [text, value] : controls) {
        EXPECT_EQ(P::decodeControl(text), value) << text;
        EXPECT_EQ(P::encode(value), text);
    }
}

}  // namespace
}  // namespace pellora
