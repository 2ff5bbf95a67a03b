#pragma once
// Whole files as bytes, for tests and benchmarks that send files and compare what arrived.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

namespace pellora::test_support {

// `size` random bytes: they do not compress, so a transfer of them takes its full time.
inline QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` as the whole file; false when not all of them were written.
inline bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace pellora::test_support
