#pragma once
// What a process holds, from /proc, for benchmarks that watch a program over many sessions:
// resident memory, threads and open file descriptors.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace pellora::bench {

struct Footprint {
    long long residentKb = -1;  // VmRSS
    int threads = -1;
    int descriptors = -1;  // entries of /proc/<pid>/fd
};

// The footprint of process `pid` (0: this process); fields it cannot read stay -1.
inline Footprint footprintOf(qint64 pid) {
    const QString base =
        pid > 0 ? QStringLiteral("/proc/%1").arg(pid) : QStringLiteral("/proc/self");
    Footprint footprint;
    QFile status(base + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("VmRSS:"))
                footprint.residentKb = value.split(' ').value(0).toLongLong();
            if (line.startsWith("Threads:")) footprint.threads = value.toInt();
        }
    }
    const QDir fds(base + QStringLiteral("/fd"));
    if (fds.exists())
        footprint.descriptors = static_cast<int>(
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return footprint;
}

}  // namespace pellora::bench
