// Usage: kestrum-network-probe
// Runs a NetworkMonitor until standard input closes, so its log lines come out on standard output. Each
// "refresh" line on standard input asks for a check now; "probe: refreshed" follows once it is done, so a test
// knows every change made before it has been looked at. connectedChanged shows as "probe: connectedChanged
// true|false".
#include "backend/NetworkMonitor.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    NetworkMonitor monitor;
    QObject::connect(&monitor, &NetworkMonitor::refreshed, &app, [](bool connected) {
        Log::write(connected ? u"probe: refreshed connected" : u"probe: refreshed disconnected");
    });

    QObject::connect(&monitor, &NetworkMonitor::connectedChanged, &app, [](bool connected) {
        Log::write(connected ? u"probe: connectedChanged true" : u"probe: connectedChanged false");
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, size);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            if (pending.left(end).trimmed() == "refresh")
                monitor.refresh();
            pending.remove(0, end + 1);
        }
    });
    return QCoreApplication::exec();
}
