// Files sent through the programs' windows: the client's file panel and the host's session
// bar each open the file picker, the other side accepts the offer, and the file lands in that
// side's "Pellora" downloads folder with the same bytes. Also the host killed while files move
// both ways: nothing partial stays on either desk.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <csignal>

#include "e2e_fixture.h"
#include "file_picker.h"
#include "services/testing/wait_until.h"
#include "test_support/file_bytes.h"

namespace pellora::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::randomBytes;
using test_support::writeFileBytes;

// `megabytes` of random bytes (they do not compress, so they take their time on the link).
bool writeRandomFile(const QString& path, int megabytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    std::vector<quint32> block(1 << 18);  // 1 MiB
    for (int i = 0; i < megabytes; ++i) {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        const auto size = static_cast<qint64>(block.size() * sizeof(quint32));
        if (file.write(reinterpret_cast<const char*>(block.data()), size) != size) return false;
    }
    return true;
}

// The files a desk is writing (its received-files folder's hidden ".partial" folder).
QFileInfoList partialFiles(DeskProcess& desk) {
    return QDir(desk.receivedDir() + QStringLiteral("/.partial"))
        .entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for `receiver`'s offer prompt, accepts it and waits for the file to land.
void acceptAndExpectFile(DeskProcess& receiver, const QString& name, const QByteArray& bytes) {
    ASSERT_TRUE(receiver.clickItem(QStringLiteral("\u2713 Accept")));
    // Until the prompt has faded out, its modal shade still takes clicks.
    EXPECT_TRUE(receiver.waitForItemGone(QStringLiteral("\u2713 Accept")));
    const QString target = receiver.receivedDir() + QLatin1Char('/') + name;
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return QFile::exists(target) && readFile(target) == bytes; }, 30s))
        << target.toStdString() << ": "
        << QDir(receiver.receivedDir()).entryList().join(u' ').toStdString();
}

TEST_F(E2eTest, FilesSentFromEitherWindowLandInTheOtherSidesDownloads) {
    connectClientToHost(_server->url().toString());
    if (HasFatalFailure()) return;

    // Client to host, through the file panel.
    const QByteArray toHost = randomBytes(700'000);
    const QString toHostPath = _dir.filePath(QStringLiteral("for the host.bin"));
    ASSERT_TRUE(writeFileBytes(toHostPath, toHost));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("transferButton")));
    ASSERT_TRUE(openPicker(*_client, QStringLiteral("sendFilesButton")));
    ASSERT_TRUE(pickFile(*_client, toHostPath));
    acceptAndExpectFile(*_host, QStringLiteral("for the host.bin"), toHost);

    // Host to client, through the session bar.
    const QByteArray toClient = randomBytes(300'000);
    const QString toClientPath = _dir.filePath(QStringLiteral("for-the-client.txt"));
    ASSERT_TRUE(writeFileBytes(toClientPath, toClient));
    ASSERT_TRUE(openPicker(*_host, QStringLiteral("hostSendFilesButton")));
    ASSERT_TRUE(pickFile(*_host, toClientPath));
    acceptAndExpectFile(*_client, QStringLiteral("for-the-client.txt"), toClient);
}

TEST_F(E2eTest, AHostKilledWhileFilesMoveBothWaysLeavesNoPartialFileOnEitherDesk) {
    const QString url = _server->url().toString();
    connectClientToHost(url);
    if (HasFatalFailure()) return;
    const QString toHostPath = _dir.filePath(QStringLiteral("to-host.bin"));
    const QString toClientPath = _dir.filePath(QStringLiteral("to-client.bin"));
    ASSERT_TRUE(writeRandomFile(toHostPath, 600));
    ASSERT_TRUE(writeRandomFile(toClientPath, 600));

    // A file on its way each way, both well started.
    ASSERT_TRUE(_client->clickItem(QStringLiteral("transferButton")));
    ASSERT_TRUE(openPicker(*_client, QStringLiteral("sendFilesButton")));
    ASSERT_TRUE(pickFile(*_client, toHostPath));
    ASSERT_TRUE(_host->clickItem(QStringLiteral("\u2713 Accept")));
    ASSERT_TRUE(_host->waitForItemGone(QStringLiteral("\u2713 Accept")));
    ASSERT_TRUE(openPicker(*_host, QStringLiteral("hostSendFilesButton")));
    ASSERT_TRUE(pickFile(*_host, toClientPath));
    ASSERT_TRUE(_client->clickItem(QStringLiteral("\u2713 Accept")));
    auto writing = [](DeskProcess& desk) {
        const QFileInfoList files = partialFiles(desk);
        return files.size() == 1 && files.front().size() > 2'000'000;
    };
    ASSERT_TRUE(test_support::waitUntil([&] { return writing(*_host) && writing(*_client); }, 30s))
        << "host: " << partialFiles(*_host).size() << ", client: " << partialFiles(*_client).size();

    // Both keep moving: neither desk's receiving falls so far behind that its channel gives up.
    const qint64 hostHad = partialFiles(*_host).front().size();
    const qint64 clientHad = partialFiles(*_client).front().size();
    test_support::spinFor(3s);
    ASSERT_TRUE(writing(*_host) && writing(*_client));
    EXPECT_GT(partialFiles(*_host).front().size(), hostHad);
    EXPECT_GT(partialFiles(*_client).front().size(), clientHad);

    ASSERT_TRUE(_host->sendSignal(SIGKILL));
    ASSERT_TRUE(_host->waitForEnd(5s));

    // The client's link recovery asks the host for a new session and learns it is gone: the
    // session ends with that said on the dashboard, its transfers with it, and what the
    // client was writing is removed.
    EXPECT_FALSE(_client->waitForItem(QStringLiteral("Target desk is offline"), 90s).isEmpty());
    EXPECT_EQ(_client->state(QStringLiteral("session")).value(QStringLiteral("phase")),
              QStringLiteral("idle"));
    EXPECT_TRUE(test_support::waitUntil([&] { return partialFiles(*_client).isEmpty(); }, 5s))
        << partialFiles(*_client).size() << " partial files on the client";
    EXPECT_TRUE(QDir(_client->receivedDir()).entryList(QDir::Files).isEmpty());

    // The killed host's partial file is still there until it starts again.
    EXPECT_EQ(partialFiles(*_host).size(), 1);
    startHost(url);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(test_support::waitUntil([&] { return partialFiles(*_host).isEmpty(); }, 10s));
    EXPECT_TRUE(QDir(_host->receivedDir()).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace pellora::e2e
