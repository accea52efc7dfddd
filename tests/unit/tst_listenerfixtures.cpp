// The helper program's supervised and zombie-leaving modes behave as the stop tests and the stop benchmark
// expect of them: a restarted worker on the same port, a killed child that stays a zombie.
#include "scanner/PortScanner.h"

#include "ListenerProcess.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

namespace {

QString commandName(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// The state letter and the parent from /proc/PID/stat, none once the pid is gone. The command name before them
// is in parentheses and may hold spaces.
struct ProcessState
{
    QChar state;
    qint64 parent = 0;
};

std::optional<ProcessState> processState(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return std::nullopt;
    return ProcessState{fields[0].at(0), fields[1].toLongLong()};
}

// The state letter, or a space once the pid is gone.
QChar stateOf(qint64 pid)
{
    const std::optional<ProcessState> found = processState(pid);
    return found ? found->state : QChar(u' ');
}

qint64 parentOf(qint64 pid)
{
    const std::optional<ProcessState> found = processState(pid);
    return found ? found->parent : 0;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

} // namespace

class TestListenerFixtures : public QObject
{
    Q_OBJECT

    // The ports lsof lists for pid, with the command name it gives.
    static QList<PortInfo> listedFor(qint64 pid)
    {
        PortScanner scanner;
        QSignalSpy finished(&scanner, &PortScanner::scanFinished);
        scanner.startScan();
        if (!finished.wait(30000))
            return {};
        QList<PortInfo> found;
        for (const PortInfo &port : scanner.ports()) {
            if (port.pid == pid)
                found.append(port);
        }
        return found;
    }

private Q_SLOTS:
    void supervisedWorkerComesBackOnItsPort_data()
    {
        QTest::addColumn<bool>("chosenPort");
        QTest::addColumn<int>("signal");
        QTest::newRow("free port, SIGTERM") << false << SIGTERM;
        QTest::newRow("free port, SIGKILL") << false << SIGKILL;
        QTest::newRow("given port, SIGTERM") << true << SIGTERM;
    }

    void supervisedWorkerComesBackOnItsPort()
    {
        QFETCH(bool, chosenPort);
        QFETCH(int, signal);
        quint16 given = 0;
        if (chosenPort) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            given = probe.serverPort();
        }
        SupervisedListener supervised(given);
        QVERIFY(supervised.port() > 0);
        if (chosenPort)
            QCOMPARE(supervised.port(), given);
        const qint64 first = supervised.childPid();
        QVERIFY(first != supervised.supervisorPid());
        QCOMPARE(commandName(first), QStringLiteral("worker"));
        QCOMPARE(commandName(supervised.supervisorPid()), QStringLiteral("kestrum-test-listener").left(15));
        QCOMPARE(parentOf(first), supervised.supervisorPid());

        const QList<PortInfo> before = listedFor(first);
        QCOMPARE(before.size(), 1);
        QCOMPARE(before[0].port, qint64(supervised.port()));
        QCOMPARE(before[0].command, QStringLiteral("worker"));

        for (int round = 0; round < 2; ++round) {
            const qint64 previous = supervised.childPid();
            QCOMPARE(::kill(static_cast<pid_t>(previous), signal), 0);
            const qint64 next = supervised.waitForRestart();
            QVERIFY(next > 0);
            QVERIFY(next != previous);
            QCOMPARE(supervised.childPid(), next);
            // The supervisor reaped the one it replaced.
            QTRY_VERIFY(parentOf(previous) != supervised.supervisorPid());
            QCOMPARE(commandName(next), QStringLiteral("worker"));
            QVERIFY(accepts(supervised.port()));
        }
        const QList<PortInfo> after = listedFor(supervised.childPid());
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].port, qint64(supervised.port()));

        // Ending the supervisor ends its worker and frees the port.
        const qint64 last = supervised.childPid();
        supervised.stop();
        QTRY_VERIFY(!processState(last));
        QVERIFY(!accepts(supervised.port()));
    }

    void killedChildStaysAZombie_data()
    {
        QTest::addColumn<QStringList>("wrapper");
        QTest::newRow("started plainly") << QStringList{};
        // An ignored SIGCHLD survives exec (bash hands it down, dash does not); the parent must not let it reap
        // the child.
        QTest::newRow("started with SIGCHLD ignored")
            << QStringList{QStringLiteral("/bin/bash"), QStringLiteral("-c"),
                           QStringLiteral("trap '' CHLD; exec \"$0\" \"$@\"")};
    }

    void killedChildStaysAZombie()
    {
        QFETCH(QStringList, wrapper);
        ZombieParent parent(wrapper);
        QVERIFY(parent.port() > 0);
        const qint64 child = parent.childPid();
        QCOMPARE(parentOf(child), parent.parentPid());
        QVERIFY(accepts(parent.port()));

        QCOMPARE(::kill(static_cast<pid_t>(child), SIGTERM), 0);
        QTRY_COMPARE(stateOf(child), QChar(u'Z'));
        QVERIFY(!accepts(parent.port()));
        // A zombie still takes signals: only its state tells that it is gone.
        QCOMPARE(::kill(static_cast<pid_t>(child), 0), 0);
        QTest::qWait(100);
        QCOMPARE(stateOf(child), QChar(u'Z'));

        // Whoever inherits it then reaps it; the parent no longer holds it.
        const qint64 parentPid = parent.parentPid();
        parent.stop();
        QTRY_VERIFY(parentOf(child) != parentPid);
    }
};

QTEST_GUILESS_MAIN(TestListenerFixtures)
#include "tst_listenerfixtures.moc"
