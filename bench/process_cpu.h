#pragma once
// CPU use of other processes from /proc, for benchmarks that run whole programs.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace pellora::bench {

// User plus system CPU time of a process (all its threads) in clock ticks, or -1 when it
// cannot be read.
inline long long cpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold spaces) start after the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// CPU time all cores spent busy (user, nice, system, interrupts, steal) in clock ticks, or -1.
inline long long machineBusyTicks() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() < 9 || fields[0] != "cpu") return -1;
    long long busy = 0;
    for (int i : {1, 2, 3, 6, 7, 8}) busy += fields[i].toLongLong();
    return busy;
}

}  // namespace pellora::bench
