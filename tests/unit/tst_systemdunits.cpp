// Which systemd unit holds a process and stopping it, against managers of the test's own on private buses.
#include "platform/SystemdUnits.h"

#include "FakeSystemdManager.h"
#include "ListenerProcess.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using Bus = SystemdUnit::Bus;
using Kind = SystemdUnit::Kind;
using Outcome = UnitStopResult::Outcome;
using Listen = FakeSystemdManager::Listen;

// QTest::addColumn and QFETCH need every column's type known to Qt's meta-type system; these
// declarations cover the enums, the optional bus and the list of listens that the data functions
// below use as columns.
Q_DECLARE_METATYPE(SystemdUnit::Bus)
Q_DECLARE_METATYPE(SystemdUnit::Kind)
Q_DECLARE_METATYPE(UnitStopResult::Outcome)
Q_DECLARE_METATYPE(std::optional<SystemdUnit::Bus>)
Q_DECLARE_METATYPE(QList<FakeSystemdManager::Listen>)

namespace {

// A made-up pid: no such process has to exist, because tests that use it hand SystemdUnits the
// temporary directory as its /proc and tell the fake managers about the pid themselves; samplePid
// + 1 serves as a second made-up pid.
constexpr qint64 samplePid = 4242;

QString userCgroup(uid_t uid, const QString &rest)
{
    return QStringLiteral("0::/user.slice/user-%1.slice/user@%1.service/%2\n").arg(uid).arg(rest);
}

} // namespace

// Two private dbus-daemons play the user and system buses, fake managers are published on them
// afresh for each test, and a temporary directory holds cgroup files laid out as /proc for made-up
// pids.
class TestSystemdUnits : public QObject
{
    Q_OBJECT

    PrivateSessionBus m_userBus;
    // A second private bus daemon that stands in for the system bus, so no test reaches the real
    // manager.
    PrivateSessionBus m_systemBus;
    QTemporaryDir m_proc; // cgroup files of made-up pids
    // Recreated in init() and destroyed in cleanup(); some tests reset one mid-test so that no
    // manager answers on that bus any more.
    std::unique_ptr<FakeSystemdManager> m_userManager;
    std::unique_ptr<FakeSystemdManager> m_systemManager;
    // Only grows, so that each connection name is used once per test run.
    int m_connections = 0;

    // A connection of its own, so one test's calls and objects never meet another's.
    QDBusConnection connect(const PrivateSessionBus &bus)
    {
        // The first call names its connection "c1", the next "c2", and so on;
        // QDBusConnection::connectToBus hands back an existing connection when the name is already
        // taken, so a new name is what makes the connection new.
        return QDBusConnection::connectToBus(bus.address(), QStringLiteral("c%1").arg(++m_connections));
    }
    // With the default, SystemdUnits reads the real /proc, which is what tests on live children
    // need; tests with made-up pids pass m_proc.path() instead. Each call opens two new bus
    // connections.
    std::unique_ptr<SystemdUnits> makeUnits(const QString &procRoot = QStringLiteral("/proc"))
    {
        return std::make_unique<SystemdUnits>(connect(m_userBus), connect(m_systemBus), procRoot);
    }
    // Dereferences the unique_ptr, so it must not be called for a bus whose manager the test has
    // already reset.
    FakeSystemdManager &manager(Bus bus) { return bus == Bus::User ? *m_userManager : *m_systemManager; }
    // Writes the text as <m_proc>/<pid>/cgroup, the path /proc uses, and creates the pid's folder
    // on the first write.
    void writeCgroup(qint64 pid, const QString &text)
    {
        QVERIFY(QDir(m_proc.path()).mkpath(QString::number(pid)));
        QFile file(m_proc.filePath(QStringLiteral("%1/cgroup").arg(pid)));
        // m_proc lives as long as the fixture, so samplePid's file from an earlier test is still
        // there; truncating makes sure only the new text remains.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // A made-up pid in a system service (or under our user's manager), known to that manager.
    SystemdUnit unitAt(Bus bus, const QString &name, const QStringList &triggeredBy = {})
    {
        // For example, unitAt(Bus::System, "nginx.service") writes
        // "0::/system.slice/nginx.service\n", and unitAt(Bus::User, "a.service") places the pid
        // under this user's manager in app.slice.
        writeCgroup(samplePid, bus == Bus::User ? userCgroup(getuid(), QStringLiteral("app.slice/") + name)
                                                : QStringLiteral("0::/system.slice/") + name + u'\n');
        // The unit starts as "active", and each trigger is registered as a unit of its own on the
        // same manager.
        manager(bus).addUnit(name, QStringLiteral("active"), triggeredBy);
        for (const QString &trigger : triggeredBy)
            manager(bus).addUnit(trigger);
        manager(bus).addPid(samplePid, name);
        // A SystemdUnits of its own, used only for the lookup; callers make another one to act on
        // the unit, so the returned value has to carry everything that acting on it needs.
        auto units = makeUnits(m_proc.path());
        const std::optional<SystemdUnit> unit = QCoro::waitFor(units->unitOfPid(samplePid));
        // QVERIFY returns nothing, which a function returning SystemdUnit cannot do, so a failed
        // lookup ends the whole run here.
        if (!unit)
            qFatal("the made-up unit was not found");
        return *unit;
    }

private Q_SLOTS:
    // An empty address means a daemon failed to start; every test below needs both buses and the
    // temporary /proc.
    void initTestCase()
    {
        QVERIFY2(!m_userBus.address().isEmpty() && !m_systemBus.address().isEmpty(), "dbus-daemon did not start");
        QVERIFY(m_proc.isValid());
        // For the default buses; nothing in this process has connected to one yet.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_userBus.address().toUtf8());
        // Points Qt's default system bus at the second private daemon; only defaultBuses builds a
        // SystemdUnits without connections of its own.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus.address().toUtf8());
    }

    void init()
    {
        // Fresh managers each time: the name moves to the new connection, the old one's objects go with it.
        m_userManager = std::make_unique<FakeSystemdManager>();
        m_systemManager = std::make_unique<FakeSystemdManager>();
        // Each manager publishes on a connection of its own, separate from the ones the code under
        // test later opens.
        QVERIFY(m_userManager->publish(connect(m_userBus)));
        QVERIFY(m_systemManager->publish(connect(m_systemBus)));
    }

    // Dropping the managers here keeps their recorded calls, units and refusals from leaking into
    // the next test.
    void cleanup()
    {
        m_userManager.reset();
        m_systemManager.reset();
    }

    // Rows pair the text of a cgroup file and the caller's uid with the bus whose manager should
    // be asked, or none when neither should be.
    void busOfCgroup_data()
    {
        QTest::addColumn<QString>("cgroup");
        QTest::addColumn<uint>("ownUid");
        QTest::addColumn<std::optional<Bus>>("bus");
        // The column holds an optional, so "neither bus" can be told apart from a wrong bus.
        const auto user = std::optional<Bus>(Bus::User);
        const auto system = std::optional<Bus>(Bus::System);
        const auto none = std::optional<Bus>();
        QTest::newRow("app under the user's manager")
            << userCgroup(1000, QStringLiteral("app.slice/app-org.gnome.Terminal.slice/vte-spawn-1.scope")) << 1000u
            << user;
        QTest::newRow("service of the user's manager")
            << userCgroup(1000, QStringLiteral("app.slice/syncthing.service")) << 1000u << user;
        QTest::newRow("the user's manager itself") << userCgroup(1000, QStringLiteral("init.scope")) << 1000u << user;
        // Root under its own user manager is a user-bus case like any other uid: only the match
        // between the path's uid and ownUid counts.
        QTest::newRow("root's own manager") << userCgroup(0, QStringLiteral("app.slice/x.service")) << 0u << user;
        // The path names uid 1001 while the caller is 1000, so the expected answer is neither bus,
        // not the system bus.
        QTest::newRow("another user's manager")
            << userCgroup(1001, QStringLiteral("app.slice/syncthing.service")) << 1000u << none;
        QTest::newRow("system service") << QStringLiteral("0::/system.slice/nginx.service\n") << 1000u << system;
        QTest::newRow("init") << QStringLiteral("0::/init.scope\n") << 1000u << system;
        QTest::newRow("login session scope") << QStringLiteral("0::/user.slice/user-1000.slice/session-3.scope\n")
                                             << 1000u << system;
        QTest::newRow("the user's runtime folder service")
            << QStringLiteral("0::/user.slice/user-1000.slice/user-runtime-dir@1000.service\n") << 1000u << system;
        QTest::newRow("a lookalike name")
            << QStringLiteral("0::/system.slice/system-notuser.slice/notuser@1000.service\n") << 1000u << system;
        QTest::newRow("template without a number")
            << QStringLiteral("0::/system.slice/system-user.slice/user@x.service\n") << 1000u << system;
        // The name=systemd line places the process in a system service, yet the unified "0::" line
        // under user@1000 wins, giving the user bus.
        QTest::newRow("hybrid: the unified line counts")
            << QStringLiteral("12:cpu:/\n1:name=systemd:/system.slice/a.service\n")
                   + userCgroup(1000, QStringLiteral("app.slice/b.service"))
            << 1000u << user;
        // Without a "0::" line, the name=systemd line is read instead and gives the user bus.
        QTest::newRow("legacy hierarchy only")
            << QStringLiteral("3:cpu:/\n"
                              "1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/x.service\n")
            << 1000u << user;
        // Neither a "0::" line nor a name=systemd line, and likewise an empty file, gives no bus
        // at all.
        QTest::newRow("no systemd hierarchy") << QStringLiteral("3:cpu:/\n2:memory:/\n") << 1000u << none;
        QTest::newRow("empty") << QString() << 1000u << none;
    }
    void busOfCgroup()
    {
        QFETCH(QString, cgroup);
        QFETCH(uint, ownUid);
        QFETCH(std::optional<Bus>, bus);
        // A static call that works on text alone, with no bus or file access.
        QCOMPARE(SystemdUnits::busOfCgroup(cgroup, ownUid), bus);
    }

    void kindOfName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("service") << QStringLiteral("nginx.service") << Kind::Service;
        QTest::newRow("template instance") << QStringLiteral("getty@tty1.service") << Kind::Service;
        QTest::newRow("socket") << QStringLiteral("cups.socket") << Kind::Socket;
        QTest::newRow("scope") << QStringLiteral("session-3.scope") << Kind::Scope;
        QTest::newRow("mount") << QStringLiteral("home.mount") << Kind::Other;
        QTest::newRow("service in the middle") << QStringLiteral("a.service.d") << Kind::Other;
    }
    void kindOfName()
    {
        QFETCH(QString, name);
        QFETCH(Kind, kind);
        QCOMPARE(SystemdUnit::kindOfName(name), kind);
    }

    // A real child: the manager its cgroup names is asked, and only that one.
    void unitOfRealChild()
    {
        ListenerProcess child;
        QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(child.pid()));
        QVERIFY(cgroup.open(QIODevice::ReadOnly));
        // Whether the child runs under this user's manager depends on how the test was started, so
        // the expected bus is read from the child's real cgroup file rather than fixed.
        const bool underOurManager =
            QString::fromUtf8(cgroup.readAll()).contains(QStringLiteral("/user@%1.service/").arg(getuid()));
        const Bus expected = underOurManager ? Bus::User : Bus::System;
        // Both managers know the child under different names, so the name in the answer shows
        // which manager was asked.
        m_userManager->addUnit(QStringLiteral("listener-user.service"));
        m_userManager->addPid(child.pid(), QStringLiteral("listener-user.service"));
        m_systemManager->addUnit(QStringLiteral("listener-system.service"));
        m_systemManager->addPid(child.pid(), QStringLiteral("listener-system.service"));

        // No procRoot given, so the real /proc is read for this live child.
        auto units = makeUnits();
        const std::optional<SystemdUnit> unit = QCoro::waitFor(units->unitOfPid(child.pid()));
        QVERIFY(unit);
        const QString name = expected == Bus::User ? "listener-user.service" : "listener-system.service";
        QCOMPARE(unit->name, name);
        QCOMPARE(unit->objectPath, FakeSystemdManager::objectPath(name));
        QCOMPARE(unit->bus, expected);
        QCOMPARE(unit->kind, Kind::Service);
        QCOMPARE(unit->activeState, "active");
        QVERIFY(unit->triggeringSockets.isEmpty());
        // Exactly one GetUnitByPID-style question reached the expected manager, with the child's
        // pid, and none reached the other.
        QCOMPARE(manager(expected).askedPids, QList<qint64>{child.pid()});
        QVERIFY(manager(expected == Bus::User ? Bus::System : Bus::User).askedPids.isEmpty());
    }

    // What the manager says about the unit, and which manager is asked, for made-up pids.
    void unitOfPid_data()
    {
        QTest::addColumn<QString>("cgroup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("triggeredBy");
        QTest::addColumn<Bus>("bus");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("sockets");
        const QString nginx = QStringLiteral("0::/system.slice/nginx.service\n");
        QTest::newRow("system service") << nginx << "nginx.service" << "active" << QStringList() << Bus::System
                                        << Kind::Service << QStringList();
        QTest::newRow("reloading service") << nginx << "nginx.service" << "reloading" << QStringList()
                                           << Bus::System << Kind::Service << QStringList();
        QTest::newRow("socket-activated service")
            << QStringLiteral("0::/system.slice/cups.service\n") << "cups.service" << "active"
            << QStringList{"cups.socket", "cups.path", "cups-http.socket"} << Bus::System << Kind::Service
            << QStringList{"cups.socket", "cups-http.socket"};
        QTest::newRow("started by a timer only")
            << QStringLiteral("0::/system.slice/backup.service\n") << "backup.service" << "activating"
            << QStringList{"backup.timer"} << Bus::System << Kind::Service << QStringList();
        QTest::newRow("template instance") << QStringLiteral("0::/system.slice/system-getty.slice/getty@tty1.service\n")
                                           << "getty@tty1.service" << "active" << QStringList() << Bus::System
                                           << Kind::Service << QStringList();
        // A login session scope under user-1000.slice belongs to the system manager and comes out
        // as a Scope.
        QTest::newRow("login session") << QStringLiteral("0::/user.slice/user-1000.slice/session-3.scope\n")
                                       << "session-3.scope" << "active" << QStringList() << Bus::System
                                       << Kind::Scope << QStringList();
        QTest::newRow("mount helper") << QStringLiteral("0::/system.slice/home.mount\n") << "home.mount" << "active"
                                      << QStringList() << Bus::System << Kind::Other << QStringList();
        QTest::newRow("user service") << userCgroup(getuid(), QStringLiteral("app.slice/syncthing.service"))
                                      << "syncthing.service" << "active" << QStringList{"syncthing.socket"}
                                      << Bus::User << Kind::Service << QStringList{"syncthing.socket"};
        QTest::newRow("user app scope")
            << userCgroup(getuid(), QStringLiteral("app.slice/app-gnome-code-1234.scope"))
            << "app-gnome-code-1234.scope" << "active" << QStringList() << Bus::User << Kind::Scope << QStringList();
    }
    void unitOfPid()
    {
        QFETCH(QString, cgroup);
        QFETCH(QString, name);
        QFETCH(QString, state);
        QFETCH(QStringList, triggeredBy);
        QFETCH(Bus, bus);
        QFETCH(Kind, kind);
        QFETCH(QStringList, sockets);
        writeCgroup(samplePid, cgroup);
        // Both managers know the pid, under different names: the answer shows which one was asked.
        manager(bus).addUnit(name, state, triggeredBy);
        manager(bus).addPid(samplePid, name);
        // The other manager answers with "wrong.service", so a lookup that went to the wrong bus
        // would fail the name comparison.
        const Bus other = bus == Bus::User ? Bus::System : Bus::User;
        manager(other).addUnit(QStringLiteral("wrong.service"));
        manager(other).addPid(samplePid, QStringLiteral("wrong.service"));

        auto units = makeUnits(m_proc.path());
        const std::optional<SystemdUnit> unit = QCoro::waitFor(units->unitOfPid(samplePid));
        QVERIFY(unit);
        QCOMPARE(unit->name, name);
        QCOMPARE(unit->objectPath, FakeSystemdManager::objectPath(name));
        QCOMPARE(unit->bus, bus);
        QCOMPARE(unit->kind, kind);
        QCOMPARE(unit->activeState, state);
        QCOMPARE(unit->triggeringSockets, sockets);
        // The cgroup file alone picks the manager; the other is never consulted as a fallback.
        QVERIFY(manager(other).askedPids.isEmpty());
    }

    // No unit, and where the answer can be known without a call, no call.
    void noUnit_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("cgroup"); // none written when empty
        QTest::addColumn<bool>("asked");
        QTest::newRow("pid in no unit") << samplePid << "0::/system.slice/a.service\n" << true;
        // No cgroup file exists under m_proc for this pid, so the process counts as gone before
        // any bus is asked.
        QTest::newRow("process gone") << qint64(999999999) << QString() << false;
        // The path names uid getuid() + 1, a manager this process has no bus to, so no call is
        // made.
        QTest::newRow("another user's manager") << samplePid << userCgroup(getuid() + 1, "app.slice/a.service")
                                                << false;
        QTest::newRow("pid zero is the caller") << qint64(0) << QString() << false;
        QTest::newRow("negative pid") << qint64(-1) << QString() << false;
        // 1 + the largest uint is 4294967296, which does not fit the uint argument, so it must be
        // turned away without a call rather than cut down to some other pid.
        QTest::newRow("beyond a D-Bus uint") << qint64(1) + std::numeric_limits<uint>::max() << QString() << false;
    }
    void noUnit()
    {
        QFETCH(qint64, pid);
        QFETCH(QString, cgroup);
        QFETCH(bool, asked);
        if (!cgroup.isEmpty())
            writeCgroup(pid, cgroup);
        // The system manager holds a unit for a different pid, so the one asked about is still
        // unknown to a manager that is not empty.
        m_systemManager->addUnit(QStringLiteral("other.service"));
        m_systemManager->addPid(samplePid + 1, QStringLiteral("other.service"));
        auto units = makeUnits(m_proc.path());
        QVERIFY(!QCoro::waitFor(units->unitOfPid(pid)));
        // Calls to both managers are added up, so a call on either bus counts against rows that
        // expect none.
        QCOMPARE(m_systemManager->askedPids.size() + m_userManager->askedPids.size(), asked ? 1 : 0);
    }

    // Managers that are not there, or answer with a unit object that does not, give no unit; each kind of
    // failure is logged once.
    void failuresAreLoggedOnce()
    {
        // Two pids in system services, so each failure below happens twice and the test can tell a
        // single log line from two.
        writeCgroup(samplePid, QStringLiteral("0::/system.slice/a.service\n"));
        writeCgroup(samplePid + 1, QStringLiteral("0::/system.slice/b.service\n"));
        LogCapture log;
        {
            // No bus at all.
            QTemporaryDir empty;
            // The socket path lies in an empty temporary directory where nothing listens, so
            // neither connection ever reaches a bus.
            SystemdUnits units(QDBusConnection::connectToBus(QStringLiteral("unix:path=") + empty.filePath("bus"),
                                                             QStringLiteral("nobus-user")),
                               QDBusConnection::connectToBus(QStringLiteral("unix:path=") + empty.filePath("bus"),
                                                             QStringLiteral("nobus-system")),
                               m_proc.path());
            QVERIFY(!QCoro::waitFor(units.unitOfPid(samplePid)));
            QVERIFY(!QCoro::waitFor(units.unitOfPid(samplePid + 1)));
            // Two failed lookups of the same kind leave one line between them.
            QCOMPARE(log.linesStartingWith("⚠️ No systemd unit for PID ").size(), 1);
        }
        log.clear();
        auto units = makeUnits(m_proc.path());
        QVERIFY(!QCoro::waitFor(units->unitOfPid(samplePid)));
        QVERIFY(!QCoro::waitFor(units->unitOfPid(samplePid + 1)));
        // Both managers run but know neither pid, so the system manager answers NoUnitForPID; the
        // one line names samplePid, the first pid asked, and quotes the manager's error name and
        // message.
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral("⚠️ No systemd unit for PID %1: the system manager says "
                                            "org.freedesktop.systemd1.NoUnitForPID: PID %1 does not belong to any "
                                            "loaded unit.")
                                 .arg(samplePid)});
        // A unit object that is gone is another kind of failure.
        m_systemManager->addPid(samplePid, QStringLiteral("vanished.service"));
        m_systemManager->addPid(samplePid + 1, QStringLiteral("vanished.service"));
        QVERIFY(!QCoro::waitFor(units->unitOfPid(samplePid)));
        QVERIFY(!QCoro::waitFor(units->unitOfPid(samplePid + 1)));
        // The new kind of failure adds exactly one line for its two lookups.
        QCOMPARE(log.lines().size(), 2);
        QVERIFY(log.lines().at(1).contains(FakeSystemdManager::objectPath(QStringLiteral("vanished.service"))));
        // Without a manager on the bus.
        m_systemManager.reset();
        QVERIFY(!QCoro::waitFor(units->unitOfPid(samplePid)));
        QVERIFY(!QCoro::waitFor(units->unitOfPid(samplePid + 1)));
        QCOMPARE(log.lines().size(), 3);
    }

    // Without buses given, the session bus and DBUS_SYSTEM_BUS_ADDRESS's are used, and /proc is read.
    void defaultBuses()
    {
        ListenerProcess child;
        // Both fakes register the same unit for the child, so the lookup succeeds whichever bus
        // the child's real cgroup points to.
        for (FakeSystemdManager *fake : {m_userManager.get(), m_systemManager.get()}) {
            fake->addUnit(QStringLiteral("listener.service"));
            fake->addPid(child.pid(), QStringLiteral("listener.service"));
        }
        // The default constructor picks up the buses named by the environment variables set in
        // initTestCase and reads the real /proc.
        SystemdUnits units;
        const std::optional<SystemdUnit> unit = QCoro::waitFor(units.unitOfPid(child.pid()));
        QVERIFY(unit);
        QCOMPARE(unit->name, "listener.service");
        const UnitStopResult result = QCoro::waitFor(units.stopUnit(*unit));
        QCOMPARE(result.outcome, Outcome::Stopped);
        // The lookup and the stop both went to the same manager, with one call each.
        QCOMPARE(manager(unit->bus).askedPids, QList<qint64>{child.pid()});
        QCOMPARE(manager(unit->bus).stopCalls.size(), 1);
    }

    // "replace" mode; polkit may ask the user only for a system unit.
    void stopRecordsTheCall_data()
    {
        QTest::addColumn<Bus>("bus");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("interactive");
        QTest::newRow("system service") << Bus::System << "nginx.service" << true;
        QTest::newRow("system socket") << Bus::System << "cups.socket" << true;
        QTest::newRow("user service") << Bus::User << "syncthing.service" << false;
    }
    void stopRecordsTheCall()
    {
        QFETCH(Bus, bus);
        QFETCH(QString, name);
        QFETCH(bool, interactive);
        // unitAt has already asked its manager once; stopping is then done by a second
        // SystemdUnits.
        const SystemdUnit unit = unitAt(bus, name);
        auto units = makeUnits(m_proc.path());
        const UnitStopResult result = QCoro::waitFor(units->stopUnit(unit));
        QCOMPARE(result.outcome, Outcome::Stopped);
        QCOMPARE(result.message, QString());
        QCOMPARE(manager(bus).stopCalls.size(), 1);
        QCOMPARE(manager(bus).stopCalls[0].name, name);
        QCOMPARE(manager(bus).stopCalls[0].mode, "replace");
        QCOMPARE(manager(bus).stopCalls[0].interactive, interactive);
        // The fake marks a stopped unit "inactive", so this shows the stop took effect and was not
        // only recorded.
        QCOMPARE(manager(bus).activeState(name), "inactive");
    }

    // unlessInteractive makes the fake lift its refusal when the call allows interaction. The four
    // authorization errors give Refused, while other errors, and a name differing from polkit's
    // only by a missing dot, give Failed.
    void stopOutcomes_data()
    {
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<bool>("unlessInteractive");
        QTest::addColumn<Outcome>("outcome");
        const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
        QTest::newRow("access denied") << denied << false << Outcome::Refused;
        QTest::newRow("interaction required")
            << "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" << false << Outcome::Refused;
        QTest::newRow("polkit: not authorized")
            << "org.freedesktop.PolicyKit1.Error.NotAuthorized" << false << Outcome::Refused;
        QTest::newRow("polkit: dialog dismissed")
            << "org.freedesktop.PolicyKit1.Error.Cancelled" << false << Outcome::Refused;
        QTest::newRow("no such unit") << "org.freedesktop.systemd1.NoSuchUnit" << false << Outcome::Failed;
        QTest::newRow("manager failed") << "org.freedesktop.DBus.Error.Failed" << false << Outcome::Failed;
        QTest::newRow("refusal named like polkit's")
            << "org.freedesktop.PolicyKit1.ErrorNotAuthorized" << false << Outcome::Failed;
        // polkit asks the user and the user agrees: only because the call allowed it.
        QTest::newRow("polkit asks") << denied << true << Outcome::Stopped;
    }
    void stopOutcomes()
    {
        QFETCH(QString, errorName);
        QFETCH(bool, unlessInteractive);
        QFETCH(Outcome, outcome);
        const SystemdUnit unit = unitAt(Bus::System, QStringLiteral("nginx.service"));
        // The data tag makes each row's message distinct, so the result has to carry the manager's
        // own text.
        const QString message = QStringLiteral("Access to nginx.service refused: %1").arg(QTest::currentDataTag());
        m_systemManager->refuseStop(unit.name, errorName, message, unlessInteractive);
        auto units = makeUnits(m_proc.path());
        const UnitStopResult result = QCoro::waitFor(units->stopUnit(unit));
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.message, outcome == Outcome::Stopped ? QString() : message);
        // A refused or failed stop is not retried: exactly one call reaches the manager.
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
    }

    // The unit is found while the manager is there, then the manager leaves the bus before the
    // stop, which must give Failed with a non-empty message.
    void stopWithoutManager()
    {
        const SystemdUnit unit = unitAt(Bus::System, QStringLiteral("nginx.service"));
        m_systemManager.reset();
        auto units = makeUnits(m_proc.path());
        const UnitStopResult result = QCoro::waitFor(units->stopUnit(unit));
        QCOMPARE(result.outcome, Outcome::Failed);
        QVERIFY(!result.message.isEmpty());
    }

    // Scopes, and kinds that are neither service nor socket, are refused without a call.
    void neverStopped_data()
    {
        QTest::addColumn<Bus>("bus");
        QTest::addColumn<QString>("name");
        QTest::newRow("login session") << Bus::System << "session-3.scope";
        QTest::newRow("init") << Bus::System << "init.scope";
        QTest::newRow("user app scope") << Bus::User << "app-gnome-code-1234.scope";
        // A mount is neither a service nor a socket, so it is refused like the scopes.
        QTest::newRow("mount") << Bus::System << "home.mount";
    }
    void neverStopped()
    {
        QFETCH(Bus, bus);
        QFETCH(QString, name);
        const SystemdUnit unit = unitAt(bus, name);
        auto units = makeUnits(m_proc.path());
        const UnitStopResult result = QCoro::waitFor(units->stopUnit(unit));
        QCOMPARE(result.outcome, Outcome::Refused);
        QVERIFY(result.message.contains(name));
        // Neither manager sees a stop call, and the unit stays "active".
        QVERIFY(m_systemManager->stopCalls.isEmpty());
        QVERIFY(m_userManager->stopCalls.isEmpty());
        QCOMPARE(manager(bus).activeState(name), "active");
    }

    // The sockets go first, or a connection in between would start the service again.
    void socketActivatedServiceStopsItsSocketsFirst_data()
    {
        QTest::addColumn<Bus>("bus");
        QTest::newRow("system") << Bus::System;
        QTest::newRow("user") << Bus::User;
    }
    void socketActivatedServiceStopsItsSocketsFirst()
    {
        QFETCH(Bus, bus);
        const SystemdUnit unit =
            unitAt(bus, QStringLiteral("web.service"), {"web.socket", "web.timer", "web-admin.socket"});
        auto units = makeUnits(m_proc.path());
        const UnitStopResult result = QCoro::waitFor(units->stopUnit(unit));
        QCOMPARE(result.outcome, Outcome::Stopped);
        QStringList stopped;
        // std::as_const keeps the range-for from detaching the fake's QList.
        for (const auto &call : std::as_const(manager(bus).stopCalls)) {
            QCOMPARE(call.mode, "replace");
            stopped.append(call.name);
        }
        QCOMPARE(stopped, (QStringList{"web.socket", "web-admin.socket", "web.service"}));
        // Only sockets are stopped ahead of the service; the timer is left running.
        QCOMPARE(manager(bus).activeState("web.timer"), "active");
    }

    // A socket that may not be stopped leaves the service running: stopping it alone would not last.
    void refusedSocketLeavesTheService()
    {
        const SystemdUnit unit = unitAt(Bus::System, QStringLiteral("web.service"), {"web.socket"});
        // The refusal stands even though system calls are interactive, so the stop of web.socket
        // fails.
        m_systemManager->refuseStop(QStringLiteral("web.socket"),
                                    QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                    QStringLiteral("Access denied"));
        auto units = makeUnits(m_proc.path());
        const UnitStopResult result = QCoro::waitFor(units->stopUnit(unit));
        QCOMPARE(result.outcome, Outcome::Refused);
        QCOMPARE(result.message, "Access denied");
        // Only the socket's call was made: the service's stop is never attempted once a socket is
        // refused, and the result carries the manager's message.
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        QCOMPARE(m_systemManager->activeState("web.service"), "active");
    }

    // A socket unit on its own is stopped as it is, with no service after it.
    void socketUnitAlone()
    {
        const SystemdUnit unit = unitAt(Bus::System, QStringLiteral("cups.socket"));
        // The kind comes from the name, so a ".socket" unit is a Socket even when found by pid.
        QCOMPARE(unit.kind, Kind::Socket);
        auto units = makeUnits(m_proc.path());
        QCOMPARE(QCoro::waitFor(units->stopUnit(unit)).outcome, Outcome::Stopped);
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        QCOMPARE(m_systemManager->stopCalls[0].name, "cups.socket");
    }

    // The forms a socket unit lists its addresses in; only a stream on the port itself holds the TCP port.
    void socketUnitListeningOn_data()
    {
        QTest::addColumn<QList<Listen>>("listens");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("found");
        const QString stream = QStringLiteral("Stream");
        QTest::newRow("IPv4, any address") << QList<Listen>{{stream, "0.0.0.0:22"}} << 22 << true;
        QTest::newRow("IPv4 loopback") << QList<Listen>{{stream, "127.0.0.1:631"}} << 631 << true;
        QTest::newRow("IPv6, bracketed") << QList<Listen>{{stream, "[::]:22"}} << 22 << true;
        QTest::newRow("IPv6 with a scope") << QList<Listen>{{stream, "[fe80::1%eth0]:8080"}} << 8080 << true;
        QTest::newRow("bare port") << QList<Listen>{{stream, "22"}} << 22 << true;
        // A unix path in the first entry does not end the search; later entries are still read.
        QTest::newRow("after a unix socket")
            << QList<Listen>{{stream, "/run/cups/cups.sock"}, {stream, "[::1]:631"}} << 631 << true;
        // A datagram entry on port 53 is skipped, while the stream entry after it matches.
        QTest::newRow("datagram, then a stream on the same port")
            << QList<Listen>{{"Datagram", "0.0.0.0:53"}, {stream, "127.0.0.53:53"}} << 53 << true;
        QTest::newRow("datagram on the same port") << QList<Listen>{{"Datagram", "0.0.0.0:53"}} << 53 << false;
        QTest::newRow("sequential packet on the same port")
            << QList<Listen>{{"SequentialPacket", "0.0.0.0:22"}} << 22 << false;
        QTest::newRow("another port") << QList<Listen>{{stream, "[::]:2222"}} << 22 << false;
        QTest::newRow("a port ending in it") << QList<Listen>{{stream, "0.0.0.0:8022"}} << 22 << false;
        QTest::newRow("a bare port ending in it") << QList<Listen>{{stream, "122"}} << 22 << false;
        QTest::newRow("a path ending in it") << QList<Listen>{{stream, "/run/app:22"}} << 22 << false;
        QTest::newRow("an abstract name") << QList<Listen>{{stream, "@22"}} << 22 << false;
        QTest::newRow("vsock") << QList<Listen>{{stream, "vsock:2:22"}} << 22 << false;
        QTest::newRow("no listens") << QList<Listen>{} << 22 << false;
    }
    void socketUnitListeningOn()
    {
        QFETCH(QList<Listen>, listens);
        QFETCH(int, port);
        QFETCH(bool, found);
        // The unit is registered as active by default, which is what the expected value below
        // assumes.
        m_systemManager->addSocketUnit(QStringLiteral("probe.socket"), listens);
        auto units = makeUnits();
        const std::optional<SystemdUnit> unit =
            QCoro::waitFor(units->socketUnitListeningOn(Bus::System, static_cast<quint16>(port)));
        // Units are listed once, on the asked bus only, with the single pattern "*.socket".
        QCOMPARE(m_systemManager->listedPatterns, QList<QStringList>{{QStringLiteral("*.socket")}});
        QVERIFY(m_userManager->listedPatterns.isEmpty());
        // Listen entries are asked only of the unit the listing returned.
        QCOMPARE(m_systemManager->askedListens, QStringList{QStringLiteral("probe.socket")});
        if (!found) {
            QVERIFY(!unit);
            return;
        }
        QVERIFY(unit);
        SystemdUnit expected;
        expected.name = QStringLiteral("probe.socket");
        expected.objectPath = FakeSystemdManager::objectPath(expected.name);
        expected.bus = Bus::System;
        expected.kind = Kind::Socket;
        expected.activeState = QStringLiteral("active");
        // The whole unit is compared, so a socket unit found by port has no triggering sockets.
        QCOMPARE(*unit, expected);
    }

    // Only active socket units are read, in the manager's order, until one holds the port; the unit found is
    // stopped alone, as it holds no service.
    void socketUnitAmongOthers_data()
    {
        QTest::addColumn<Bus>("bus");
        QTest::newRow("system") << Bus::System;
        QTest::newRow("user") << Bus::User;
    }
    void socketUnitAmongOthers()
    {
        QFETCH(Bus, bus);
        // An inactive and a failed unit both listen on 22 and must be passed over without their
        // Listen entries being read.
        manager(bus).addSocketUnit(QStringLiteral("a-old.socket"), {{"Stream", "0.0.0.0:22"}},
                                   QStringLiteral("inactive"));
        manager(bus).addSocketUnit(QStringLiteral("b-failed.socket"), {{"Stream", "0.0.0.0:22"}},
                                   QStringLiteral("failed"));
        // A service among the sockets, which the "*.socket" pattern keeps out of the listing.
        manager(bus).addUnit(QStringLiteral("c-ssh.service"));
        manager(bus).addSocketUnit(QStringLiteral("http.socket"), {{"Stream", "0.0.0.0:80"}});
        manager(bus).addSocketUnit(QStringLiteral("ssh.socket"), {{"Stream", "[::]:22"}});
        // Listens on 22 too, but comes after ssh.socket, so it is not read while ssh.socket is
        // active.
        manager(bus).addSocketUnit(QStringLiteral("zz.socket"), {{"Stream", "0.0.0.0:22"}});
        auto units = makeUnits();
        const std::optional<SystemdUnit> unit = QCoro::waitFor(units->socketUnitListeningOn(bus, 22));
        QVERIFY(unit);
        QCOMPARE(unit->name, "ssh.socket");
        QCOMPARE(unit->bus, bus);
        QCOMPARE(unit->kind, Kind::Socket);
        // Only active sockets were read, and the search stopped at the first match: http.socket
        // holds port 80, ssh.socket holds 22, and zz.socket was never asked.
        QCOMPARE(manager(bus).askedListens, (QStringList{"http.socket", "ssh.socket"}));
        const Bus other = bus == Bus::User ? Bus::System : Bus::User;
        QVERIFY(manager(other).listedPatterns.isEmpty());

        const UnitStopResult result = QCoro::waitFor(units->stopUnit(*unit));
        QCOMPARE(result.outcome, Outcome::Stopped);
        QCOMPARE(manager(bus).stopCalls.size(), 1);
        QCOMPARE(manager(bus).stopCalls[0].name, "ssh.socket");
        QCOMPARE(manager(bus).stopCalls[0].mode, "replace");
        // As with stopUnit elsewhere, the call allows interaction only on the system bus.
        QCOMPARE(manager(bus).stopCalls[0].interactive, bus == Bus::System);
        QCOMPARE(manager(bus).activeState("ssh.socket"), "inactive");
        QVERIFY(manager(other).stopCalls.isEmpty());
        // Stopped, it is passed over like the inactive ones.
        const std::optional<SystemdUnit> next = QCoro::waitFor(units->socketUnitListeningOn(bus, 22));
        QVERIFY(next);
        QCOMPARE(next->name, "zz.socket");
    }

    // A manager that will not list its units, or is not there, gives none; each kind of failure is logged once.
    void socketUnitListingFails()
    {
        m_systemManager->addSocketUnit(QStringLiteral("ssh.socket"), {{"Stream", "0.0.0.0:22"}});
        // The listing call itself is refused, so no socket unit can be read.
        m_systemManager->refuseMethod(QStringLiteral("ListUnitsByPatterns"),
                                      QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                      QStringLiteral("Access denied"));
        LogCapture log;
        auto units = makeUnits();
        QVERIFY(!QCoro::waitFor(units->socketUnitListeningOn(Bus::System, 22)));
        QVERIFY(!QCoro::waitFor(units->socketUnitListeningOn(Bus::System, 80)));
        // Two lookups, for ports 22 and 80, fail the same way but leave one line, which names port
        // 22, the first port asked.
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral("⚠️ No systemd socket unit for port 22: the system manager says "
                                            "org.freedesktop.DBus.Error.AccessDenied: Access denied")});
        // With no listing, no unit's Listen entries are read.
        QVERIFY(m_systemManager->askedListens.isEmpty());
        // A manager missing from the bus is a second kind of failure, logged once for its two
        // lookups.
        m_systemManager.reset();
        QVERIFY(!QCoro::waitFor(units->socketUnitListeningOn(Bus::System, 22)));
        QVERIFY(!QCoro::waitFor(units->socketUnitListeningOn(Bus::System, 22)));
        QCOMPARE(log.lines().size(), 2);
        // No bus at all.
        QTemporaryDir empty;
        // New connection names, since connectToBus would hand back the connections named
        // "nobus-user" and "nobus-system" in failuresAreLoggedOnce; procRoot is left at its
        // default.
        SystemdUnits unconnected(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=") + empty.filePath("bus"), "nobus-user-2"),
            QDBusConnection::connectToBus(QStringLiteral("unix:path=") + empty.filePath("bus"), "nobus-system-2"));
        QVERIFY(!QCoro::waitFor(unconnected.socketUnitListeningOn(Bus::User, 22)));
        QVERIFY(!QCoro::waitFor(unconnected.socketUnitListeningOn(Bus::User, 22)));
        // Lines from the earlier failures are still captured, so only those starting with the
        // no-bus text are counted.
        QCOMPARE(log.linesStartingWith("⚠️ No systemd socket unit for port 22: no user bus").size(), 1);
    }
};

// Supplies main() with a QCoreApplication, whose event loop the D-Bus calls and QCoro::waitFor
// rely on.
QTEST_GUILESS_MAIN(TestSystemdUnits)
#include "tst_systemdunits.moc"
