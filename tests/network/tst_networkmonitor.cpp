// The connectivity monitor against the kernel's real tables: a probe runs it inside a network namespace of the
// test's own, which the test builds up and tears down link by link.
#include "backend/NetworkMonitor.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <csignal>
#include <unistd.h>

namespace {

const QString startedLine = QStringLiteral("🌐 [NetworkMonitor] Started monitoring network connectivity");
const QString statusPrefix = QStringLiteral("🌐 [NetworkMonitor] Network status changed: ");
const QString connectedLine = statusPrefix + QStringLiteral("Connected");
const QString disconnectedLine = statusPrefix + QStringLiteral("Disconnected");
const QString refreshedPrefix = QStringLiteral("probe: refreshed");
const QString signalPrefix = QStringLiteral("probe: connectedChanged ");

// How long to wait for an answer before calling it missing; no measure of speed.
constexpr int answerTimeoutMs = 30000;

QString ipPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Runs ip with these arguments and input; empty on success, else what went wrong.
QString runIp(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(ipPath(), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(answerTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("ip %1 did not finish").arg(arguments.join(u' '));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("ip %1 failed: %2")
            .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    }
    return {};
}

// A network namespace of the test's own, removed when this goes.
class NetworkNamespace
{
public:
    NetworkNamespace()
        : m_name(QStringLiteral("kestrum-nm-%1").arg(QCoreApplication::applicationPid()))
    {
    }
    ~NetworkNamespace() { remove(); }
    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    // Empty once created; otherwise why namespaces are out of reach here.
    [[nodiscard]] QString create()
    {
        if (::geteuid() != 0)
            return QStringLiteral("not root: network namespaces need root");
        // A run killed before its clean-up leaves its namespace behind; a later process with the same pid
        // takes it back rather than skipping.
        if (QFile::exists(QStringLiteral("/run/netns/") + m_name))
            (void)runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name});
        QString error = runIp({QStringLiteral("netns"), QStringLiteral("add"), m_name});
        if (!error.isEmpty())
            return QStringLiteral("the sandbox forbids network namespaces (%1)").arg(error);
        m_created = true;
        error = runIp({QStringLiteral("netns"), QStringLiteral("exec"), m_name, QStringLiteral("true")});
        if (!error.isEmpty())
            return QStringLiteral("the sandbox forbids entering network namespaces (%1)").arg(error);
        return {};
    }
    void remove()
    {
        if (m_created)
            (void)runIp({QStringLiteral("netns"), QStringLiteral("delete"), m_name});
        m_created = false;
    }
    [[nodiscard]] const QString &name() const { return m_name; }

    // Runs these ip commands in the namespace, in order; empty on success, else ip's complaint.
    [[nodiscard]] QString ip(const QStringList &commands) const
    {
        return runIp({QStringLiteral("-n"), m_name, QStringLiteral("-batch"), QStringLiteral("-")},
                     commands.join(u'\n').toUtf8() + '\n');
    }

private:
    QString m_name;
    bool m_created = false;
};

// The probe program running in a namespace, its output read line by line.
class Probe
{
public:
    explicit Probe(const QString &namespaceName)
    {
        m_process.start(ipPath(), {QStringLiteral("netns"), QStringLiteral("exec"), namespaceName,
                                   qEnvironmentVariable("KESTRUM_NETWORK_PROBE")});
    }
    ~Probe() { (void)finish(); }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Closes its input, which ends it; its exit code, or -1 when it had to be killed.
    int finish()
    {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        (void)resume(); // in case a failed check left it held
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(answerTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1;
        }
        readLines();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Holds it still (SIGSTOP) and lets it go on (SIGCONT): changes meanwhile pile up in its socket.
    [[nodiscard]] bool pause() { return ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP) == 0; }
    [[nodiscard]] bool resume() { return ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT) == 0; }

    // Waits for `count` status lines, then has the monitor check once more so that any line still to come
    // from the changes made so far has come. False when either never happened.
    [[nodiscard]] bool settle(qsizetype count)
    {
        if (!waitFor([&] { return statusLines().size() >= count; }))
            return false;
        const qsizetype refreshed = linesStartingWith(refreshedPrefix).size();
        m_process.write("refresh\n");
        return waitFor([&] { return linesStartingWith(refreshedPrefix).size() > refreshed; });
    }

    [[nodiscard]] const QStringList &lines() const { return m_lines; }
    [[nodiscard]] QStringList statusLines() const { return linesStartingWith(statusPrefix); }
    // connectedChanged as the probe saw it, in the status lines' words.
    [[nodiscard]] QStringList signalLines() const
    {
        QStringList lines;
        for (const QString &line : linesStartingWith(signalPrefix))
            lines.append(line.endsWith(u"true") ? connectedLine : disconnectedLine);
        return lines;
    }
    // Everything it said, for failure messages.
    [[nodiscard]] QString transcript() const
    {
        return QStringLiteral("probe output:\n%1\nprobe errors:\n%2").arg(m_lines.join(u'\n'), m_errors);
    }

private:
    [[nodiscard]] QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : m_lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    template<typename Predicate>
    bool waitFor(Predicate done)
    {
        QDeadlineTimer deadline(answerTimeoutMs);
        while (!done()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
            readLines();
        }
        return true;
    }

    void readLines()
    {
        m_pending += m_process.readAllStandardOutput();
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            m_lines.append(QString::fromUtf8(m_pending.left(end)));
            m_pending.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    QString m_errors;
};

} // namespace

// After the change just made: these status lines so far, each also emitted as connectedChanged.
#define EXPECT_STATUS(expected)                                                                                   \
    do {                                                                                                          \
        QVERIFY2(m_probe->settle((expected).size()), qPrintable(m_probe->transcript()));                          \
        QCOMPARE(m_probe->statusLines(), expected);                                                               \
        QCOMPARE(m_probe->signalLines(), expected);                                                               \
    } while (false)

#define IP(...) QCOMPARE(m_namespace->ip({__VA_ARGS__}), QString())

class TestNetworkMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<NetworkNamespace> m_namespace;
    std::unique_ptr<Probe> m_probe;

    // Empty when the namespace is ready; else why the test cannot run here.
    [[nodiscard]] QString makeNamespace()
    {
        m_namespace = std::make_unique<NetworkNamespace>();
        return m_namespace->create();
    }

    void startProbe()
    {
        m_probe = std::make_unique<Probe>(m_namespace->name());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("KESTRUM_NETWORK_PROBE")),
                 "KESTRUM_NETWORK_PROBE names no probe program: run this test through ctest");
    }

    void cleanup()
    {
        m_probe.reset();
        m_namespace.reset();
    }

    void trueRightAfterConstructionAndStopsCleanly()
    {
        LogCapture log;
        auto monitor = std::make_unique<NetworkMonitor>();
        QVERIFY(monitor->isConnected());
        QCOMPARE(log.lines().value(0), startedLine);

        QSignalSpy refreshed(monitor.get(), &NetworkMonitor::refreshed);
        monitor->refresh();
        QVERIFY(refreshed.wait(answerTimeoutMs));
        QCOMPARE(refreshed.first().first().toBool(), monitor->isConnected());

        // Its own thread, named once it runs; the kernel keeps 15 bytes of the name.
        bool found = false;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            found = found || (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "com.kestrum.net");
        }
        QVERIFY(found);

        monitor.reset();
    }

    void followsDefaultRoutesAndLinks()
    {
        QVERIFY2(!ipPath().isEmpty(), "iproute2 is not installed (no ip)");
        if (const QString why = makeNamespace(); !why.isEmpty())
            QSKIP(qPrintable(why));
        startProbe();

        // A new namespace has nothing but a loopback that is down: the first check says so.
        QStringList expected{disconnectedLine};
        EXPECT_STATUS(expected);
        QCOMPARE(m_probe->lines().value(0), startedLine);

        // Loopback leads nowhere, even with a default route on it.
        IP("link set lo up", "route add default dev lo");
        EXPECT_STATUS(expected);
        IP("route del default dev lo");

        // v0 carries the default route; v1 is its peer, whose state is v0's carrier.
        IP("link add v0 type veth peer name v1", "link set v1 up", "link set v0 up", "address add 10.77.0.2/24 dev v0",
           "route add default via 10.77.0.1 dev v0");
        expected << connectedLine;
        EXPECT_STATUS(expected);

        // Changes that leave the answer as it was say nothing.
        IP("address add 10.88.0.2/24 dev v1");
        EXPECT_STATUS(expected);

        // Carrier lost: the route stays but leads nowhere.
        IP("link set v1 down");
        expected << disconnectedLine;
        EXPECT_STATUS(expected);
        IP("link set v1 up");
        expected << connectedLine;
        EXPECT_STATUS(expected);

        // Taken down: the kernel drops the route with it, and it takes both back to be connected again.
        IP("link set v0 down");
        expected << disconnectedLine;
        EXPECT_STATUS(expected);
        IP("link set v0 up", "route add default via 10.77.0.1 dev v0");
        expected << connectedLine;
        EXPECT_STATUS(expected);

        // Default routes outside the main table, or that lead nowhere, do not count; IPv6 alone is enough.
        IP("route del default via 10.77.0.1 dev v0");
        expected << disconnectedLine;
        EXPECT_STATUS(expected);
        IP("route add default via 10.77.0.1 dev v0 table 100", "route add unreachable default metric 100");
        EXPECT_STATUS(expected);
        IP("address add fd00:77::2/64 dev v0 nodad", "route add default via fd00:77::1 dev v0");
        expected << connectedLine;
        EXPECT_STATUS(expected);

        // A route over two paths stays usable while either is.
        IP("link add w0 type veth peer name w1", "link set w1 up", "link set w0 up", "address add 10.78.0.2/24 dev w0",
           "route add default nexthop via 10.77.0.1 dev v0 nexthop via 10.78.0.1 dev w0",
           "route del default via fd00:77::1 dev v0", "link set v1 down");
        EXPECT_STATUS(expected);
        IP("link set w1 down");
        expected << disconnectedLine;
        EXPECT_STATUS(expected);
        IP("link set w1 up");
        expected << connectedLine;
        EXPECT_STATUS(expected);

        // A burst of changes while the monitor is held still overruns its queue; it reads the tables afresh and
        // ends in the right answer.
        QVERIFY(m_probe->pause());
        QStringList burst;
        for (int i = 0; i < 3000; ++i)
            burst << QStringLiteral("address add 10.99.%1.%2/32 dev w1").arg(i / 250).arg(i % 250 + 1);
        burst << QStringLiteral("link set w0 down");
        QCOMPARE(m_namespace->ip(burst), QString());
        QVERIFY(m_probe->resume());
        expected << disconnectedLine;
        EXPECT_STATUS(expected);

        QCOMPARE(m_probe->finish(), 0);
    }

    void quietWhenConnectedFromTheStart()
    {
        QVERIFY2(!ipPath().isEmpty(), "iproute2 is not installed (no ip)");
        if (const QString why = makeNamespace(); !why.isEmpty())
            QSKIP(qPrintable(why));
        IP("link set lo up", "link add v0 type veth peer name v1", "link set v1 up", "link set v0 up",
           "address add 10.77.0.2/24 dev v0", "route add default via 10.77.0.1 dev v0");
        startProbe();

        EXPECT_STATUS(QStringList());
        QCOMPARE(m_probe->lines().value(0), startedLine);
        QCOMPARE(m_probe->finish(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNetworkMonitor)
#include "tst_networkmonitor.moc"
