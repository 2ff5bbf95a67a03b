/*
 * Converts launch requests to and from the short text message that passes between two running
 * copies of the program. Both directions share the verbs and the size limit and both check the
 * desk ID, so the encoder does not send an ID that the decoder would refuse. A failure gives an
 * empty byte array when encoding and nullopt when decoding, without a partial result.
 */
#include "features/shell/launch_request.h"

#include <QList>
#include <QStringDecoder>

#include "protocol/device_id.h"

namespace pellora {

namespace {

const QByteArray kShow = QByteArrayLiteral("show");
// The trailing space is part of the verb, so whatever follows the prefix is the bare argument.
const QByteArray kConnect = QByteArrayLiteral("connect ");
const QByteArray kLink = QByteArrayLiteral("link ");
const QByteArray kPassword = QByteArrayLiteral("password ");

std::optional<QString> deskIdAfter(const QByteArray& line, const QByteArray& verb) {
    if (!line.startsWith(verb)) return std::nullopt;
    const QByteArray id = line.mid(verb.size());
    if (!isValidDeviceId(std::string_view(id.constData(), static_cast<size_t>(id.size())))) {
        return std::nullopt;
    }
    return QString::fromLatin1(id);
}

}  // namespace

QByteArray encodeLaunchRequest(const LaunchRequest& request) {
    if (request.kind == LaunchRequest::Kind::show) return kShow + '\n';
    if (!isValidDeviceId(request.deskId.toStdString())) return {};
    if (request.kind == LaunchRequest::Kind::link) return kLink + request.deskId.toLatin1() + '\n';
    QByteArray message = kConnect + request.deskId.toLatin1() + '\n';
    if (request.password) {
        const QByteArray password = request.password->toUtf8();
        // A line break would split the password into a further line, and the decoder refuses an
        // empty password, so neither is sent.
        if (password.isEmpty() || password.contains('\n')) return {};
        message += kPassword + password + '\n';
    }
    return message.size() <= kMaxLaunchRequestBytes ? message : QByteArray();
}

std::optional<LaunchRequest> decodeLaunchRequest(const QByteArray& message) {
    // An empty message fails endsWith, so at least one line remains after the split and lines[0]
    // can be read below.
    if (message.size() > kMaxLaunchRequestBytes || !message.endsWith('\n')) return std::nullopt;
    // Every line ends with a line break, so the last piece of the split is empty.
    QList<QByteArray> lines = message.split('\n');
    lines.removeLast();
    if (lines.size() == 1 && lines[0] == kShow) return LaunchRequest{};
    if (lines.size() == 1) {
        if (const std::optional<QString> id = deskIdAfter(lines[0], kLink)) {
            return LaunchRequest{LaunchRequest::Kind::link, *id, std::nullopt};
        }
    }
    // A single line that was neither "show" nor a valid link also comes through here, as it may be
    // a connect without a password.
    if (lines.size() != 1 && lines.size() != 2) return std::nullopt;
    const std::optional<QString> id = deskIdAfter(lines[0], kConnect);
    if (!id) return std::nullopt;
    LaunchRequest request{LaunchRequest::Kind::connect, *id, std::nullopt};
    if (lines.size() == 2) {
        if (!lines[1].startsWith(kPassword) || lines[1].size() == kPassword.size()) {
            return std::nullopt;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Converting the result to a QString is what runs the decoder, so hasError can be asked
        // only after this line.
        const QString password = utf8(lines[1].mid(kPassword.size()));
        if (utf8.hasError()) return std::nullopt;
        request.password = password;
    }
    return request;
}

}  // namespace pellora
