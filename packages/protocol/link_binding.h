#pragma once
// Binding a session to its encrypted link. The sign-in proves that the client knows the
// unattended password, but not that the DTLS link the session then runs on ends at the desk
// that checked it: whoever relays the signaling could pass the sign-in through and put two
// DTLS endpoints of its own in the middle. So once the control channel is open each side
// sends a binding ("lb"): an HMAC, keyed by the secret both sides hold after the sign-in (the
// unattended key), over a fixed label, the session ID, the sender's role and the DTLS
// certificate fingerprints of the sender's local and remote descriptions. A desk in the middle
// has neither the key nor a way to make both sides see the same fingerprints, so each side
// finds the other's binding wrong.
//
//   proof = hex(HMAC-SHA-256(key text, "pellora-link-binding-1" "\n" sessionId "\n" role "\n"
//                                      sender's local fingerprints "\n" sender's remote ones))
//
// Sessions without a shared secret (approved by a person) compare a short code instead: six
// digits derived from both sides' fingerprints, shown on both desks.
//
//   code = the first 4 bytes of SHA-256("pellora-link-code-1" "\n" client's fingerprints "\n"
//          host's fingerprints) as a big-endian number, modulo 1 000 000, as 6 digits
//
// Fingerprints are written as dtlsFingerprints() gives them. Pure functions, thread-safe;
// std::runtime_error if libcrypto itself fails (not expected).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// The control message that carries a binding: {"t":"lb","r":role,"m":proof}. Peers that do
// not know the type ignore it.
inline constexpr std::string_view kLinkBindingType = "lb";
inline constexpr std::string_view kLinkRoleClient = "client";
inline constexpr std::string_view kLinkRoleHost = "host";

// Every "a=fingerprint:" of `sdp` (session or media level) as "<hash> <HEX:HEX:...>": the
// hash name in lower case, the digits in upper case, each fingerprint once, sorted, joined by
// ",". Empty when the description announces none (no binding can be made with it).
std::string dtlsFingerprints(std::string_view sdp);

// The proof of the side in `role` ("client" or "host"), from its own point of view.
std::string linkBindingProof(std::string_view key, std::string_view sessionId,
                             std::string_view role, std::string_view localFingerprints,
                             std::string_view remoteFingerprints);

// Checks the peer's proof against what this side applied: the peer's local fingerprints are
// this side's remote ones. False for empty fingerprints, whatever the proof.
bool verifyLinkBinding(std::string_view key, std::string_view sessionId, std::string_view peerRole,
                       std::string_view localFingerprints, std::string_view remoteFingerprints,
                       std::string_view proof);

// Six decimal digits (leading zeros kept), the same on both sides of one link.
std::string linkShortCode(std::string_view clientFingerprints, std::string_view hostFingerprints);

// {"t":"lb","r":role,"m":proof} as compact text.
std::string encodeLinkBinding(std::string_view role, std::string_view proof);

struct LinkBinding {
    std::string role;
    std::string proof;
};
// The binding in a decoded control message; nullopt when it is not one or a member is not a
// string.
std::optional<LinkBinding> decodeLinkBinding(const nlohmann::ordered_json& message);

}  // namespace pellora
