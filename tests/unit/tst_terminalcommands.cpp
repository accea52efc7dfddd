// `kestrum ls`, `who` and `free` against real listeners and real lsof: what each prints, how it exits, and
// which processes end. The container engine and the unit managers are the test's own, as in the stop tests.
#include "app/TerminalCommands.h"
#include "platform/ProcessTable.h"
#include "platform/SockDiag.h"
#include "scanner/PortOwners.h"
#include "scanner/PortScanner.h"
#include "scanner/SocketListing.h"
#include "stores/KilledPortHistory.h"
#include "stores/Preferences.h"

#include "FakeContainerEngine.h"
#include "FakeProc.h"
#include "FakeSystemdManager.h"
#include "ListenerProcess.h"
#include "PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This id appears both in the engine's listing body and in the stop path the container test
// expects, so the two must stay the same string.
const QString containerId = QStringLiteral("c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789");

// Outcome of one command run. A status of -1 means it did not finish within the wait or did not
// exit normally.
struct Ran
{
    int status = -1;
    QString out;
    QString err;
};

// Whether the process still runs (a zombie has ended).
bool isAlive(qint64 pid)
{
    // A pid with no /proc entry counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name sits inside parentheses and may itself contain ')', so the last ')' marks
    // its end. The state letter follows two characters later, after ") ".
    const qsizetype close = text.lastIndexOf(')');
    // For "123 (a) Z 1 ..." the state is 'Z', a zombie, so this returns false. A file cut short
    // before the state letter also returns false.
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Two ports next to each other that nothing listens on now.
quint16 freePair()
{
    // Each attempt binds an ephemeral port and, while still holding it, tries to bind the port one
    // above. Both servers close when the attempt's scope ends, so the returned pair is free again.
    // After 50 failed attempts the result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            continue;
        const quint16 first = probe.serverPort();
        // The port above 65535 would wrap around in quint16, so that port is skipped.
        if (first >= 65535)
            continue;
        QTcpServer next;
        if (next.listen(QHostAddress::LocalHost, first + 1))
            return first;
    }
    // Callers treat 0 as failure; the range test checks for it.
    return 0;
}

// The kestrum program itself, as a user runs it from a terminal.
Ran runProgram(const QStringList &arguments, const QStringList &wrapper = {})
{
    // The optional wrapper goes in front of the program: with asUser(65534) the wrapper's first
    // word becomes the executable and the program path becomes one of its arguments.
    QProcess process;
    QStringList command = wrapper;
    command << QStringLiteral(KESTRUM_APP) << arguments;
    // Display and session-bus variables are removed, so the program runs as from a bare terminal,
    // with no display server and no session bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(command.takeFirst(), command);
    // After 60 s the result is the default Ran, with status -1 and empty output.
    if (!process.waitForFinished(60000))
        return {};
    // A crash gives status -1 rather than Qt's exit code. Output and error are read only after the
    // process has finished.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// The two private buses live for the whole class. The proc root, the container engine and the
// system manager are built fresh in init and torn down in cleanup, so each test function starts
// with an empty /proc, no containers and no units.
class TerminalCommandsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // The bus handed to the command as its system bus. The FakeSystemdManager is published on it
    // in each init.
    PrivateSessionBus m_systemBus;
    PrivateSessionBus m_userBus;
    std::unique_ptr<QTemporaryDir> m_proc;
    std::unique_ptr<FakeContainerEngine> m_engine;
    std::unique_ptr<FakeSystemdManager> m_systemManager;
    int m_connections = 0;

    QDBusConnection connect(const PrivateSessionBus &bus)
    {
        // Each connection gets its own name ("terminal1", "terminal2", ...) because
        // QDBusConnection::connectToBus gives back an existing connection when a name is reused.
        return QDBusConnection::connectToBus(bus.address(), QStringLiteral("terminal%1").arg(++m_connections));
    }

    [[nodiscard]] QString preferencesPath() const { return m_home.filePath(QStringLiteral("preferences.json")); }

    // The command in this process, its owners asked of the test's engine and managers.
    Ran run(QStringList arguments)
    {
        QByteArray out;
        QByteArray err;
        TerminalSetup setup;
        setup.owners.engine = ContainerEngineEnvironment{m_engine->dockerHost(), QString(),
                                                         QStringLiteral("/nonexistent/docker.sock"),
                                                         QStringLiteral("/nonexistent/podman.sock")};
        setup.owners.userBus = connect(m_userBus);
        setup.owners.systemBus = connect(m_systemBus);
        setup.owners.procRoot = m_proc->path();
        setup.preferencesPath = preferencesPath();
        setup.interactive = false;
        setup.out = [&out](const QByteArray &bytes) { out += bytes; };
        setup.err = [&err](const QByteArray &bytes) { err += bytes; };
        // The command expects argv-style arguments, so the program name comes first.
        arguments.prepend(QStringLiteral("kestrum"));
        const int status = QCoro::waitFor(runTerminalCommand(arguments, setup));
        return {status, QString::fromUtf8(out), QString::fromUtf8(err)};
    }

    // Writes the comm and cgroup files for pid under the temporary proc root that run() passes as
    // procRoot. A failed QVERIFY here leaves only this helper, not the calling test.
    void writeProc(qint64 pid, const QString &comm, const QString &cgroup)
    {
        QVERIFY(writeFakeProcess(m_proc->path(), pid, comm, cgroup));
    }

    // Opens the preferences file afresh, so it sees what the command itself saved to disk, not
    // anything held in memory.
    [[nodiscard]] QList<KilledPortRecord> history() const
    {
        Preferences preferences(preferencesPath());
        KilledPortHistory stored(preferences);
        return stored.records();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY2(!m_systemBus.address().isEmpty() && !m_userBus.address().isEmpty(), "dbus-daemon did not start");
    }

    // Deleting the preferences file lets each data row start with an empty stop history, which
    // freeOneProcess counts.
    void init()
    {
        m_proc = std::make_unique<QTemporaryDir>();
        m_engine = std::make_unique<FakeContainerEngine>();
        QVERIFY(m_engine->isListening());
        m_systemManager = std::make_unique<FakeSystemdManager>();
        QVERIFY(m_systemManager->publish(connect(m_systemBus)));
        QFile::remove(preferencesPath());
    }

    // The manager goes first, then the engine, then the proc directory.
    void cleanup()
    {
        m_systemManager.reset();
        m_engine.reset();
        m_proc.reset();
    }

    // Nothing is stopped and nothing is looked at: one line on standard error, status 64. Through the program
    // itself, with no display and no session bus.
    void badUsage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{u"free"_qs, u"--force"_qs, u"PORT"_qs} << "no option '--force'";
        QTest::newRow("port 0") << QStringList{u"free"_qs, u"0"_qs} << "'0' is not a port";
        QTest::newRow("port 65536") << QStringList{u"free"_qs, u"65536"_qs} << "'65536' is not a port";
        QTest::newRow("a name") << QStringList{u"who"_qs, u"http"_qs} << "'http' is not a port";
        QTest::newRow("reversed range") << QStringList{u"free"_qs, u"3010-3000"_qs} << "not a port range";
        QTest::newRow("half a range") << QStringList{u"free"_qs, u"3000-"_qs} << "not a port range";
        QTest::newRow("range too wide") << QStringList{u"free"_qs, u"1000-2024"_qs} << "more than 1024 ports";
        QTest::newRow("bad timeout") << QStringList{u"free"_qs, u"--timeout"_qs, u"soon"_qs, u"PORT"_qs}
                                     << "--timeout takes seconds";
        QTest::newRow("bad signal") << QStringList{u"free"_qs, u"--signal=NOPE"_qs, u"PORT"_qs} << "'NOPE' is not a signal";
        QTest::newRow("no port") << QStringList{u"free"_qs, u"--all"_qs} << "free needs a port";
        QTest::newRow("ls takes none") << QStringList{u"ls"_qs, u"PORT"_qs} << "ls takes no ports";
        QTest::newRow("free's option on who") << QStringList{u"who"_qs, u"--all"_qs, u"PORT"_qs} << "no option '--all'";
    }
    // A listener is started and every "PORT" placeholder becomes its real port, so the usage
    // errors are tested next to a live listener. The test expects status 64, exactly one error
    // line, empty output, and a listener that still runs.
    void badUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        ListenerProcess listener;
        arguments.replaceInStrings(QStringLiteral("PORT"), QString::number(listener.port()));
        const Ran ran = runProgram(arguments);
        QCOMPARE(ran.status, 64);
        QVERIFY2(ran.err.contains(message), qPrintable(ran.err));
        QCOMPARE(ran.err.count(u'\n'), 1);
        QVERIFY(ran.out.isEmpty());
        QVERIFY2(isAlive(listener.pid()), "a command with bad usage stopped a process");
    }

    // One process and how it ends: the printed line, the status, and whether it ran on.
    void freeOneProcess_data()
    {
        QTest::addColumn<QStringList>("listenerArguments");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ends");
        // {port} and {pid} are filled in per row once the listener exists; %1 is the signal that
        // ended it. The time is matched as seconds with two decimals.
        const QString freed = QStringLiteral("^freed {port} \\(kestrum-t, PID {pid}, ended on %1 in \\d+\\.\\d\\d s\\)\n$");
        QTest::newRow("ends on TERM") << QStringList{} << QStringList{} << 0 << freed.arg(u"TERM"_qs) << true;
        QTest::newRow("--signal INT") << QStringList{} << QStringList{u"--signal"_qs, u"sigint"_qs} << 0
                                      << freed.arg(u"INT"_qs) << true;
        // Per its row name, this listener ignores TERM. With a 0.2 s timeout it is ended by KILL
        // instead, while with --no-force it is left running and the status is 1.
        QTest::newRow("ignores TERM") << QStringList{u"0"_qs, u"--ignore-term"_qs}
                                      << QStringList{u"--timeout"_qs, u"0.2"_qs} << 0 << freed.arg(u"KILL"_qs) << true;
        QTest::newRow("ignores TERM, --no-force")
            << QStringList{u"0"_qs, u"--ignore-term"_qs} << QStringList{u"--timeout=0.2"_qs, u"--no-force"_qs} << 1
            << "^port {port}: kestrum-t, PID {pid} is still running 0.20 s after SIGTERM \\(--no-force\\)\n$" << false;
        QTest::newRow("--dry-run") << QStringList{} << QStringList{u"--dry-run"_qs} << 0
                                   << "^would free {port} \\(kestrum-t, PID {pid}\\)\n$" << false;
    }
    void freeOneProcess()
    {
        QFETCH(QStringList, listenerArguments);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, line);
        QFETCH(bool, ends);
        // Each row's listener arguments go straight to the helper process.
        ListenerProcess listener(listenerArguments);
        // A client connected to the port is this test: a stop of more than the listener would end the test.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.port());
        QVERIFY(client.waitForConnected(5000));

        // The data-row options go between "free" and the port, so both "--timeout 0.2" and
        // "--timeout=0.2" spellings get run.
        const Ran ran = run(QStringList{u"free"_qs} << options << QString::number(listener.port()));
        line.replace(u"{port}"_qs, QString::number(listener.port())).replace(u"{pid}"_qs, QString::number(listener.pid()));
        QCOMPARE(ran.status, status);
        // A success line is expected on standard output and a failure line on standard error.
        const QString printed = status == 0 ? ran.out : ran.err;
        QVERIFY2(QRegularExpression(line).match(printed).hasMatch(), qPrintable(ran.out + ran.err));
        // Waits up to 5 s for the listener's state to match `ends`. When the listener should
        // survive this matches at once and proves little, so the extra 200 ms wait and check below
        // confirm it really stays up.
        QTRY_COMPARE_WITH_TIMEOUT(!isAlive(listener.pid()), ends, 5000);
        if (!ends) {
            QTest::qWait(200);
            QVERIFY(isAlive(listener.pid()));
        }
        // A stop is in the panel's history; a dry run is not.
        QCOMPARE(history().size(), ends ? 1 : 0);
        if (ends)
            QCOMPARE(history().constFirst().port, qint64(listener.port()));
    }

    // Forked workers share the socket: without --all nothing is stopped and the message names it.
    void freeWorkers_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("without --all") << false;
        QTest::newRow("--all") << true;
    }
    // The "fork" command returns the pid of a worker sharing the listening socket. With --all both
    // pids appear in one freed line and the worker ends. Without --all the status is 1, the error
    // names both pids and suggests --all, and the worker still answers a command.
    void freeWorkers()
    {
        QFETCH(bool, all);
        ControlledListener listener;
        const quint16 port = newListenerPort(listener);
        QVERIFY(port != 0);
        // A pid of 0 or a reply that is not a number fails here, before any port is freed.
        const qint64 worker = listener.command(QStringLiteral("fork")).toLongLong();
        QVERIFY(worker > 0);
        QStringList arguments{u"free"_qs, QString::number(port)};
        if (all)
            arguments.insert(1, u"--all"_qs);
        const Ran ran = run(arguments);
        const QString pids = QStringLiteral("PIDs %1, %2").arg(listener.pid()).arg(worker);
        if (all) {
            QCOMPARE(ran.status, 0);
            QVERIFY2(ran.out.startsWith(QStringLiteral("freed %1 (kestrum-t, %2, ended on TERM").arg(port).arg(pids)),
                     qPrintable(ran.out + ran.err));
            QTRY_VERIFY(!isAlive(worker));
        } else {
            QCOMPARE(ran.status, 1);
            QVERIFY2(ran.err.contains(QStringLiteral("port %1 is held by 2 processes sharing one socket (%2)")
                                          .arg(port)
                                          .arg(pids)),
                     qPrintable(ran.err));
            QVERIFY(ran.err.contains(u"--all"_qs));
            QCOMPARE(listener.command(QStringLiteral("to %1 rename still").arg(worker)), u"ok"_qs);
            QVERIFY(isAlive(listener.pid()));
        }
    }

    // A supervisor starts its child again at once: the port is not free, and the line names the restarter.
    void restartedByItsSupervisor()
    {
        // The supervisor starts a new child after the first one is stopped. The expected error
        // line names the new child's pid, which must differ from the first, and the supervisor's
        // pid. The first child must have ended.
        SupervisedListener supervised;
        const qint64 first = supervised.childPid();
        const Ran ran = run({u"free"_qs, QString::number(supervised.port())});
        QCOMPARE(ran.status, 1);
        const QRegularExpression line(QStringLiteral("^port %1 is still in use: worker \\(PID (\\d+)\\), restarted by "
                                                     "kestrum-test-li \\(PID %2\\)\n$")
                                          .arg(supervised.port())
                                          .arg(supervised.supervisorPid()));
        const QRegularExpressionMatch match = line.match(ran.err);
        QVERIFY2(match.hasMatch(), qPrintable(ran.out + ran.err));
        QVERIFY(match.captured(1).toLongLong() != first);
        QVERIFY(!isAlive(first));
    }

    // Nothing on a port is status 2 unless --no-fail; a range is one argument and frees all it holds.
    void nothingListensAndRanges()
    {
        // Both ports in the pair are free here. Free and who each give status 2 and one error
        // line, and --no-fail turns that into status 0 for free.
        const quint16 first = freePair();
        QVERIFY(first != 0);
        const QString free = QString::number(first);
        Ran ran = run({u"free"_qs, free});
        QCOMPARE(ran.status, 2);
        QCOMPARE(ran.err, QStringLiteral("nothing listens on port %1\n").arg(first));
        QCOMPARE(run({u"free"_qs, u"--no-fail"_qs, free}).status, 0);
        ran = run({u"who"_qs, free});
        QCOMPARE(ran.status, 2);
        QCOMPARE(ran.err, QStringLiteral("nothing listens on port %1\n").arg(first));

        ListenerProcess low({QString::number(first)});
        ListenerProcess high({QString::number(first + 1)});
        // "first-second" as one argument covers both listeners, so one command prints two freed
        // lines and ends both processes.
        const QString range = QStringLiteral("%1-%2").arg(first).arg(first + 1);
        ran = run({u"free"_qs, range});
        QCOMPARE(ran.status, 0);
        QCOMPARE(ran.out.count(u"freed "_qs), 2);
        QTRY_VERIFY(!isAlive(low.pid()) && !isAlive(high.pid()));
        // With the port free and the other still held, who says which one has nothing.
        ListenerProcess again({QString::number(first)});
        // With only the first port held again, who still gives status 2: the empty port goes to
        // standard error while the held port's row, with the new pid, goes to standard output.
        ran = run({u"who"_qs, QString::number(first), QString::number(first + 1)});
        QCOMPARE(ran.status, 2);
        QCOMPARE(ran.err, QStringLiteral("nothing listens on port %1\n").arg(first + 1));
        QVERIFY(ran.out.contains(QString::number(again.pid())));
    }

    // Another user's listener is not ours to stop: the line says whose and how, and it runs on. The program
    // runs as nobody, beside a listener of root's.
    void anotherUsersListener()
    {
        // Switching to uid 65534 needs root. The setpriv probe runs "test -x" as that user, so the
        // test is skipped when the build output cannot be reached from that account.
        if (::geteuid() != 0)
            QSKIP("needs root to run the command as another user");
        if (!helperRunsAs(65534) || QProcess::execute(u"setpriv"_qs, {u"--reuid=65534"_qs, u"--regid=65534"_qs,
                                                                         u"--clear-groups"_qs, u"test"_qs, u"-x"_qs,
                                                                         QStringLiteral(KESTRUM_APP)}) != 0)
            QSKIP("nobody cannot run the programs from where the build put them");
        ListenerProcess listener;
        // The listener runs as root while the command runs as uid 65534, so free must refuse:
        // status 1, one line naming the owner and the lsof-based command to run, and a listener
        // that survives.
        const Ran ran = runProgram({u"free"_qs, QString::number(listener.port())}, asUser(65534));
        QCOMPARE(ran.status, 1);
        QCOMPARE(ran.err, QStringLiteral("port %1 belongs to root; Kestrum cannot stop it; run: sudo kill $(sudo lsof "
                                         "-t -iTCP:%1 -sTCP:LISTEN)\n")
                              .arg(listener.port()));
        QVERIFY(isAlive(listener.pid()));
        // Its row is listed as the panel lists it: no pid, root's.
        const Ran listed = runProgram({u"who"_qs, u"--json"_qs, QString::number(listener.port())}, asUser(65534));
        QCOMPARE(listed.status, 0);
        const QJsonArray rows = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows[0][u"pid"_qs].isNull());
        QCOMPARE(rows[0][u"user"_qs].toString(), u"root"_qs);
    }

    // A container's port goes to the engine and a unit's to its manager; their proxies and processes are never
    // signalled by the command.
    void containerAndUnit()
    {
        // The proxy process is renamed and given a docker.service cgroup, and the engine's listing
        // publishes the container on that port, so who reports the container by name and image
        // rather than the proxy.
        ControlledListener proxy;
        QCOMPARE(proxy.command(QStringLiteral("rename docker-proxy")), u"ok"_qs);
        const quint16 published = newListenerPort(proxy);
        QVERIFY(published != 0);
        writeProc(proxy.pid(), u"docker-proxy"_qs, u"0::/system.slice/docker.service\n"_qs);
        m_engine->listingBody = QStringLiteral(R"([{"Id":"%1","Names":["/shop-db"],"Image":"postgres:16",
            "Ports":[{"IP":"127.0.0.1","PrivatePort":5432,"PublicPort":%2,"Type":"tcp"}],"State":"running"}])")
                                    .arg(containerId)
                                    .arg(published)
                                    .toUtf8();
        m_engine->stopStatus = 204;
        Ran ran = run({u"who"_qs, QString::number(published)});
        QCOMPARE(ran.status, 0);
        QVERIFY2(ran.out.contains(u"shop-db · postgres:16"_qs), qPrintable(ran.out));
        // As the engine would once it stopped the container: its proxy goes.
        QTimer engineStops;
        // Polls every 20 ms. Once the engine's last request is a POST, meaning the stop, the proxy
        // ends the way the engine would end it. The command then finds the port free.
        QObject::connect(&engineStops, &QTimer::timeout, &engineStops, [&] {
            if (!m_engine->requests.isEmpty() && m_engine->requests.constLast().method == "POST")
                proxy.end();
        });
        engineStops.start(20);
        ran = run({u"free"_qs, QString::number(published)});
        engineStops.stop();
        QVERIFY2(ran.status == 0, qPrintable(ran.out + ran.err));
        QVERIFY2(QRegularExpression(QStringLiteral("^freed %1 \\(container shop-db · postgres:16, stopped in "
                                                   "\\d+\\.\\d\\d s\\)\n$")
                                        .arg(published))
                     .match(ran.out)
                     .hasMatch(),
                 qPrintable(ran.out + ran.err));
        // The stop request targets the listed container id and carries t=10.
        QCOMPARE(m_engine->requests.constLast().path,
                 QByteArray("/containers/" + containerId.toUtf8() + "/stop?t=10"));

        ControlledListener service;
        const quint16 port = newListenerPort(service);
        QVERIFY(port != 0);
        // The cgroup file and addPid both tie this pid to demo.service, so the holder reported is
        // the unit and not the process.
        writeProc(service.pid(), u"demo"_qs, u"0::/system.slice/demo.service\n"_qs);
        m_systemManager->addUnit(u"demo.service"_qs);
        m_systemManager->addPid(service.pid(), u"demo.service"_qs);
        const QJsonArray rows = QJsonDocument::fromJson(run({u"who"_qs, u"--json"_qs, QString::number(port)}).out.toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0][u"holder"_qs].toObject(),
                 (QJsonObject{{u"kind"_qs, u"service"_qs}, {u"name"_qs, u"demo.service"_qs}, {u"image"_qs, u""_qs}}));
        // As systemd would once the stop job runs.
        QTimer managerStops;
        // Once the manager has recorded a stop call, the service process ends, as a finished stop
        // job would end it.
        QObject::connect(&managerStops, &QTimer::timeout, &managerStops, [&] {
            if (!m_systemManager->stopCalls.isEmpty())
                service.end();
        });
        managerStops.start(20);
        ran = run({u"free"_qs, u"--no-ask"_qs, QString::number(port)});
        managerStops.stop();
        QCOMPARE(ran.status, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^freed %1 \\(demo.service, stopped in \\d+\\.\\d\\d s\\)\n$").arg(port))
                     .match(ran.out)
                     .hasMatch(),
                 qPrintable(ran.out + ran.err));
        // With --no-ask the unit gets exactly one stop call, made non-interactive.
        QCOMPARE(m_systemManager->stopCalls.size(), 1);
        QCOMPARE(m_systemManager->stopCalls.constFirst().interactive, false);
    }

    // JSON carries the same facts as the table, its keys stable, text from outside escaped by the encoder; the
    // table shows a hostile process name escaped, on one line.
    void jsonAndHostileNames()
    {
        // The kernel names a process after the file it runs: a name with an escape sequence and a line break.
        QTemporaryDir folder;
        // The file name contains an escape sequence and a newline. The listener is started through
        // a symlink with that name, so the command name read from /proc carries those bytes.
        const QString hostile = folder.filePath(QStringLiteral("a\x1b[2J\nb"));
        QVERIFY(QFile::link(qEnvironmentVariable("KESTRUM_TEST_LISTENER"), hostile));
        ControlledListener listener({}, hostile);
        const quint16 port = newListenerPort(listener);
        const quint16 port6 = newListenerPort(listener, u"listen6"_qs);
        QVERIFY(port != 0 && port6 != 0);

        const Ran table = run({u"who"_qs, QString::number(port), QString::number(port6)});
        QCOMPARE(table.status, 0);
        QVERIFY2(!table.out.contains(QChar(0x1b)), qPrintable(table.out));
        // Named as the panel names it.
        QVERIFY2(table.out.contains(QStringLiteral("a^[[2J^Jb")), qPrintable(table.out));
        const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(u"PORT"_qs));
        const QString pid = QString::number(listener.pid());
        for (const QString &address : {u"127.0.0.1"_qs, u"[::1]"_qs}) {
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [&](const QString &line) { return line.contains(address) && line.contains(pid); }),
                     qPrintable(table.out));
        }

        const Ran json = run({u"who"_qs, u"--json"_qs, QString::number(port)});
        QCOMPARE(json.status, 0);
        QJsonParseError error{};
        const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows[0].toObject();
        const QStringList keys{u"address"_qs, u"command"_qs,  u"commandLine"_qs, u"exposed"_qs,
                               u"family"_qs,  u"holder"_qs,   u"pid"_qs,         u"port"_qs,
                               u"project"_qs, u"protocol"_qs, u"startedAt"_qs,   u"user"_qs};
        // QJsonObject keeps its keys in sorted order, so this checks that the row has exactly
        // these twelve keys.
        QCOMPARE(row.keys(), keys);
        QCOMPARE(row[u"port"_qs].toInteger(), qint64(port));
        QCOMPARE(row[u"pid"_qs].toInteger(), listener.pid());
        QCOMPARE(row[u"address"_qs].toString(), u"127.0.0.1"_qs);
        QCOMPARE(row[u"family"_qs].toString(), u"ipv4"_qs);
        QCOMPARE(row[u"exposed"_qs].toBool(), false);
        QCOMPARE(row[u"protocol"_qs].toString(), u"tcp"_qs);
        QCOMPARE(row[u"holder"_qs][u"kind"_qs].toString(), u"process"_qs);
        QVERIFY(row[u"commandLine"_qs].toString().contains(u"--control"_qs));
        const QDateTime started = QDateTime::fromString(row[u"startedAt"_qs].toString(), Qt::ISODateWithMs);
        // The start time must parse as ISO 8601 with milliseconds and lie within two minutes of
        // now.
        QVERIFY(started.isValid() && qAbs(started.secsTo(QDateTime::currentDateTimeUtc())) < 120);

        // Both ports belong to one process, so stopping it for the first port frees the second
        // too, and the second outcome is "gone".
        const Ran freed = run({u"free"_qs, u"--json"_qs, QString::number(port), QString::number(port6)});
        QCOMPARE(freed.status, 0);
        const QJsonArray outcomes = QJsonDocument::fromJson(freed.out.toUtf8()).array();
        QCOMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes[0][u"outcome"_qs].toString(), u"stopped"_qs);
        QCOMPARE(outcomes[0][u"reason"_qs].toString(), QString());
        // Its second port went with it.
        QCOMPARE(outcomes[1][u"outcome"_qs].toString(), u"gone"_qs);
    }

    // What ls prints is what the panel lists on the same machine: the same rows, read without lsof.
    void listsWhatThePanelLists()
    {
        // The listener has an IPv4 and an IPv6 port, a name with a space, control bytes and
        // non-ASCII bytes, and a forked worker sharing its sockets. These are the cases where the
        // two readers could differ.
        ControlledListener listener;
        QVERIFY(newListenerPort(listener) != 0);
        QVERIFY(newListenerPort(listener, u"listen6"_qs) != 0);
        QCOMPARE(listener.command(QStringLiteral("rename a b\x1b\x7f\xc3\xa9")), u"ok"_qs);
        QVERIFY(listener.command(QStringLiteral("fork")).toLongLong() > 0);

        PortScannerSetup setup;
        // The change gate is turned off so the scan runs and emits scanFinished without waiting
        // for a change.
        setup.useChangeGate = false;
        PortScanner scanner(setup);
        QSignalSpy finished(&scanner, &PortScanner::scanFinished);
        scanner.startScan();
        QVERIFY(finished.wait(30000));
        SockDiag diag;
        const SocketListing listing = readSocketListing(diag);
        QVERIFY(!listing.error);

        // Each PortInfo becomes one string of the compared fields. These include whether the row
        // came from the socket table, and its socket inode.
        const auto rowsOf = [](const QList<PortInfo> &ports) {
            QStringList rows;
            for (const PortInfo &port : ports)
                rows.append(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                                .arg(port.port)
                                .arg(port.pid)
                                .arg(port.command, port.exposedAddress, boundHost(port), port.user)
                                .arg(port.fromSocketTable)
                                .arg(port.socketInode));
            // Sorting makes the comparison ignore the order in which each source returns its rows.
            rows.sort();
            return rows;
        };
        QCOMPARE(rowsOf(listing.rows), rowsOf(scanner.ports()));
    }
};

QTEST_GUILESS_MAIN(TerminalCommandsTest)
#include "tst_terminalcommands.moc"
