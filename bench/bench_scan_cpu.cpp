// The CPU of the scan cycle, in one run on one load: the plain cycle (lsof on every scan), the gated cycle when
// nothing changed, and the gated cycle when a listener opened or closed before each scan; then the gated app
// auto-scanning every 5 seconds for a while, all its CPU counted.
//
// Usage: bench_scan_cpu [LISTENERS] [SCANS] [SECONDS]   LISTENERS in one process (default 1000 30 60)
//        bench_scan_cpu load [SCANS] [SECONDS]          1,000 listeners and 40,000 open files over 300 processes
// Targets: the app's part of a plain scan under 5 % of lsof's CPU; an idle gated scan at most 1 % of one lsof
// run; the gated app at most 0.2 % of a core at the 5-second interval when nothing changes.
#include "scanner/PortScanner.h"

#include "ListenerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>

namespace {

constexpr double interval = 5.0;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures
{
    double app = 0;  // seconds per scan
    double lsof = 0; // seconds per scan
    int lsofRuns = 0;
    int scans = 0;
    double reusedApp = 0; // seconds per scan that reused the listing
};

// Runs `scans` scans, `before` ahead of each outside the measurement.
std::optional<Figures> measure(PortScanner &scanner, int scans, const std::function<void(int)> &before = {})
{
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    Figures figures;
    for (int i = 0; i < scans; ++i) {
        if (before)
            before(i);
        const double self0 = cpuSeconds(RUSAGE_SELF);
        const double child0 = cpuSeconds(RUSAGE_CHILDREN);
        finished.clear();
        scanner.startScan();
        if (!finished.wait(120000))
            return std::nullopt;
        const double child = cpuSeconds(RUSAGE_CHILDREN) - child0;
        const double self = cpuSeconds(RUSAGE_SELF) - self0;
        figures.app += self;
        figures.lsof += child;
        figures.lsofRuns += child > 0 ? 1 : 0;
        figures.reusedApp += child > 0 ? 0 : self;
    }
    const int reused = scans - figures.lsofRuns;
    figures.reusedApp = reused > 0 ? figures.reusedApp / reused : 0;
    figures.app /= scans;
    figures.lsof /= scans;
    figures.scans = scans;
    return figures;
}

std::unique_ptr<PortScanner> makeScanner(bool gated)
{
    PortScannerSetup setup;
    setup.useChangeGate = gated;
    auto scanner = std::make_unique<PortScanner>(false, interval, setup);
    scanner->setNotificationsEnabled(false, PortScanner::UsageReport::Skip);
    // The first scan sets the baseline (and always runs lsof); the measured ones go through change detection.
    QSignalSpy finished(scanner.get(), &PortScanner::scanFinished);
    scanner->startScan();
    finished.wait(120000);
    return scanner;
}

double coreShare(double secondsPerScan)
{
    return secondsPerScan / interval * 100;
}

void printRow(const char *name, const Figures &figures)
{
    std::printf("  %-28s %9.3f ms %9.3f ms %8.3f %%   %d of %d\n", name, figures.app * 1000, figures.lsof * 1000,
                coreShare(figures.app + figures.lsof), figures.lsofRuns, figures.scans);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool load = argc > 1 && std::strcmp(argv[1], "load") == 0;
    const int listenerCount = load ? 1000 : argc > 1 ? std::atoi(argv[1]) : 1000;
    const int scans = argc > 2 ? std::atoi(argv[2]) : 30;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;

    // The load lives in children, so that this process holds no more files than the app would.
    QProcess listeners;
    if (load)
        listeners.start(QStringLiteral(KESTRUM_TEST_LISTENER),
                        {QStringLiteral("--load"), QString::number(listenerCount), QStringLiteral("40000"),
                         QStringLiteral("300")});
    else
        listeners.start(QStringLiteral(KESTRUM_TEST_LISTENER),
                        {QStringLiteral("--count"), QString::number(listenerCount)});
    if (!listeners.waitForReadyRead(120000) || listeners.readLine().trimmed().toInt() <= 0) {
        std::fprintf(stderr, "the load did not start (file limits?)\n");
        return 1;
    }
    // What changes between the changing scans: one listener, opened and closed in turn.
    ControlledListener changing({}, QStringLiteral(KESTRUM_TEST_LISTENER));
    QString openFd;
    const auto change = [&](int) {
        if (openFd.isEmpty()) {
            openFd = changing.command(QStringLiteral("listen4 0")).section(u' ', 0, 0);
        } else {
            changing.command(QStringLiteral("close ") + openFd);
            openFd.clear();
        }
    };

    auto plainScanner = makeScanner(false);
    const std::optional<Figures> plain = measure(*plainScanner, scans);
    const int listed = static_cast<int>(plainScanner->ports().size());
    plainScanner.reset();
    auto gatedScanner = makeScanner(true);
    const std::optional<Figures> idle = measure(*gatedScanner, scans);
    const std::optional<Figures> changed = measure(*gatedScanner, scans, change);
    if (!plain || !idle || !changed) {
        std::fprintf(stderr, "a scan did not finish\n");
        return 1;
    }

    std::printf("scan cycle with %s: %d ports listed, %d scans each\n",
                load ? "1,000 listeners and 40,000 open files over 300 processes" : "one process of listeners",
                listed, scans);
    std::printf("  %-28s %12s %12s %10s   %s\n", "", "app CPU", "lsof CPU", "core at 5 s", "lsof runs");
    printRow("lsof every scan", *plain);
    printRow("gated, nothing changed", *idle);
    printRow("gated, a listener changed", *changed);
    std::printf("  app / lsof, plain cycle        %6.2f %% (target: under 5 %%)\n",
                plain->lsof > 0 ? plain->app / plain->lsof * 100 : 0.0);
    // Other programs on the machine may open or close listeners during the idle scans: those ran lsof.
    std::printf("  idle gated scan / lsof run     %6.2f %% (%.3f ms over the %d scans that reused the listing; "
                "target: at most 1 %%)\n",
                plain->lsof > 0 ? idle->reusedApp / plain->lsof * 100 : 0.0, idle->reusedApp * 1000,
                idle->scans - idle->lsofRuns);

    if (seconds > 0) {
        // The app as it runs: auto-scan every 5 seconds, every CPU second of the process and its lsof runs.
        QSignalSpy finished(gatedScanner.get(), &PortScanner::scanFinished);
        const double self0 = cpuSeconds(RUSAGE_SELF);
        const double child0 = cpuSeconds(RUSAGE_CHILDREN);
        // A scan whose children's CPU grew ran lsof: something listening changed somewhere on the machine.
        double childSeen = child0;
        int autoScans = 0;
        int autoRuns = 0;
        QObject::connect(gatedScanner.get(), &PortScanner::scanFinished, [&] {
            const double now = cpuSeconds(RUSAGE_CHILDREN);
            autoScans += 1;
            autoRuns += now > childSeen ? 1 : 0;
            childSeen = now;
        });
        QElapsedTimer clock;
        clock.start();
        gatedScanner->startAutoScan(interval);
        while (clock.elapsed() < seconds * 1000LL)
            finished.wait(static_cast<int>(std::max<qint64>(1, seconds * 1000LL - clock.elapsed())));
        gatedScanner->stopAutoScan();
        const double wall = static_cast<double>(clock.elapsed()) / 1000;
        const double self = cpuSeconds(RUSAGE_SELF) - self0;
        const double child = cpuSeconds(RUSAGE_CHILDREN) - child0;
        std::printf("  gated app, %d s at 5 s:        %6.3f %% of a core (app %.3f %%, lsof %.3f %%; %d scans, %d ran "
                    "lsof; target: at most 0.2 %%)\n",
                    seconds, (self + child) / wall * 100, self / wall * 100, child / wall * 100, autoScans, autoRuns);
    }

    listeners.closeWriteChannel();
    listeners.waitForFinished(60000);
    return 0;
}
