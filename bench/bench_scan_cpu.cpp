// The app's own CPU per scan cycle, against the CPU of the lsof run it waits for, with 1,000 listeners open.
// Target: the app's share under 5 % of lsof's.
#include "scanner/PortScanner.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QProcess>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int listenerCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int scans = argc > 2 ? std::atoi(argv[2]) : 30;

    // The listeners live in a child, so that this process polls no more sockets than the app would.
    QProcess listeners;
    listeners.start(QStringLiteral(KESTRUM_TEST_LISTENER), {QStringLiteral("--count"), QString::number(listenerCount)});
    if (!listeners.waitForReadyRead(30000)) {
        std::fprintf(stderr, "listeners did not start\n");
        return 1;
    }

    PortScanner scanner(false, 5);
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    // The first scan sets the baseline; the measured ones go through change detection as in normal running.
    scanner.startScan();
    finished.wait(60000);

    double selfTotal = 0;
    double childTotal = 0;
    for (int i = 0; i < scans; ++i) {
        const double self0 = cpuSeconds(RUSAGE_SELF);
        const double child0 = cpuSeconds(RUSAGE_CHILDREN);
        finished.clear();
        scanner.startScan();
        if (!finished.wait(60000)) {
            std::fprintf(stderr, "scan did not finish\n");
            return 1;
        }
        selfTotal += cpuSeconds(RUSAGE_SELF) - self0;
        childTotal += cpuSeconds(RUSAGE_CHILDREN) - child0;
    }

    std::printf("scan cycle with %d listeners, %d ports listed, %d scans\n", listenerCount,
                static_cast<int>(scanner.ports().size()), scans);
    std::printf("  app CPU per scan  %.3f ms\n", selfTotal / scans * 1000);
    std::printf("  lsof CPU per scan %.3f ms\n", childTotal / scans * 1000);
    std::printf("  app / lsof        %.2f %% (target: under 5 %%)\n", childTotal > 0 ? selfTotal / childTotal * 100 : 0.0);
    listeners.closeWriteChannel();
    listeners.waitForFinished();
    return 0;
}
