// Stop latency: from the user's Confirm on the kill confirmation card to the "Port Killed" notification handed to
// the notification centre, for a listener that ends on SIGTERM; and the same from the notification's Kill
// (PortStopper::killProcess with the listed start time). The real scanner, stopper, notifier, kill history and
// the app's kill follow-up; only the desktop's notification service is the tests' recording one.
//
// Usage: bench_stop_latency [ROUNDS]   a fresh listener each round (default 20)
// Target: at most 300 ms in every round.
#include "app/KillFollowUp.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/KilledPortHistory.h"
#include "stores/Preferences.h"
#include "ui/ports/KillConfirmationBackend.h"

#include "ListenerProcess.h"
#include "RecordingNotifications.h"
#include "ThrowawayHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr double targetMs = 300;
constexpr int waitMs = 30000;

// The recording notification centre that also reads the clock the moment the kill's notification is handed to it.
class TimedNotifications : public RecordingNotifications
{
public:
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override
    {
        if (m_expectedBody && request.title.startsWith(QStringLiteral("Port Killed"))
            && request.body.contains(*m_expectedBody)) {
            m_stamp = m_clock.nsecsElapsed();
            m_expectedBody.reset();
            if (m_arrived)
                m_arrived();
        }
        return RecordingNotifications::add(std::move(request));
    }

    // Starts the clock for the kill notification naming pid.
    void expect(qint64 pid, std::function<void()> arrived)
    {
        m_expectedBody = QStringLiteral("(PID %1)").arg(pid);
        m_arrived = std::move(arrived);
        m_stamp.reset();
        m_clock.start();
    }
    // Milliseconds from expect() to the notification, when it came.
    [[nodiscard]] std::optional<double> elapsedMs() const
    {
        return m_stamp ? std::optional(static_cast<double>(*m_stamp) / 1e6) : std::nullopt;
    }

private:
    QElapsedTimer m_clock;
    std::optional<QString> m_expectedBody;
    std::optional<qint64> m_stamp;
    std::function<void()> m_arrived;
};

struct Pieces
{
    explicit Pieces(const QString &folder)
        : preferences(folder + QStringLiteral("/preferences.json"))
        , history(preferences)
        , scanner(setup())
        , notifier(notifications, preferences, scanner, owners, usage)
        , stopper(*scanner.portsModel(), owners)
        , confirmation(stopper, *scanner.portsModel())
    {
        connectKillFollowUp(stopper, scanner, notifier, history, usage);
    }

    PortScannerSetup setup()
    {
        PortScannerSetup setup;
        setup.owners = &owners;
        return setup;
    }

    RecordingUsage usage;
    TimedNotifications notifications;
    Preferences preferences;
    KilledPortHistory history;
    // As the app's: one owner table, asking the real engines and managers.
    PortOwners owners;
    PortScanner scanner;
    PortNotifier notifier;
    PortStopper stopper;
    KillConfirmationBackend confirmation;
};

bool scan(PortScanner &scanner)
{
    QSignalSpy finished(&scanner, &PortScanner::scanFinished);
    scanner.startScan();
    return finished.wait(waitMs);
}

std::optional<PortInfo> listed(const PortScanner &scanner, qint64 pid)
{
    const auto found = std::find_if(scanner.ports().cbegin(), scanner.ports().cend(),
                                    [pid](const PortInfo &port) { return port.pid == pid; });
    return found != scanner.ports().cend() ? std::optional(*found) : std::nullopt;
}

using PortAction = std::function<void(const PortInfo &)>;

// One round on a fresh listener: `prepare` readies the stop off the clock, `stop` starts the kill of the listed
// port; the milliseconds from `stop` to its notification.
std::optional<double> timeOneStop(Pieces &pieces, const PortAction &prepare, const PortAction &stop)
{
    ListenerProcess listener;
    if (!scan(pieces.scanner))
        return std::nullopt;
    const std::optional<PortInfo> port = listed(pieces.scanner, listener.pid());
    if (!port) {
        std::fprintf(stderr, "the listener on port %d was not listed\n", int(listener.port()));
        return std::nullopt;
    }

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QSignalSpy finished(&pieces.stopper, &PortStopper::killFinished);
    QSignalSpy rescanned(&pieces.scanner, &PortScanner::scanFinished);
    if (prepare)
        prepare(*port);
    // Woken by the notification itself, not by polling, so the wait adds nothing to what it measures.
    pieces.notifications.expect(listener.pid(), [&loop] { loop.quit(); });
    stop(*port);
    if (!pieces.notifications.elapsedMs()) {
        deadline.start(waitMs);
        loop.exec();
    }
    const std::optional<double> elapsed = pieces.notifications.elapsedMs();
    if (!elapsed) {
        std::fprintf(stderr, "no \"Port Killed\" notification for PID %lld\n", static_cast<long long>(listener.pid()));
        return std::nullopt;
    }
    // The kill's own rescan ends before the next round scans, or that scan would be skipped.
    if ((finished.isEmpty() && !finished.wait(waitMs)) || (rescanned.isEmpty() && !rescanned.wait(waitMs))) {
        std::fprintf(stderr, "the kill of PID %lld did not finish\n", static_cast<long long>(listener.pid()));
        return std::nullopt;
    }
    return elapsed;
}

struct Figures
{
    double median = 0;
    double p90 = 0;
    double max = 0;
};

Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back()};
}

void printFigures(const char *title, int rounds, const Figures &f)
{
    std::printf("%s, %d rounds, a fresh listener each\n", title, rounds);
    std::printf("  median %.1f ms, p90 %.1f ms, max %.1f ms (target: ≤ 300 ms in every round, %s)\n", f.median,
                f.p90, f.max, f.max <= targetMs ? "met" : "unmet");
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    useThrowawayHome(home);
    if (qEnvironmentVariableIsEmpty("KESTRUM_TEST_LISTENER"))
        qputenv("KESTRUM_TEST_LISTENER", KESTRUM_TEST_LISTENER);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_stop_latency [ROUNDS]\n");
        return 2;
    }

    Pieces pieces(home.path());
    std::vector<double> confirmed;
    std::vector<double> fromNotification;
    for (int i = 0; i < rounds; ++i) {
        // The card as the panel drives it: opened for the row, then Confirm.
        const std::optional<double> card = timeOneStop(
            pieces, [&pieces](const PortInfo &port) { pieces.confirmation.request(port); },
            [&pieces](const PortInfo &) { pieces.confirmation.confirm(); });
        // The notification's Kill: the stopper with the start time the port was listed with.
        const std::optional<double> kill = timeOneStop(pieces, {}, [&pieces](const PortInfo &port) {
            pieces.stopper.killProcess(port.pid, port.startTime);
        });
        if (!card || !kill)
            return 1;
        confirmed.push_back(*card);
        fromNotification.push_back(*kill);
    }

    printFigures("stop latency: Confirm on the kill card to the \"Port Killed\" notification", rounds,
                 figures(confirmed));
    printFigures("stop latency: the notification's Kill to the \"Port Killed\" notification", rounds,
                 figures(fromNotification));
    return 0;
}
