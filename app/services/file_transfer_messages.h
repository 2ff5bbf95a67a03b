#pragma once
// The file transfer messages of the control channel: JSON objects with the type in "t" and
// the members in the order written below.
//
//   "fm" offer   {"t","id","name","size","sha"?,"v":2,"bin"?:1}   sender -> receiver
//   "fa" accept  {"t","id","bin"?:1}                               receiver -> sender
//   "fc" chunk   {"t","id","seq","data"}                  sender -> receiver, data in Base64
//   "fd" done    {"t","id","sha"}                         sender -> receiver
//   "fx" cancel  {"t","id","reason"}                      either way
//   "fw" written {"t","id","n"}                           receiver -> sender, binary form only
//
// "bin": 1 in an offer says the sender can send the chunks in their binary form
// (file_transfer_binary_chunk.h); the same in the acceptance says the receiver takes them so. A
// desk that does not know the member ignores it, so it neither offers nor accepts the binary
// form, and the chunks go as Base64 in "fc" either way.
//
// In the binary form the receiver says how many bytes of the file it has written ("n") as
// it goes, and the sender keeps only a window of bytes beyond that on the way: a receiver
// busy with other work (a file of its own going the other way) is never flooded.
//
// Encoders produce the text handed to the channel; the readers take a decoded object (the
// control dispatch parses the text once) and apply the receiver's lenient rules. Pure
// functions, safe on any thread, never throwing.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellora {

namespace file_message {
inline constexpr std::string_view kOffer = "fm";
inline constexpr std::string_view kAccept = "fa";
inline constexpr std::string_view kChunk = "fc";
inline constexpr std::string_view kDone = "fd";
inline constexpr std::string_view kCancel = "fx";
inline constexpr std::string_view kWritten = "fw";
// The protocol version announced in "fm".
inline constexpr int kVersion = 2;
// The member announcing binary chunks, and the form of them this build speaks.
inline constexpr std::string_view kBinaryChunks = "bin";
inline constexpr int kBinaryChunksVersion = 1;
}  // namespace file_message

struct FileTransferMessages {
    FileTransferMessages() = delete;

    // "sha" is written only when given.
    static std::string encodeOffer(const QString& id, const QString& name, std::int64_t size,
                                   const std::optional<QString>& sha, bool binaryChunks = false);
    static std::string encodeAccept(const QString& id, bool binaryChunks = false);
    // "data" is standard Base64 with padding.
    static std::string encodeChunk(const QString& id, std::int64_t seq, QByteArrayView bytes);
    static std::string encodeDone(const QString& id, const QString& sha);
    static std::string encodeCancel(const QString& id, QStringView reason);
    static std::string encodeWritten(const QString& id, std::int64_t bytes);

    // The member as text, or nullopt when it is absent or not a string.
    static std::optional<QString> text(const nlohmann::ordered_json& message, std::string_view key);
    // "size" of an offer: a number truncated towards zero (10.9 gives 10), -1 when it is absent
    // or not a number. Values beyond the range of int64 saturate, so they stay out of range of
    // every size limit.
    static std::int64_t offerSize(const nlohmann::ordered_json& message);
    // The bytes of a chunk's "data": empty when absent, nullopt when it is not a string or not
    // valid standard Base64.
    static std::optional<QByteArray> chunkData(const nlohmann::ordered_json& message);
    // "n" of "fw": a whole number from 0 up, nullopt otherwise.
    static std::optional<std::int64_t> writtenBytes(const nlohmann::ordered_json& message);
    // Whether an offer or acceptance announces the binary chunks of this build ("bin": 1).
    static bool announcesBinaryChunks(const nlohmann::ordered_json& message);
};

}  // namespace pellora
