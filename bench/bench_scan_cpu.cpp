// The CPU of the scan cycle, as root and as an unprivileged user: lsof on every scan (the plain cycle), the gated
// scan when nothing changed, and when a listener opened or closed before each scan; then the app with its panel,
// auto-scanning every 5 s for SECONDS with the panel hidden and SECONDS with it shown, counting every CPU second
// of the process and its children. Started as root, the load runs as nobody beside root's own listeners (as a
// desktop's services), and the measurements run as root, then again as nobody in a child.
//
// Usage: bench_scan_cpu [LISTENERS] [SCANS] [SECONDS]   LISTENERS in one process (default 1000 30 60)
//        bench_scan_cpu load [SCANS] [SECONDS]          1,000 listeners and 40,000 open files over 300 processes
// Targets: the app's part of a plain cycle at most 5 % of lsof's CPU; an idle gated scan at most 1 % of one lsof
// run; the app at 5 s at most 0.1 % of a core with the panel hidden, and at most 10 % more with it shown.
#include "AsAnotherUser.h"

#include "app/ApplySettings.h"
#include "app/KillFollowUp.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "ui/PanelController.h"
#include "ui/PanelView.h"

#include "ListenerProcess.h"
#include "PanelStores.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

namespace {

constexpr double interval = 5.0;
// The parent, started as root, runs itself again as nobody with this: it measures on the parent's load.
constexpr const char *measureOnlyFlag = "--measure-only";

struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    QString name;
};

struct Options
{
    bool measureOnly = false;
    bool load = false;
    int listeners = 1000;
    int scans = 30;
    int seconds = 60;
    QStringList arguments; // as given, without the flag
};

Options parse(int argc, char *argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], measureOnlyFlag) == 0)
            options.measureOnly = true;
        else
            options.arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const QStringList &given = options.arguments;
    options.load = !given.isEmpty() && given[0] == QStringLiteral("load");
    if (!given.isEmpty() && !options.load)
        options.listeners = given[0].toInt();
    if (given.size() > 1)
        options.scans = given[1].toInt();
    if (given.size() > 2)
        options.seconds = given[2].toInt();
    return options;
}

// The figures. The app logs to standard output: that goes to standard error instead, beside the figures.
FILE *results = stdout;

void separateResultsFromLog()
{
    std::fflush(stdout);
    results = ::fdopen(::dup(STDOUT_FILENO), "w");
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The helper program, or the copy of it the parent made for nobody.
QString helperProgram()
{
    return qEnvironmentVariableIsSet("KESTRUM_TEST_LISTENER") ? qEnvironmentVariable("KESTRUM_TEST_LISTENER")
                                                              : QStringLiteral(KESTRUM_TEST_LISTENER);
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}


// Starts the helper with the arguments and waits for its first port. False when it did not start.
bool startHelper(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    return process.waitForReadyRead(120000) && process.readLine().trimmed().toInt() > 0;
}

void endHelper(QProcess &process)
{
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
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
    // As the app's: one owner table, asking the real engines and managers.
    static PortOwners owners;
    PortScannerSetup setup;
    setup.useChangeGate = gated;
    setup.intervalSeconds = interval;
    setup.owners = &owners;
    auto scanner = std::make_unique<PortScanner>(setup);
    // The first scan sets the baseline (and always runs lsof); the measured ones go through change detection.
    QSignalSpy finished(scanner.get(), &PortScanner::scanFinished);
    scanner->startScan();
    finished.wait(120000);
    // What the first scan started on other threads (the listed processes' project walks) ends before anything
    // is measured: it is the launch's cost, not a scan's.
    QTest::qWait(3000);
    return scanner;
}

double coreShare(double secondsPerScan)
{
    return secondsPerScan / interval * 100;
}

void printRow(const char *name, const Figures &figures)
{
    std::fprintf(results, "  %-28s %9.3f ms %9.3f ms %8.3f %%   %d of %d\n", name, figures.app * 1000,
                 figures.lsof * 1000, coreShare(figures.app + figures.lsof), figures.lsofRuns, figures.scans);
}

// A stretch of the app running on its own, with all the CPU of the process and its children in it.
struct Stretch
{
    double wall = 0;
    double app = 0;
    double lsof = 0;
    int scans = 0;
    int lsofRuns = 0;
    int frames = 0;
    double laterShare = 0; // % of a core after the first interval, once what an opening starts has ended

    [[nodiscard]] double share() const { return (app + lsof) / wall * 100; }
};

Stretch runFor(int seconds, PortScanner &scanner, QQuickWindow &window, const std::function<void()> &begin = {})
{
    Stretch stretch;
    // A scan whose children's CPU grew ran lsof: the sockets changed, here or elsewhere on the machine.
    double childSeen = cpuSeconds(RUSAGE_CHILDREN);
    const QMetaObject::Connection scans = QObject::connect(&scanner, &PortScanner::scanFinished, [&] {
        const double now = cpuSeconds(RUSAGE_CHILDREN);
        stretch.scans += 1;
        stretch.lsofRuns += now > childSeen ? 1 : 0;
        childSeen = now;
    });
    const QMetaObject::Connection frames =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { stretch.frames += 1; });
    const double self0 = cpuSeconds(RUSAGE_SELF);
    const double child0 = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    if (begin)
        begin();
    double laterCpu0 = 0;
    qint64 laterFrom = 0;
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, [&] {
        laterCpu0 = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
        laterFrom = clock.elapsed();
    });
    later.start(static_cast<int>(interval * 1000));
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(seconds * 1000);
    loop.exec();
    stretch.wall = static_cast<double>(clock.elapsed()) / 1000;
    stretch.app = cpuSeconds(RUSAGE_SELF) - self0;
    stretch.lsof = cpuSeconds(RUSAGE_CHILDREN) - child0;
    if (laterFrom > 0 && clock.elapsed() > laterFrom)
        stretch.laterShare = (self0 + child0 + stretch.app + stretch.lsof - laterCpu0)
                             / (static_cast<double>(clock.elapsed() - laterFrom) / 1000) * 100;
    QObject::disconnect(scans);
    QObject::disconnect(frames);
    return stretch;
}

void printStretch(const char *name, const Stretch &stretch)
{
    std::fprintf(results,
                 "  %-14s %7.3f %% of a core (app %.3f %%, lsof %.3f %%; %d scans, %d ran lsof, %d frames; from "
                 "%.0f s on: %.3f %%)\n",
                 name, stretch.share(), stretch.app / stretch.wall * 100, stretch.lsof / stretch.wall * 100,
                 stretch.scans, stretch.lsofRuns, stretch.frames, interval, stretch.laterShare);
    if (stretch.lsofRuns > 0)
        std::fprintf(results, "  %-14s (listening sockets changed elsewhere on the machine: not an idle figure)\n", "");
}

// The app as a user runs it, on the real gated scanner (real lsof, other users' listeners added): the panel
// loaded in its window, hidden for `seconds`, then shown for `seconds`. False when the panel did not load.
bool measureApp(int seconds)
{
    PanelStores stores;
    stores.settings.setHasCompletedWelcome(true);
    // As the app builds it, with the stored settings applied at launch; what it would tell the desktop goes to the
    // recording notification centre.
    PortOwners owners;
    PortScannerSetup setup;
    setup.autoScan = true;
    setup.intervalSeconds = interval;
    setup.owners = &owners;
    PortScanner scanner(setup);
    PortNotifier notifier(stores.notifications, stores.preferences, scanner, owners);
    connectOpenedNotifications(scanner, notifier);
    connectClosedNotifications(scanner, stores.stopperFor(scanner), notifier);
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    applySettings(stores.settings, scanner, notifier, stores.launchAtLogin, SettingsMoment::Launch);
    PanelController panel(stores.services(scanner));
    QQuickWindow window;
    PanelView view(panel, window);
    if (!view.root()) {
        std::fprintf(stderr, "%s\n", qPrintable(view.errorString()));
        return false;
    }
    // Past the launch's first scan and the reading of every listed process's details.
    finished.wait(120000);
    runFor(static_cast<int>(interval), scanner, window);

    const Stretch hidden = runFor(seconds, scanner, window);
    const Stretch shown = runFor(seconds, scanner, window, [&] {
        // As the tray shell opens it.
        window.show();
        panel.panelShown();
    });
    std::fprintf(results, "app with its panel, auto-scan at 5 s, %d s each (%lld rows listed):\n", seconds,
                 static_cast<long long>(scanner.ports().size()));
    printStretch("panel hidden", hidden);
    printStretch("panel shown", shown);
    std::fprintf(results, "  hidden: %.3f %% of a core (target: at most 0.1 %%)\n", hidden.share());
    // What an idle scan costs with the panel open: the first interval draws the opening, not a scan.
    std::fprintf(results, "  shown / hidden from %.0f s on %6.2f (target: at most 1.10)\n", interval,
                 hidden.laterShare > 0 ? shown.laterShare / hidden.laterShare : 0.0);
    return true;
}

// Every case, as the user this process runs as, on the load that is already up.
int measureAll(const Options &options, const QString &loadName)
{
    const uid_t user = geteuid();
    std::fprintf(results, "== as %s (euid %u) ==\n", qPrintable(accountName(user)), static_cast<unsigned>(user));
    std::fflush(results);

    // What changes between the changing scans: one listener, opened and closed in turn.
    ControlledListener changing({}, helperProgram());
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
    const std::optional<Figures> plain = measure(*plainScanner, options.scans);
    const QList<PortInfo> listed = plainScanner->ports();
    plainScanner.reset();
    auto gatedScanner = makeScanner(true);
    const std::optional<Figures> idle = measure(*gatedScanner, options.scans);
    const std::optional<Figures> changed = measure(*gatedScanner, options.scans, change);
    gatedScanner.reset();
    // The app below sees the load alone.
    if (!openFd.isEmpty())
        change(0);
    if (!plain || !idle || !changed) {
        std::fprintf(stderr, "a scan did not finish\n");
        return 1;
    }
    // Listeners the listing cannot show (another user's, to a normal user) come from the kernel's socket table.
    const auto fromTable = std::count_if(listed.cbegin(), listed.cend(),
                                         [](const PortInfo &port) { return port.fromSocketTable; });

    std::fprintf(results,
                 "scan cycle with %s: %lld rows (%lld from lsof, %lld from the socket table), %d scans each\n",
                 qPrintable(loadName), static_cast<long long>(listed.size()),
                 static_cast<long long>(listed.size() - fromTable), static_cast<long long>(fromTable), options.scans);
    std::fprintf(results, "  %-28s %12s %12s %10s   %s\n", "", "app CPU", "lsof CPU", "core at 5 s", "lsof runs");
    printRow("lsof every scan", *plain);
    printRow("gated, nothing changed", *idle);
    printRow("gated, a listener changed", *changed);
    std::fprintf(results, "  app / lsof, plain cycle        %6.2f %% (target: at most 5 %%)\n",
                 plain->lsof > 0 ? plain->app / plain->lsof * 100 : 0.0);
    // Other programs on the machine may open or close listeners during the idle scans: those ran lsof.
    std::fprintf(results,
                 "  idle gated scan / lsof run     %6.2f %% (%.3f ms over the %d scans that reused the listing; "
                 "target: at most 1 %%)\n",
                 plain->lsof > 0 ? idle->reusedApp / plain->lsof * 100 : 0.0, idle->reusedApp * 1000,
                 idle->scans - idle->lsofRuns);
    std::fflush(results);

    if (options.seconds > 0 && !measureApp(options.seconds))
        return 1;
    std::fflush(results);
    return 0;
}

// This program again, as `account`, on the load that is up: in a home of its own, with nothing of root's.
int measureAs(const Account &account, const Options &options, const QString &helper, const QTemporaryDir &copies)
{
    QTemporaryDir home;
    QStringList folders{home.path()};
    for (const char *folder : {"config", "state", "cache", "data", "runtime"})
        folders.append(home.filePath(QString::fromLatin1(folder)));
    for (const QString &path : std::as_const(folders)) {
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        if (::chown(QFile::encodeName(path).constData(), account.uid, account.gid) != 0) {
            std::fprintf(stderr, "could not hand %s to %s\n", qPrintable(path), qPrintable(account.name));
            return 1;
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("USER"), account.name);
    environment.insert(QStringLiteral("LOGNAME"), account.name);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    environment.insert(QStringLiteral("KESTRUM_TEST_LISTENER"), helper);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(home.path());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    runAs(child, account.uid, account.gid);
    QStringList arguments = options.arguments;
    arguments.prepend(QString::fromLatin1(measureOnlyFlag));
    // Its figures join ours as they come.
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
        const QByteArray text = child.readAllStandardOutput();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), results);
        std::fflush(results);
    });
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    std::fflush(results);
    child.start(runnableByOthers(QCoreApplication::applicationFilePath(), copies), arguments);
    loop.exec();
    if (child.state() != QProcess::NotRunning)
        child.waitForFinished(-1);
    const QByteArray rest = child.readAllStandardOutput();
    std::fwrite(rest.constData(), 1, static_cast<size_t>(rest.size()), results);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the run as %s failed (exit code %d)\n", qPrintable(account.name), child.exitCode());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Runs without a display, in software as the app draws its panel.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    separateResultsFromLog();
    const Options options = parse(argc, argv);
    const QString loadName =
        options.load ? QStringLiteral("1,000 listeners and 40,000 open files over 300 processes")
                     : QStringLiteral("%1 listeners in one process").arg(options.listeners);
    if (options.measureOnly)
        return measureAll(options, loadName);

    const bool root = geteuid() == 0;
    std::optional<Account> nobody;
    if (root) {
        const passwd *found = getpwnam("nobody");
        if (!found) {
            std::fprintf(stderr, "no user nobody to run the load as\n");
            return 1;
        }
        nobody = Account{found->pw_uid, found->pw_gid, QString::fromLocal8Bit(found->pw_name)};
    }
    const QTemporaryDir copies;
    const QString helper = root ? runnableByOthers(helperProgram(), copies) : helperProgram();

    // The load lives in children, so that this process holds no more files than the app would.
    QProcess load;
    if (nobody)
        runAs(load, nobody->uid, nobody->gid);
    const QStringList loadArguments =
        options.load ? QStringList{QStringLiteral("--load"), QString::number(options.listeners),
                                   QStringLiteral("40000"), QStringLiteral("300")}
                     : QStringList{QStringLiteral("--count"), QString::number(options.listeners)};
    if (!startHelper(load, helper, loadArguments)) {
        std::fprintf(stderr, "the load did not start (file limits?)\n");
        return 1;
    }
    // A desktop's own services (a print server, a secure shell server) listen as root: a normal user's lsof does
    // not show them.
    QProcess rootListeners;
    if (root && !startHelper(rootListeners, helper,
                             {QStringLiteral("--load"), QStringLiteral("20"), QStringLiteral("2000"),
                              QStringLiteral("10")})) {
        std::fprintf(stderr, "root's listeners did not start\n");
        return 1;
    }
    if (root)
        std::fprintf(results,
                     "load: %s, run by nobody; 20 listeners and 2,000 open files over 10 processes run by root\n\n",
                     qPrintable(loadName));
    else
        std::fprintf(results, "load: %s, run by %s; root-owned listeners could not be added (not root)\n\n",
                     qPrintable(loadName), qPrintable(accountName(geteuid())));

    int result = measureAll(options, loadName);
    if (result == 0 && nobody) {
        std::fprintf(results, "\nthe same as nobody, in a child process on the same load:\n");
        result = measureAs(*nobody, options, helper, copies);
    }

    if (root)
        endHelper(rootListeners);
    endHelper(load);
    return result;
}
