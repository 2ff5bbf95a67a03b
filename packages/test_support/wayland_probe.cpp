/*
 * Runs a helper window as a child process and talks to it through pipes: colours go to its
 * standard input, and its output is gathered as lines in _lines. Waiting, filtering and clearing
 * each call read() first, so they work on what has arrived by then.
 */
#include "test_support/wayland_probe.h"

#include <algorithm>

#include "test_support/pulse_daemon.h"
#include "test_support/wait_until.h"
#include "test_support/wayland_desktop.h"

namespace pellora::test_support {

WaylandProbe::WaylandProbe(const WaylandDesktop& desktop, const QString& colour) {
    _process.setProcessEnvironment(desktop.sessionEnvironment());
    dieWithParent(_process);
    _process.start(qEnvironmentVariable("PELLORA_BUILD_DIR") +
                       QStringLiteral("/packages/host_bridge/wayland_probe_window"),
                   {colour});
}

WaylandProbe::~WaylandProbe() {
    // The window ends when its standard input closes.
    _process.closeWriteChannel();
    if (!_process.waitForFinished(5000)) _process.kill();
}

bool WaylandProbe::paint(const QString& colour) {
    // Old lines go first, or an earlier report for the same colour would end the wait at once.
    clear();
    _process.write((colour + QLatin1Char('\n')).toUtf8());
    return waitFor(QStringLiteral("painted ") + colour);
}

bool WaylandProbe::waitFor(const QString& prefix) {
    return waitUntil(
        [&] {
            read();
            return std::any_of(_lines.begin(), _lines.end(),
                               [&](const QString& l) { return l.startsWith(prefix); });
        },
        std::chrono::milliseconds(10000));
}

QStringList WaylandProbe::linesOf(const QString& prefix) {
    read();
    QStringList out;
    for (const QString& line : _lines) {
        // With prefix "key", "key 30" gives "30", while "keyboard 30" is skipped.
        if (line.startsWith(prefix + QLatin1Char(' '))) out << line.mid(prefix.size() + 1);
    }
    return out;
}

void WaylandProbe::clear() {
    read();
    _lines.clear();
}

void WaylandProbe::read() {
    // Waits at most 10 ms for output. An unfinished line stays in the process's buffer until its
    // newline comes.
    _process.waitForReadyRead(10);
    while (_process.canReadLine()) _lines << QString::fromUtf8(_process.readLine()).trimmed();
}

}  // namespace pellora::test_support
