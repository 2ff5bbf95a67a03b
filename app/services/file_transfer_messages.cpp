#include "services/file_transfer_messages.h"

#include <cmath>
#include <limits>

namespace pellora {
namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Text from the peer is written back verbatim; a lone surrogate in a QString would not be
// valid UTF-8, so the encoder replaces it instead of throwing.
std::string dump(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string FileTransferMessages::encodeOffer(const QString& id, const QString& name,
                                              std::int64_t size, const std::optional<QString>& sha,
                                              bool binaryChunks) {
    Json message;
    message["t"] = file_message::kOffer;
    message["id"] = utf8(id);
    message["name"] = utf8(name);
    message["size"] = size;
    if (sha) message["sha"] = utf8(*sha);
    message["v"] = file_message::kVersion;
    if (binaryChunks) {
        message[std::string(file_message::kBinaryChunks)] = file_message::kBinaryChunksVersion;
    }
    return dump(message);
}

std::string FileTransferMessages::encodeAccept(const QString& id, bool binaryChunks) {
    Json message;
    message["t"] = file_message::kAccept;
    message["id"] = utf8(id);
    if (binaryChunks) {
        message[std::string(file_message::kBinaryChunks)] = file_message::kBinaryChunksVersion;
    }
    return dump(message);
}

std::string FileTransferMessages::encodeChunk(const QString& id, std::int64_t seq,
                                              QByteArrayView bytes) {
    // Written by hand: the Base64 text needs no escaping, and a chunk goes out every 24 KiB,
    // so it is not worth a pass of the JSON encoder over 32 KiB of payload.
    const QByteArray data =
        QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64(QByteArray::Base64Encoding);
    std::string text = R"({"t":"fc","id":)";
    text += dump(Json(utf8(id)));
    text += R"(,"seq":)";
    text += std::to_string(seq);
    text += R"(,"data":")";
    text.append(data.constData(), static_cast<std::size_t>(data.size()));
    text += R"("})";
    return text;
}

std::string FileTransferMessages::encodeDone(const QString& id, const QString& sha) {
    Json message;
    message["t"] = file_message::kDone;
    message["id"] = utf8(id);
    message["sha"] = utf8(sha);
    return dump(message);
}

std::string FileTransferMessages::encodeCancel(const QString& id, QStringView reason) {
    Json message;
    message["t"] = file_message::kCancel;
    message["id"] = utf8(id);
    message["reason"] = utf8(reason.toString());
    return dump(message);
}

std::optional<QString> FileTransferMessages::text(const Json& message, std::string_view key) {
    if (!message.is_object()) return std::nullopt;
    const auto member = message.find(key);
    if (member == message.end() || !member->is_string()) return std::nullopt;
    const auto& value = member->get_ref<const std::string&>();
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::int64_t FileTransferMessages::offerSize(const Json& message) {
    if (!message.is_object()) return -1;
    const auto member = message.find("size");
    if (member == message.end() || !member->is_number()) return -1;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return value > kMax ? std::numeric_limits<std::int64_t>::max()
                            : static_cast<std::int64_t>(value);
    }
    if (member->is_number_integer()) return member->get<std::int64_t>();
    const double value = std::trunc(member->get<double>());
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(value < kLimit)) return std::numeric_limits<std::int64_t>::max();
    if (!(value > -kLimit)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::optional<QByteArray> FileTransferMessages::chunkData(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto member = message.find("data");
    if (member == message.end() || member->is_null()) return QByteArray();
    if (!member->is_string()) return std::nullopt;
    const auto& value = member->get_ref<const std::string&>();
    // Strict: the length must be a multiple of four, with at most two "=" and only at the end.
    // Qt's decoder alone would accept missing padding.
    if (value.size() % 4 != 0) return std::nullopt;
    // A const view: the rvalue overload would decode in place into the message's string.
    const QByteArray base64 =
        QByteArray::fromRawData(value.data(), static_cast<qsizetype>(value.size()));
    auto decoded = QByteArray::fromBase64Encoding(
        base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(decoded.decoded);
}

std::string FileTransferMessages::encodeWritten(const QString& id, std::int64_t bytes) {
    Json message;
    message["t"] = file_message::kWritten;
    message["id"] = utf8(id);
    message["n"] = bytes;
    return dump(message);
}

std::optional<std::int64_t> FileTransferMessages::writtenBytes(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto member = message.find("n");
    if (member == message.end() || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto bytes = member->get<std::uint64_t>();
        if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(bytes);
    }
    const auto bytes = member->get<std::int64_t>();
    return bytes < 0 ? std::nullopt : std::optional<std::int64_t>(bytes);
}

bool FileTransferMessages::announcesBinaryChunks(const Json& message) {
    if (!message.is_object()) return false;
    const auto member = message.find(file_message::kBinaryChunks);
    // A later form would come with another number; this build speaks only its own.
    return member != message.end() && member->is_number_integer() &&
           member->get<std::int64_t>() == file_message::kBinaryChunksVersion;
}

}  // namespace pellora
