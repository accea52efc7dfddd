// Stopping what stands behind a port instead of its process: a container through the engine, a unit through
// its manager, and another user's listener, which is left alone with the command that would stop it. Real
// listeners and real lsof; the engine and the managers are the test's own, on a unix socket and private buses.
#include "app/NotificationResponder.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "ui/ports/KillConfirmationBackend.h"

#include "FakeContainerEngine.h"
#include "FakeProc.h"
#include "FakeSystemdManager.h"
#include "ListenerProcess.h"
#include "PrivateSessionBus.h"
#include "RecordingNotifications.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <unistd.h>

#include <memory>

using Result = StopOutcome::Result;
using Bus = SystemdUnit::Bus;

// Lets these enums serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(StopOutcome::Result)
Q_DECLARE_METATYPE(SystemdUnit::Bus)

namespace {

// The container id that the fake engine lists. Tests compare owners' reports and the expected stop
// path against it.
const QString containerId = QStringLiteral("c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
constexpr uid_t listenerUid = 65534; // "nobody"
constexpr uid_t scanningUid = 65533; // the third user, who runs the scan
// A second foreign user, so the two hidden listeners belong to different users.
constexpr uid_t secondListenerUid = 65532;

// A cgroup of the test's own in the real cgroup v2 hierarchy ("system.slice/sshd.service" below a folder of this
// test run's), so that the kernel files a listener's socket under it. Gone again with what it held moved out.
class TestCgroup
{
public:
    // Valid only if a hierarchy root was found, the process runs as root, and mkpath created the
    // folders. The folder sits under kestrum-test-<pid>, so separate runs do not collide.
    explicit TestCgroup(const QString &relative)
        : m_root(cgroupHierarchyRoot())
        , m_relative(QStringLiteral("kestrum-test-%1/%2").arg(QCoreApplication::applicationPid()).arg(relative))
    {
        m_valid = !m_root.isEmpty() && ::geteuid() == 0 && QDir(m_root).mkpath(m_relative);
    }
    // A cgroup that still holds processes cannot be removed. Each pid is therefore moved back to
    // the root cgroup first, and then the folders are removed.
    ~TestCgroup()
    {
        if (!m_valid)
            return;
        QFile procs(QDir(m_root).filePath(m_relative + QStringLiteral("/cgroup.procs")));
        if (procs.open(QIODevice::ReadOnly)) {
            // cgroup.procs lists one pid per line. The trailing newline yields an empty last
            // entry, which is skipped.
            for (const QByteArray &pid : procs.readAll().split('\n')) {
                if (!pid.isEmpty())
                    moveTo(QDir(m_root).filePath(QStringLiteral("cgroup.procs")), pid);
            }
        }
        // Bottom up; a folder another TestCgroup still uses stays.
        for (QString folder = m_relative; !folder.isEmpty();) {
            // rmdir fails on a folder that is not empty, so a parent still holding another
            // TestCgroup's folder stays. For example, kestrum-test-42/system.slice/sshd.service
            // tries sshd.service, then system.slice, then kestrum-test-42.
            QDir(m_root).rmdir(folder);
            const qsizetype slash = folder.lastIndexOf(u'/');
            // No slash left means the top folder was just tried, so the loop ends.
            if (slash < 0)
                break;
            folder.truncate(slash);
        }
    }
    TestCgroup(const TestCgroup &) = delete;
    TestCgroup &operator=(const TestCgroup &) = delete;

    [[nodiscard]] bool isValid() const { return m_valid; }
    // As /proc/{pid}/cgroup and the socket table name it.
    [[nodiscard]] QString path() const { return u'/' + m_relative; }
    // Writing a pid into a cgroup's cgroup.procs moves that process into the cgroup. The result is
    // false if the file will not open or not every byte was written.
    [[nodiscard]] bool add(qint64 pid) const
    {
        return moveTo(QDir(m_root).filePath(m_relative + QStringLiteral("/cgroup.procs")), QByteArray::number(pid));
    }

private:
    static bool moveTo(const QString &procs, const QByteArray &pid)
    {
        QFile file(procs);
        // The pid is written as decimal text, and only a complete write counts as success.
        return file.open(QIODevice::WriteOnly) && file.write(pid) == pid.size();
    }

    // Root of the cgroup v2 hierarchy, empty when none was found. The constructor then leaves the
    // object invalid.
    QString m_root;
    QString m_relative;
    bool m_valid = false;
};

// The process still runs and answers (it takes `name` again); a stop that signalled it would have ended it.
bool answers(ControlledListener &listener, const QString &name = QStringLiteral("kestrum-test-li"))
{
    // Only a listener that is still alive replies "ok". The rename sets the name a test already
    // gave it, so the check changes nothing.
    return listener.command(QStringLiteral("rename ") + name) == u"ok";
}

// Root acting as another user while it lives: what that user could see and signal.
class ActingAs
{
public:
    // seteuid changes only the effective uid. The real uid stays 0, which lets the destructor's
    // seteuid(0) succeed. It switches back only if the switch worked.
    explicit ActingAs(uid_t uid) : m_acting(::seteuid(uid) == 0) {}
    ~ActingAs()
    {
        if (m_acting)
            (void)::seteuid(0);
    }
    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;
    [[nodiscard]] bool acting() const { return m_acting; }

private:
    bool m_acting = false;
};

} // namespace

// init gives each test function a new fake proc directory, a fake engine and two fake managers.
// makeScanner builds owners, scanner and stopper on top of them, and cleanup destroys them before
// what they use. One private bus stands for the system bus, the other for the user bus.
class TestOwnerStops : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_systemBus;
    PrivateSessionBus m_userBus;
    // Root of a fake /proc filled by writeFakeProcess. Tests that need the real one pass "/proc"
    // to makeScanner instead.
    std::unique_ptr<QTemporaryDir> m_proc;
    std::unique_ptr<FakeContainerEngine> m_engine;
    std::unique_ptr<FakeSystemdManager> m_systemManager;
    std::unique_ptr<FakeSystemdManager> m_userManager;
    // Owners must outlive the scanner and stopper built on them, which is why makeScanner resets
    // these three in the reverse of their build order.
    std::unique_ptr<PortOwners> m_owners;
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PortStopper> m_stopper;
    // Counter that keeps each connection name unique, giving "stops1", "stops2" and so on.
    int m_connections = 0;

    QDBusConnection connect(const PrivateSessionBus &bus)
    {
        // A name reused on the same bus address would return the earlier connection, so each call
        // takes a new number.
        return QDBusConnection::connectToBus(bus.address(), QStringLiteral("stops%1").arg(++m_connections));
    }
    FakeSystemdManager &manager(Bus bus) { return bus == Bus::User ? *m_userManager : *m_systemManager; }

    // A scanner whose owners come from the test's engine and managers, processes' files read under procRoot.
    void makeScanner(const QString &procRoot, bool ownersEnabled = true, bool addUnlisted = false)
    {
        // The old stopper, scanner and owners go first, in the reverse of the order in which each
        // refers to the next.
        m_stopper.reset();
        m_scanner.reset();
        m_owners.reset();
        PortOwnersSetup owners;
        owners.enabled = ownersEnabled;
        // The fake engine's host comes first, and both socket paths point at nothing, so only the
        // fake engine can answer.
        owners.engine = ContainerEngineEnvironment{m_engine->dockerHost(), QString(),
                                                   QStringLiteral("/nonexistent/docker.sock"),
                                                   QStringLiteral("/nonexistent/podman.sock")};
        // Owners get their own connections to both buses, apart from the ones the managers are
        // published on.
        owners.userBus = connect(m_userBus);
        owners.systemBus = connect(m_systemBus);
        owners.procRoot = procRoot;
        m_owners = std::make_unique<PortOwners>(owners);
        PortScannerSetup setup;
        // When set, listeners that lsof did not show are added from the kernel's socket table.
        setup.addUnlistedListeners = addUnlisted;
        setup.owners = m_owners.get();
        m_scanner = std::make_unique<PortScanner>(setup);
        m_stopper = std::make_unique<PortStopper>(*m_scanner->portsModel(), *m_owners);
    }

    // The spy is attached before startScan so the signal cannot be missed. The 30 s limit allows
    // for real lsof.
    void scan()
    {
        QSignalSpy finished(m_scanner.get(), &PortScanner::scanFinished);
        m_scanner->startScan();
        QVERIFY(finished.wait(30000));
    }

    // Linear search by pid and port. Pid 0 finds rows whose pid stayed hidden.
    std::optional<PortInfo> listed(qint64 pid, qint64 port) const
    {
        for (const PortInfo &row : m_scanner->ports()) {
            if (row.pid == pid && row.port == port)
                return row;
        }
        return std::nullopt;
    }

    // Scans and waits until the row's owner is of that kind.
    std::optional<PortInfo> scanFor(qint64 pid, qint64 port, PortOwner::Kind kind)
    {
        // Owners are resolved asynchronously after the scan. The loop polls every 50 ms, up to
        // 15000 ms (300 checks), and returns the row only if its owner reached the kind.
        scan();
        const std::optional<PortInfo> row = listed(pid, port);
        if (!row)
            return std::nullopt;
        for (int waited = 0; (*m_owners).ownerOf(*row).kind != kind && waited < 15000; waited += 50)
            QTest::qWait(50);
        return (*m_owners).ownerOf(*row).kind == kind ? row : std::nullopt;
    }

    void writeProc(qint64 pid, const QString &comm, const QString &cgroup)
    {
        // A failed QVERIFY here returns only from this helper. Later checks in the caller then
        // fail in its place.
        QVERIFY(writeFakeProcess(m_proc->path(), pid, comm, cgroup));
    }

    // demo.service holds pid on that bus's manager, as the cgroup file in the test's /proc says.
    void putInDemoService(qint64 pid, Bus bus, const QString &unit = QStringLiteral("demo.service"))
    {
        const uid_t uid = ::getuid();
        writeProc(pid, QStringLiteral("demo"),
                  bus == Bus::User ? QStringLiteral("0::/user.slice/user-%1.slice/user@%1.service/app.slice/%2\n")
                                         .arg(uid)
                                         .arg(unit)
                                   : QStringLiteral("0::/system.slice/%1\n").arg(unit));
        // The manager needs both facts: that the unit exists and that this pid belongs to it.
        manager(bus).addUnit(unit);
        manager(bus).addPid(pid, unit);
    }

    // The engine lists one container publishing `port` on loopback, where the test's proxy listens.
    void publishContainer(quint16 port)
    {
        // One running container named /demo-web, publishing the given port on 127.0.0.1. The card
        // later shows the name as demo-web.
        m_engine->listingBody = QStringLiteral(R"([{"Id":"%1","Names":["/demo-web"],"Image":"nginx:latest",
            "Ports":[{"IP":"127.0.0.1","PrivatePort":80,"PublicPort":%2,"Type":"tcp"}],"State":"running"}])")
                                    .arg(containerId)
                                    .arg(port)
                                    .toUtf8();
    }

    // Only POST requests, which are the stop calls. GET requests such as the listing are left out.
    QList<QByteArray> stopRequests() const
    {
        QList<QByteArray> paths;
        for (const FakeContainerEngine::Request &request : m_engine->requests) {
            if (request.method == "POST")
                paths.append(request.path);
        }
        return paths;
    }

    // Confirms on the card and waits for the stop to end; `whenStopCalled` runs once the manager is asked.
    void confirm(KillConfirmationBackend &card, const std::function<void()> &whenStopCalled = {})
    {
        // The spy exists before confirm, so a killFinished emitted during it is counted.
        QSignalSpy finished(m_stopper.get(), &PortStopper::killFinished);
        card.confirm();
        if (whenStopCalled) {
            // The test waits for either manager's stop call and then runs whenStopCalled. That is
            // where a test ends the process, as a finished stop job would.
            QTRY_VERIFY_WITH_TIMEOUT(!m_systemManager->stopCalls.isEmpty() || !m_userManager->stopCalls.isEmpty(),
                                     15000);
            whenStopCalled();
        }
        // Counts a signal that already came, and otherwise waits for it.
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        QTRY_VERIFY(!card.isBusy());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both buses must be up, or every later stop through a manager would fail with unrelated
        // errors.
        QVERIFY2(!m_systemBus.address().isEmpty() && !m_userBus.address().isEmpty(), "dbus-daemon did not start");
    }

    void init()
    {
        // New for each test function and data row, so earlier fake processes, requests and stop
        // calls never carry over.
        m_proc = std::make_unique<QTemporaryDir>();
        QVERIFY(m_proc->isValid());
        m_engine = std::make_unique<FakeContainerEngine>();
        QVERIFY(m_engine->isListening());
        m_systemManager = std::make_unique<FakeSystemdManager>();
        m_userManager = std::make_unique<FakeSystemdManager>();
        // Each manager is published on its own connection to its own bus.
        QVERIFY(m_systemManager->publish(connect(m_systemBus)));
        QVERIFY(m_userManager->publish(connect(m_userBus)));
    }

    void cleanup()
    {
        // The stopper and scanner go before the managers and engine they may still talk to.
        m_stopper.reset();
        m_scanner.reset();
        m_userManager.reset();
        m_systemManager.reset();
        m_engine.reset();
        m_proc.reset();
    }

    // A container's port held by the engine's proxy: the stop goes to the engine, whatever it answers, and
    // the proxy is never signalled. Only a stopped container counts as a kill.
    void containerStops_data()
    {
        // 204 and 304 both count as Stopped. 404 means the container is Gone. 500 is Failed, with
        // the engine's message prefixed by "HTTP 500: ".
        QTest::addColumn<int>("status");
        QTest::addColumn<Result>("result");
        QTest::addColumn<QString>("reason");
        QTest::newRow("204 stopped") << 204 << Result::Stopped << "";
        QTest::newRow("304 already stopped") << 304 << Result::Stopped << "";
        QTest::newRow("404 gone") << 404 << Result::Gone << "";
        QTest::newRow("500 failed") << 500 << Result::Failed << "HTTP 500: cannot stop container: permission denied";
    }
    void containerStops()
    {
        QFETCH(int, status);
        QFETCH(Result, result);
        QFETCH(QString, reason);
        ControlledListener proxy;
        // The name makes the row pass for the engine's proxy. answers later checks that the same
        // name still answers.
        QCOMPARE(proxy.command(QStringLiteral("rename docker-proxy")), QStringLiteral("ok"));
        // Returns 0 if the listener reported no port.
        const quint16 number = newListenerPort(proxy);
        QVERIFY(number != 0);
        publishContainer(number);
        m_engine->stopStatus = status;
        if (status == 500)
            m_engine->stopBody = R"({"message":"cannot stop container: permission denied"})";
        // Real /proc: the proxy is a real process, and the container is found through the engine's
        // listing.
        makeScanner(QStringLiteral("/proc"));
        const std::optional<PortInfo> port = scanFor(proxy.pid(), number, PortOwner::Kind::Container);
        QVERIFY2(port, "the proxy's row was not found to be the container's");
        QCOMPARE((*m_owners).ownerOf(*port).containerId, containerId);

        QSignalSpy stopping(m_stopper.get(), &PortStopper::stopping);
        QSignalSpy stopped(m_stopper.get(), &PortStopper::processStopped);
        QSignalSpy killed(m_stopper.get(), &PortStopper::portKilled);
        // First a direct stopPort; the card is tried further down.
        const StopOutcome outcome = QCoro::waitFor(m_stopper->stopPort(*port));
        QCOMPARE(outcome.result, result);
        QCOMPARE(outcome.reason, reason);
        // A container stop never offers a command to copy.
        QVERIFY(outcome.copyCommand.isEmpty());
        // The engine's default grace, asked for and waited out.
        const QByteArray stopPath = "/containers/" + containerId.toUtf8() + "/stop?t=10";
        // Exactly one POST: a failed or gone answer is not retried.
        QCOMPARE(stopRequests(), QList<QByteArray>{stopPath});
        QCOMPARE(stopping.count(), 1);
        // stopping fires once in every case, but processStopped and portKilled fire only for
        // Stopped.
        QCOMPARE(stopped.count(), result == Result::Stopped ? 1 : 0);
        QCOMPARE(killed.count(), result == Result::Stopped ? 1 : 0);
        if (!killed.isEmpty())
            QCOMPARE(killed.first().first().value<PortInfo>().port, qint64(number));
        QVERIFY2(answers(proxy, QStringLiteral("docker-proxy")), "the proxy was signalled");

        // The same from the card.
        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        card.request(*port);
        QCOMPARE(card.ownerKind(), QStringLiteral("container"));
        QCOMPARE(card.ownerName(), QStringLiteral("demo-web"));
        QCOMPARE(card.ownerImage(), QStringLiteral("nginx:latest"));
        // Empty because the proxy runs as the test's own user.
        QVERIFY(card.belongsTo().isEmpty());
        confirm(card);
        // A failure inside confirm returns only from confirm, so this check stops the test as
        // well.
        if (QTest::currentTestFailed())
            return;
        // The card sends the same stop again, making two in all.
        QCOMPARE(stopRequests(), (QList<QByteArray>{stopPath, stopPath}));
        // Gone counts as success on the card; only Failed does not.
        QCOMPARE(card.succeeded(), result != Result::Failed);
        if (result == Result::Failed) {
            QCOMPARE(card.failure(), QStringLiteral("Could not stop container demo-web"));
            QCOMPARE(card.failureReason(), reason);
            // On failure the card stays open and shows the reason.
            QVERIFY(card.isOpen());
        } else {
            QVERIFY(card.failure().isEmpty());
        }
        QVERIFY2(answers(proxy, QStringLiteral("docker-proxy")), "the proxy was signalled");
    }

    // A unit's process: the stop goes to its manager ("replace", polkit may ask for a system unit), and a
    // refusal leaves the process running, with the manager's words and the systemctl line to run.
    void unitStops_data()
    {
        QTest::addColumn<Bus>("bus");
        QTest::addColumn<QString>("errorName"); // empty: the manager stops it
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("unlessInteractive");
        QTest::addColumn<Result>("result");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("systemctl"); // the line offered for a refused stop
        const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
        const QString demo = QStringLiteral("demo.service");
        const QString system = QStringLiteral("sudo systemctl stop -- demo.service");
        const QString user = QStringLiteral("systemctl --user stop -- demo.service");
        // unlessInteractive makes the manager refuse only non-interactive calls. Since system-bus
        // stops are sent as interactive, the "polkit would ask" row ends in Stopped.
        QTest::newRow("system service") << Bus::System << "" << "" << false << Result::Stopped << demo << system;
        QTest::newRow("the user's service") << Bus::User << "" << "" << false << Result::Stopped << demo << user;
        QTest::newRow("system service, access denied")
            << Bus::System << denied << "Access denied" << false << Result::Refused << demo << system;
        QTest::newRow("system service, interactive authorization required")
            << Bus::System << "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"
            << "Interactive authentication required." << false << Result::Refused << demo << system;
        QTest::newRow("system service, polkit would ask")
            << Bus::System << denied << "Access denied" << true << Result::Stopped << demo << system;
        QTest::newRow("the user's service, access denied")
            << Bus::User << denied << "Access denied" << false << Result::Refused << demo << user;
        QTest::newRow("system service, the manager fails")
            << Bus::System << "org.freedesktop.systemd1.UnitMasked" << "Unit demo.service is masked." << false
            << Result::Failed << demo << system;
        // systemd escapes a dash in an instance name as \x2d: pasted bare, the shell would eat the backslash.
        QTest::newRow("a name the shell would change")
            << Bus::System << denied << "Access denied" << false << Result::Refused
            << QStringLiteral("demo@a\\x2db.service")
            << QStringLiteral("sudo systemctl stop -- 'demo@a\\x2db.service'");
        QTest::newRow("a unit that refuses a manual stop")
            << Bus::System << "org.freedesktop.systemd1.OnlyByDependency"
            << "Operation refused, unit demo.service may be requested by dependency only (it is configured to "
               "refuse manual start/stop)." << false << Result::Refused << demo << system;
    }
    void unitStops()
    {
        QFETCH(Bus, bus);
        QFETCH(QString, errorName);
        QFETCH(QString, message);
        QFETCH(bool, unlessInteractive);
        QFETCH(Result, result);
        QFETCH(QString, unit);
        QFETCH(QString, systemctl);
        ControlledListener listener;
        const quint16 number = newListenerPort(listener);
        QVERIFY(number != 0);
        // The fake proc cgroup file and the manager's pid list both put the listener in the unit.
        putInDemoService(listener.pid(), bus, unit);
        // An empty error name leaves the manager willing to stop the unit.
        if (!errorName.isEmpty())
            manager(bus).refuseStop(unit, errorName, message, unlessInteractive);
        // The fake proc directory, so the cgroup comes from the file written above.
        makeScanner(m_proc->path());
        const std::optional<PortInfo> port = scanFor(listener.pid(), number, PortOwner::Kind::Service);
        QVERIFY2(port, "the row was not found to be demo.service's");
        // The owner must point at the manager on the same bus the unit was placed on.
        QCOMPARE((*m_owners).ownerOf(*port).unit->bus, bus);

        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        QSignalSpy copied(&card, &KillConfirmationBackend::copyRequested);
        card.request(*port);
        QCOMPARE(card.ownerKind(), QStringLiteral("service"));
        QCOMPARE(card.ownerName(), unit);
        // No command is offered before a stop has been refused.
        QVERIFY(card.copyCommand().isEmpty());
        // As systemd would once the stop job runs.
        confirm(card, [&] {
            if (result == Result::Stopped)
                listener.end();
        });
        if (QTest::currentTestFailed())
            return;

        const QList<FakeSystemdManager::StopCall> calls = manager(bus).stopCalls;
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().name, unit);
        QCOMPARE(calls.first().mode, QStringLiteral("replace"));
        // The interactive flag is set only on system-bus calls.
        QCOMPARE(calls.first().interactive, bus == Bus::System);
        // The manager on the other bus is never asked.
        QVERIFY((bus == Bus::User ? m_systemManager : m_userManager)->stopCalls.isEmpty());
        QCOMPARE(card.succeeded(), result == Result::Stopped);
        if (result == Result::Stopped) {
            QVERIFY(card.failure().isEmpty());
            return;
        }
        QCOMPARE(card.failure(), QStringLiteral("Could not stop %1").arg(unit));
        QCOMPARE(card.failureReason(), message);
        QCOMPARE(card.copyCommand(), systemctl);
        // copyStopCommand emits copyRequested with the systemctl line as its only argument.
        card.copyStopCommand();
        QCOMPARE(copied.count(), 1);
        QCOMPARE(copied.first().first().toString(), systemctl);
        QVERIFY2(answers(listener), "the unit's process was signalled");

        // The same stop without the card must give the same outcome. failed() is true for both
        // Refused and Failed.
        const StopOutcome outcome = QCoro::waitFor(m_stopper->stopPort(*port));
        QCOMPARE(outcome.result, result);
        QVERIFY(outcome.failed());
        // Empty because the refusal came from the manager, not from the process belonging to
        // another user.
        QVERIFY(outcome.owner.isEmpty());
        QCOMPARE(outcome.reason, message);
        QCOMPARE(outcome.copyCommand, systemctl);
        QVERIFY2(answers(listener), "the unit's process was signalled");
    }

    // A process that its supervisor starts again, as Restart=always would: a plain stop leaves the port taken
    // again; stopping its unit (the supervisor ends with the stop job, as systemd would) leaves it free.
    void restartedUnlessItsUnitStops_data()
    {
        QTest::addColumn<bool>("inUnit");
        QTest::newRow("a plain process in a scope") << false;
        QTest::newRow("a service") << true;
    }
    void restartedUnlessItsUnitStops()
    {
        QFETCH(bool, inUnit);
        SupervisedListener supervised;
        const qint64 worker = supervised.childPid();
        // Either the worker is in demo.service, or it sits in a session scope, which is no unit
        // the stopper goes through.
        if (inUnit)
            putInDemoService(worker, Bus::System);
        else
            writeProc(worker, QStringLiteral("worker"),
                      QStringLiteral("0::/user.slice/user-%1.slice/session-1.scope\n").arg(::getuid()));
        makeScanner(m_proc->path());
        const std::optional<PortInfo> port = scanFor(worker, supervised.port(),
                                                     inUnit ? PortOwner::Kind::Service : PortOwner::Kind::Process);
        QVERIFY(port);

        QSignalSpy stillInUse(m_stopper.get(), &PortStopper::portStillInUse);
        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        card.request(*port);
        QCOMPARE(card.ownerKind(), inUnit ? QStringLiteral("service") : QStringLiteral("process"));
        // In a unit, the supervisor is stopped once the manager is called; otherwise only the
        // worker gets signalled.
        if (inUnit)
            confirm(card, [&] { supervised.stop(); });
        else
            confirm(card);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(card.succeeded());
        if (!inUnit) {
            QVERIFY(m_systemManager->stopCalls.isEmpty());
            // The supervisor starts the worker again, so the port is reported still in use.
            QVERIFY(stillInUse.count() > 0 || stillInUse.wait(10000));
            QCOMPARE(stillInUse.first().first().value<PortInfo>().port, qint64(supervised.port()));
            // A positive result is taken as proof that a new worker came up.
            QVERIFY(supervised.waitForRestart() > 0);
            return;
        }
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        // Waits past the last free-port check of the default setup plus 200 ms, with count() taken
        // as milliseconds, so a late portStillInUse would be seen.
        QTest::qWait(int(PortStopperSetup{}.freePortChecks.back().count()) + 200);
        QCOMPARE(stillInUse.count(), 0);
        SockDiag diag;
        // An empty list, as opposed to no answer: the query worked and found nothing listening.
        QCOMPARE(diag.listeningOn(supervised.port()), std::optional(std::vector<ListeningSocket>{}));
    }

    // The notification's Kill for a listed pid goes to the container or unit, as the card's stop does.
    void notificationKillGoesToTheOwner_data()
    {
        QTest::addColumn<bool>("container");
        QTest::newRow("a container's proxy") << true;
        QTest::newRow("a service's process") << false;
    }
    void notificationKillGoesToTheOwner()
    {
        QFETCH(bool, container);
        ControlledListener listener;
        const quint16 number = newListenerPort(listener);
        QVERIFY(number != 0);
        if (container) {
            QCOMPARE(listener.command(QStringLiteral("rename docker-proxy")), QStringLiteral("ok"));
            publishContainer(number);
            makeScanner(QStringLiteral("/proc"));
        } else {
            putInDemoService(listener.pid(), Bus::System);
            makeScanner(m_proc->path());
        }
        const std::optional<PortInfo> port = scanFor(
            listener.pid(), number, container ? PortOwner::Kind::Container : PortOwner::Kind::Service);
        QVERIFY(port);

        QSignalSpy finished(m_stopper.get(), &PortStopper::killFinished);
        QSignalSpy stopped(m_stopper.get(), &PortStopper::processStopped);
        // The same call a notification's Kill makes: pid and start time, not the row.
        m_stopper->killProcess(port->pid, port->startTime);
        if (container) {
            // A container stop ends without the test's help.
            QVERIFY(finished.wait(30000));
            QCOMPARE(stopRequests(), QList<QByteArray>{"/containers/" + containerId.toUtf8() + "/stop?t=10"});
            QVERIFY2(answers(listener, QStringLiteral("docker-proxy")), "the proxy was signalled");
        } else {
            // The unit's process keeps answering until the test ends it, as the stop job would.
            QTRY_COMPARE_WITH_TIMEOUT(m_systemManager->stopCalls.size(), 1, 15000);
            QVERIFY2(answers(listener), "the unit's process was signalled");
            listener.end();
            QVERIFY(finished.count() == 1 || finished.wait(30000));
        }
        // processStopped fires once on either path.
        QCOMPARE(stopped.count(), 1);
    }

    // Two other users' listeners whose pids /proc hides, on two ports, one of them in a service: a notification's
    // Kill opens the card for its own port and never stops in one click; Confirm stops that port's unit alone, and
    // the other is refused with its command. Nothing is looked for by pid 0.
    void hiddenListenersOfTwoUsers()
    {
        if (::geteuid() != 0)
            QSKIP("starting processes as other users needs root");
        if (!helperRunsAs(listenerUid) || !helperRunsAs(secondListenerUid))
            QSKIP("the helper program is out of other users' reach");
        // One cgroup passes for a service and one for a session scope. The first listener goes
        // into the service, the second into the scope.
        const TestCgroup service(QStringLiteral("system.slice/sshd.service"));
        const TestCgroup session(QStringLiteral("user.slice/session-7.scope"));
        if (!service.isValid() || !session.isValid())
            QSKIP("no cgroup v2 hierarchy to place the listeners in");
        ControlledListener first(asUser(listenerUid));
        ControlledListener second(asUser(secondListenerUid));
        QVERIFY(service.add(first.pid()));
        QVERIFY(session.add(second.pid()));
        const quint16 firstPort = newListenerPort(first);
        const quint16 secondPort = newListenerPort(second);
        QVERIFY(firstPort != 0 && secondPort != 0);
        // The manager knows sshd.service by its cgroup path, since the pid is hidden and cannot be
        // looked up.
        m_systemManager->addUnit(QStringLiteral("sshd.service"));
        m_systemManager->setControlGroup(QStringLiteral("sshd.service"), service.path());

        // Real /proc, owners on, and rows added for listeners that lsof misses.
        makeScanner(QStringLiteral("/proc"), true, true);
        {
            // The scan runs as the third user, so lsof cannot see either listener's pid.
            const ActingAs acting(scanningUid);
            QVERIFY(acting.acting());
            scan();
        }
        // Both rows are looked up by pid 0, as the socket table gives no pid.
        const std::optional<PortInfo> firstRow = listed(0, firstPort);
        const std::optional<PortInfo> secondRow = listed(0, secondPort);
        QVERIFY2(firstRow && secondRow, "the hidden listeners were not listed without their pids");
        QTRY_COMPARE_WITH_TIMEOUT((*m_owners).ownerOf(*firstRow).name, QStringLiteral("sshd.service"), 15000);
        // Waits until owners are idle, so the second row's kind is final before it is read.
        QTRY_VERIFY(!(*m_owners).isBusy());
        QCOMPARE((*m_owners).ownerOf(*secondRow).kind, PortOwner::Kind::Process);

        RecordingNotifications center;
        // No highlight callback is needed. setConfirmStop records each row instead of stopping it.
        NotificationResponder responder(center, *m_scanner->portsModel(), *m_stopper, {});
        QList<PortInfo> confirmations;
        responder.setConfirmStop([&](const PortInfo &port) { confirmations.append(port); });
        // A Kill as a notification for a hidden listener carries it: pid 0, an empty command, and
        // the row's socket inode.
        const auto kill = [&](const PortInfo &row, quint64 socket) {
            responder.respond(QStringLiteral("KILL_ACTION"),
                              {{QStringLiteral("pid"), qint64(0)}, {QStringLiteral("port"), row.port},
                               {QStringLiteral("socket"), socket}, {QStringLiteral("command"), QString()}});
        };
        QSignalSpy killed(m_stopper.get(), &PortStopper::portKilled);

        kill(*firstRow, firstRow->socketInode);
        QTRY_COMPARE(confirmations.size(), 1);
        QCOMPARE(confirmations.first().port, firstRow->port);
        QCOMPARE(confirmations.first().socketInode, firstRow->socketInode);
        // Nothing has been stopped before confirmation.
        QVERIFY(m_systemManager->stopCalls.isEmpty());
        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        card.request(confirmations.first());
        QVERIFY(card.belongsTo().isEmpty());
        QCOMPARE(card.ownerKind(), QStringLiteral("service"));
        confirm(card, [&] { first.end(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(card.succeeded());
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        QCOMPARE(m_systemManager->stopCalls.first().name, QStringLiteral("sshd.service"));
        QCOMPARE(killed.count(), 1);
        QCOMPARE(killed.first().first().value<PortInfo>().port, firstRow->port);
        // The first stop must not reach the second user's listener.
        QVERIFY2(answers(second), "the other user's listener was signalled");

        kill(*secondRow, secondRow->socketInode);
        QTRY_COMPARE(confirmations.size(), 2);
        card.request(confirmations.last());
        // The second listener has no unit, so the card names its owner.
        QCOMPARE(card.belongsTo(), userName(secondListenerUid));
        card.confirm();
        // A refusal is known at once, so the card never turns busy.
        QVERIFY(!card.isBusy());

        // A Kill whose socket no row has (another listener took the port since) stops nothing, and pid 0 is no
        // process to stop.
        kill(*secondRow, secondRow->socketInode + 1);
        QSignalSpy finished(m_stopper.get(), &PortStopper::killFinished);
        // Pid 0 with no start time still finishes, without stopping anything.
        m_stopper->killProcess(0, std::nullopt);
        QVERIFY(finished.count() == 1 || finished.wait(10000));
        // Extra time for any late confirmation or stop call to show up.
        QTest::qWait(200);
        QCOMPARE(confirmations.size(), 2);
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        QCOMPARE(killed.count(), 1);
        QVERIFY2(answers(second), "the other user's listener was signalled");
    }

    // Stop All on forked workers of a unit stops the unit: signalled, its Restart= would bring them back.
    void stopAllStopsTheUnit()
    {
        // The server forks two workers that share its listening socket. Each fork command replies
        // with the child's pid.
        ControlledListener server;
        const quint16 number = newListenerPort(server);
        QVERIFY(number != 0);
        QList<qint64> workers{server.pid()};
        for (int i = 0; i < 2; ++i)
            workers.append(server.command(QStringLiteral("fork")).toLongLong());
        for (const qint64 worker : std::as_const(workers)) {
            QVERIFY(worker > 0);
            // All three processes go into the same unit.
            putInDemoService(worker, Bus::System);
        }
        makeScanner(m_proc->path());
        const std::optional<PortInfo> port = scanFor(server.pid(), number, PortOwner::Kind::Service);
        QVERIFY(port);
        // Every process holding the socket: the server plus two workers, three in all.
        const QList<PortInfo> holders = m_scanner->portsModel()->socketHolders(*port);
        QCOMPARE(holders.size(), workers.size());

        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        card.requestAll(*port, holders);
        QCOMPARE(card.ownerKind(), QStringLiteral("service"));
        QSignalSpy stopping(m_stopper.get(), &PortStopper::stopping);
        // As systemd would once the stop job runs.
        confirm(card, [&] {
            // Each worker is told to exit, then the server ends, as a finished stop job would do.
            for (const qint64 worker : workers.sliced(1))
                server.command(QStringLiteral("to %1 exit").arg(worker));
            server.end();
        });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(card.succeeded());
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        QCOMPARE(m_systemManager->stopCalls.first().name, QStringLiteral("demo.service"));
        // The unit's stop alone: no worker was signalled on its own.
        QCOMPARE(stopping.count(), 1);
    }

    // Another user's listener with nothing to stop in its place is refused at once: the card names its owner and
    // offers the command, and nothing is signalled. With a unit behind it, the unit is stopped.
    void anotherUsersListener_data()
    {
        QTest::addColumn<bool>("pidShown");
        QTest::addColumn<bool>("inUnit");
        QTest::newRow("pid shown") << true << false;
        QTest::newRow("pid hidden") << false << false;
        QTest::newRow("pid hidden, a service's") << false << true;
    }
    void anotherUsersListener()
    {
        QFETCH(bool, pidShown);
        QFETCH(bool, inUnit);
        // A process of ours stands in: it could be signalled, so one that was would show.
        ControlledListener listener;
        const quint16 number = newListenerPort(listener);
        QVERIFY(number != 0);
        // A socket-table row owned by nobody, built by hand, with pid 0 when the pid is hidden.
        PortInfo row;
        row.pid = pidShown ? listener.pid() : 0;
        row.port = number;
        row.command = pidShown ? QStringLiteral("kestrum-t") : QString();
        row.user = QStringLiteral("nobody");
        row.fromSocketTable = true;
        makeScanner(m_proc->path());
        if (inUnit) {
            m_systemManager->addUnit(QStringLiteral("demo.service"));
            // The spy is attached before update, so an ownersChanged emitted during it is counted.
            QSignalSpy changed(m_owners.get(), &PortOwners::ownersChanged);
            (*m_owners).update({row}, {{row.identity(), QStringLiteral("/system.slice/demo.service")}});
            QVERIFY(changed.count() > 0 || changed.wait(15000));
            QCOMPARE((*m_owners).ownerOf(row).kind, PortOwner::Kind::Service);
        }

        QSignalSpy stopping(m_stopper.get(), &PortStopper::stopping);
        KillConfirmationBackend card(*m_stopper, *m_scanner->portsModel());
        QSignalSpy copied(&card, &KillConfirmationBackend::copyRequested);
        card.request(row);
        if (inUnit) {
            // With a unit behind the row, there is nothing to refuse.
            QVERIFY(!PortStopper::foreignRefusal(row, (*m_owners).ownerOf(row)));
            QVERIFY(card.belongsTo().isEmpty());
            QCOMPARE(card.ownerKind(), QStringLiteral("service"));
            const StopOutcome outcome = QCoro::waitFor(m_stopper->stopPort(row));
            QCOMPARE(outcome.result, Result::Stopped);
            QCOMPARE(m_systemManager->stopCalls.size(), 1);
            QCOMPARE(m_systemManager->stopCalls.first().name, QStringLiteral("demo.service"));
            QVERIFY2(answers(listener), "the process was signalled");
            return;
        }
        // With a pid the line kills it directly. Without one, the lsof substitution finds the pid
        // listening on the port when the line is run.
        const QString command = pidShown
                                    ? QStringLiteral("sudo kill %1").arg(listener.pid())
                                    : QStringLiteral("sudo kill $(sudo lsof -t -iTCP:%1 -sTCP:LISTEN)").arg(number);
        const std::optional<StopOutcome> refusal = PortStopper::foreignRefusal(row, (*m_owners).ownerOf(row));
        QVERIFY(refusal);
        QCOMPARE(refusal->result, Result::Refused);
        QCOMPARE(refusal->owner, QStringLiteral("nobody"));
        QCOMPARE(refusal->copyCommand, command);
        QCOMPARE(card.belongsTo(), QStringLiteral("nobody"));
        QCOMPARE(card.copyCommand(), command);
        QCOMPARE(card.ownerKind(), QStringLiteral("process"));
        // A refused stop is settled at once, so the card is not busy.
        card.confirm();
        QVERIFY(!card.isBusy());
        card.copyStopCommand();
        QCOMPARE(copied.count(), 1);
        QCOMPARE(copied.first().first().toString(), command);

        const StopOutcome outcome = QCoro::waitFor(m_stopper->stopPort(row));
        QCOMPARE(outcome.result, Result::Refused);
        QCOMPARE(outcome.owner, QStringLiteral("nobody"));
        QCOMPARE(outcome.copyCommand, command);
        // What the card says should a stop of it ever fail.
        if (pidShown) {
            card.showFailure(outcome);
            QCOMPARE(card.failure(), QStringLiteral("Could not stop kestrum-t (PID %1)").arg(listener.pid()));
            QCOMPARE(card.failureReason(), QStringLiteral("It belongs to nobody"));
        }
        // Nothing entered a stop, so nothing could have been signalled.
        QCOMPARE(stopping.count(), 0);
        QVERIFY2(answers(listener), "the process was signalled");
    }

    // A listener of "nobody" that lsof, run by a third user, does not show: the scan adds a row for it from the
    // kernel's socket table, named by its owner, with its pid where /proc shows it. Scanned as root, it is a row
    // of the listing that still says whose it is, and root may stop it.
    void anotherUsersListenerIsListed_data()
    {
        QTest::addColumn<bool>("asThirdUser");
        QTest::newRow("scanned by a third user") << true;
        QTest::newRow("scanned by root") << false;
    }
    void anotherUsersListenerIsListed()
    {
        QFETCH(bool, asThirdUser);
        if (::geteuid() != 0)
            QSKIP("starting processes as other users needs root");
        if (!helperRunsAs(listenerUid))
            QSKIP("the helper program is out of other users' reach");
        ControlledListener foreign(asUser(listenerUid));
        QCOMPARE(foreign.command(QStringLiteral("rename foreign-daemon")), QStringLiteral("ok"));
        const quint16 number = newListenerPort(foreign);
        QVERIFY(number != 0);

        // Owners are switched off, so every row's owner stays a plain process.
        PortOwners owners{PortOwnersSetup{.enabled = false}};
        PortScannerSetup setup;
        setup.addUnlistedListeners = true;
        setup.owners = &owners;
        PortScanner scanner(setup);
        {
            // For root this is seteuid(0), which succeeds, so acting() holds in both rows.
            const ActingAs acting(asThirdUser ? scanningUid : 0);
            QVERIFY(acting.acting());
            QSignalSpy finished(&scanner, &PortScanner::scanFinished);
            scanner.startScan();
            QVERIFY(finished.wait(30000));
        }
        QList<PortInfo> rows;
        for (const PortInfo &row : scanner.ports()) {
            if (row.port == number)
                rows.append(row);
        }
        // Exactly one row for the port: lsof and the socket table do not both list it.
        QCOMPARE(rows.size(), 1);
        const PortInfo row = rows.first();
        if (!asThirdUser) {
            QCOMPARE(row.pid, foreign.pid());
            QCOMPARE(row.user, QStringLiteral("nobody"));
            // As root, lsof sees the listener, so the row does not come from the socket table, and
            // no refusal applies.
            QVERIFY(!row.fromSocketTable);
            PortStopper stopper(*scanner.portsModel(), owners);
            QVERIFY(!PortStopper::foreignRefusal(row, owners.ownerOf(row)));
            return;
        }
        // The user comes from the socket's uid, resolved to a name.
        QCOMPARE(row.user, userName(listenerUid));
        QCOMPARE(row.user, QStringLiteral("nobody"));
        // The third user cannot read nobody's descriptors: the pid stays hidden unless /proc lets it through.
        QVERIFY2(row.pid == 0 || row.pid == foreign.pid(), qPrintable(QString::number(row.pid)));
        // A command name is shown only when the pid is known.
        QCOMPARE(row.command, row.pid == 0 ? QString() : QStringLiteral("foreign-daemon"));
        PortStopper stopper(*scanner.portsModel(), owners);
        const std::optional<StopOutcome> refusal = PortStopper::foreignRefusal(row, owners.ownerOf(row));
        QVERIFY(refusal);
        QCOMPARE(refusal->owner, QStringLiteral("nobody"));
        QCOMPARE(refusal->copyCommand,
                 row.pid == 0 ? QStringLiteral("sudo kill $(sudo lsof -t -iTCP:%1 -sTCP:LISTEN)").arg(number)
                              : QStringLiteral("sudo kill %1").arg(row.pid));
        QVERIFY(answers(foreign, QStringLiteral("foreign-daemon")));
    }
};

// Runs the tests under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestOwnerStops)
#include "tst_ownerstops.moc"
