/*
 * Takes one parsed control message through a fixed series of checks and calls the handler it
 * belongs to. The "t" tag is mapped to an audience, the audience is compared with the session's
 * current role and state, and only then are the members decoded. That order matters: a malformed
 * message meant for the other role is dropped silently, while one that is addressed here fails the
 * task with an exception. File transfer messages leave before the decoding step and are passed on
 * whole.
 */
#include "services/control_message_dispatch.h"

#include <stdexcept>
#include <variant>

#include "protocol/input_protocol.h"

namespace pellora {

namespace {

// Who may act on a message; hostWithControl also needs a connected session and the control
// permission.
enum class Audience { host, hostWithControl, client, either };

// A type missing from these lists gives nullopt and is dropped before decoding, so a new message
// type must be added here as well as to the dispatch chain.
std::optional<Audience> audienceOf(const std::string& type) {
    // "ra" changes the host's display mode: like the clipboard it is a form of control.
    if (type == input_type::kClipboard || type == input_type::kResolutionAdapt) {
        return Audience::hostWithControl;
    }
    if (type == input_type::kMonitorList || type == input_type::kHostPermissions ||
        type == input_type::kResumeTicket || type == input_type::kVideoAdaptation) {
        return Audience::client;
    }
    if (type == input_type::kSwitchMonitor || type == input_type::kQualityMode ||
        type == input_type::kCursorOption || type == input_type::kAudioMute) {
        return Audience::host;
    }
    if (type == input_type::kPing || type == input_type::kPong ||
        InputProtocol::isFileTransferType(type)) {
        return Audience::either;
    }
    return std::nullopt;
}

bool addressed(const ControlMessageHandlers& handlers, Audience audience) {
    switch (audience) {
        case Audience::host:
            return handlers.role() == SessionRole::host;
        case Audience::hostWithControl:
            // Role, phase and permission are queried for each message, so withdrawing control
            // takes effect from the next one.
            return handlers.role() == SessionRole::host &&
                   handlers.phase() == SessionPhase::connected && handlers.hostAllowControl();
        case Audience::client:
            return handlers.role() == SessionRole::client;
        case Audience::either:
            return true;
    }
    // The switch covers every enumerator; this return serves only a value outside them.
    return false;
}

}  // namespace

// The message is taken by value so that it lives in the coroutine's frame across suspensions; the
// handlers are only referenced.
QCoro::Task<> dispatchControlMessage(ControlMessageHandlers& handlers,
                                     nlohmann::ordered_json message) {
    if (!message.is_object()) co_return;
    const auto tag = message.find("t");
    // Without a string tag there is no type to name in an error, so the message is ignored rather
    // than failed.
    if (tag == message.end() || !tag->is_string()) co_return;
    const std::string type = tag->get<std::string>();
    const std::optional<Audience> audience = audienceOf(type);
    // Unknown types and messages meant for the other role are ignored on purpose.
    if (!audience || !addressed(handlers, *audience)) co_return;

    // Argument temporaries stay out of co_await expressions (GCC 12 destroys them twice):
    // each call's task is named first.
    if (InputProtocol::isFileTransferType(type)) {
        // The object is moved out, so nothing after this point on this path may read `message` or
        // `tag`.
        QCoro::Task<> handling = handlers.onFileTransferMessage(std::move(message));
        co_await handling;
        co_return;
    }
    const std::optional<ControlMessage> decoded = InputProtocol::decodeControlObject(message);
    // Thrown inside the coroutine, so the exception reaches whoever awaits the task, and no
    // handler has been called yet.
    if (!decoded) throw std::invalid_argument("malformed \"" + type + "\" message");

    // `decoded` stays in the coroutine's frame, which keeps the get_if pointers valid while a
    // handler is awaited.
    if (const auto* clipboard = std::get_if<ClipboardText>(&*decoded)) {
        // An empty text is dropped, so it does not reach the handler as a request to clear the
        // clipboard.
        if (!clipboard->text.empty()) {
            QCoro::Task<> handling = handlers.onClipboardText(clipboard->text);
            co_await handling;
        }
    } else if (const auto* list = std::get_if<MonitorList>(&*decoded)) {
        handlers.onMonitorList(list->monitors, list->active);
    } else if (const auto* permissions = std::get_if<HostPermissions>(&*decoded)) {
        // "ft" only matters to the host's own screens: the host refuses files itself.
        handlers.onHostAllowsControl(permissions->allowControl);
        if (!permissions->platform.empty()) handlers.onHostPlatform(permissions->platform);
    } else if (const auto* monitor = std::get_if<SwitchMonitor>(&*decoded)) {
        // Awaited directly, since an int argument leaves no temporary that needs destroying; the
        // same holds for the bool and optional<int> calls below.
        co_await handlers.onSwitchMonitor(monitor->index);
    } else if (const auto* quality = std::get_if<QualityMode>(&*decoded)) {
        QCoro::Task<> handling = handlers.onQualityMode(quality->mode);
        co_await handling;
    } else if (const auto* cursor = std::get_if<CursorOption>(&*decoded)) {
        co_await handlers.onCursorOption(cursor->show);
    } else if (const auto* mute = std::get_if<AudioMute>(&*decoded)) {
        co_await handlers.onAudioMute(mute->mute);
    } else if (const auto* adapt = std::get_if<ResolutionAdapt>(&*decoded)) {
        co_await handlers.onResolutionAdapt(adapt->enabled, adapt->width, adapt->height);
    } else if (std::holds_alternative<ControlPing>(*decoded)) {
        // encodePong() yields a temporary string, hence the named task.
        QCoro::Task<> sending = handlers.sendControlText(InputProtocol::encodePong());
        co_await sending;
    } else if (std::holds_alternative<ControlPong>(*decoded)) {
        handlers.onPong();
    } else if (const auto* ticket = std::get_if<ResumeTicket>(&*decoded)) {
        handlers.onResumeTicket(ticket->ticket);
    } else if (const auto* adaptation = std::get_if<VideoAdaptation>(&*decoded)) {
        handlers.onVideoAdaptation(adaptation->adapting, adaptation->kbps, adaptation->fps);
    }
}

}  // namespace pellora
