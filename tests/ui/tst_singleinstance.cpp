// One Kestrum per session, over a private session bus, and with a lock file whether there is a bus or not.
#include "app/SingleInstance.h"

#include "LogCapture.h"
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Starts may be slow on a busy machine; these are bounds, not expectations.
constexpr int generousMs = 60000;

QDBusConnection noBus(const QString &name)
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
}

// The real program with folders of the test's own, on the private bus or with none.
class KestrumRun
{
public:
    KestrumRun(const QTemporaryDir &home, const QString &busAddress)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(QLatin1String(folder), home.filePath(QLatin1String(folder)));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           busAddress.isEmpty() ? QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus"))
                                                : busAddress);
        // What this test checks is whether a start ends, not what the program leaves allocated at exit: under
        // the leak checker a report there aborts the program into its crash handler.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        m_process.setProcessEnvironment(environment);
        // A file, not a pipe: a long run must never stall on a full pipe nobody reads.
        static int runs = 0;
        m_logFile = home.filePath(QStringLiteral("kestrum-%1.log").arg(++runs));
        m_process.setStandardOutputFile(m_logFile);
        m_process.start(qEnvironmentVariable("KESTRUM_BINARY"), QStringList{});
    }
    ~KestrumRun()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(generousMs))
            m_process.kill();
        m_process.waitForFinished();
    }
    KestrumRun(const KestrumRun &) = delete;
    KestrumRun &operator=(const KestrumRun &) = delete;

    QProcess &process() { return m_process; }
    [[nodiscard]] QString output() const
    {
        QFile log(m_logFile);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

private:
    QProcess m_process;
    QString m_logFile;
};

// The pid the lock file names, 0 when there is none.
qint64 lockHolder(const QTemporaryDir &runtime)
{
    QFile lock(runtime.filePath(QLatin1String(SingleInstance::lockFileName)));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

bool nameOwned(const QString &busAddress)
{
    return QDBusConnection::connectToBus(busAddress, QStringLiteral("probe"))
        .interface()
        ->isServiceRegistered(QLatin1String(SingleInstance::serviceName));
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QDBusConnection connection(const QString &name)
    {
        return QDBusConnection::connectToBus(m_bus.address(), name);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!m_bus.address().isEmpty(), "dbus-daemon did not start"); }

    void secondStartOpensTheFirstOnesPanel()
    {
        auto first = std::make_unique<SingleInstance>(connection(QStringLiteral("first")), m_dir.path());
        QVERIFY(first->claim());
        QSignalSpy shown(first.get(), &SingleInstance::showRequested);

        LogCapture log;
        SingleInstance second(connection(QStringLiteral("second")), m_dir.path());
        QVERIFY(!second.claim());
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ℹ️ Kestrum is already running: asked it to open its panel")});

        // Once the first has gone, the next start is the one.
        first.reset();
        SingleInstance third(connection(QStringLiteral("third")), m_dir.path());
        QVERIFY(third.claim());
    }

    void withoutABusALockFileDecides()
    {
        auto first = std::make_unique<SingleInstance>(noBus(QStringLiteral("lock-first")), m_dir.path());
        QVERIFY(first->claim());
        LogCapture log;
        SingleInstance second(noBus(QStringLiteral("lock-second")), m_dir.path());
        QVERIFY(!second.claim());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ℹ️ Kestrum is already running")});
        first.reset();
        SingleInstance third(noBus(QStringLiteral("lock-third")), m_dir.path());
        QVERIFY(third.claim());
    }

    // The lock decides whichever of the two reaches the bus.
    void busAndNoBusMeetAtTheLock_data()
    {
        QTest::addColumn<bool>("firstOnBus");
        QTest::addColumn<bool>("secondOnBus");
        QTest::newRow("bus, then none") << true << false;
        QTest::newRow("none, then bus") << false << true;
    }

    void busAndNoBusMeetAtTheLock()
    {
        QFETCH(bool, firstOnBus);
        QFETCH(bool, secondOnBus);
        const auto on = [this](bool bus, const QString &name) { return bus ? connection(name) : noBus(name); };
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        auto first = std::make_unique<SingleInstance>(on(firstOnBus, tag + QStringLiteral("-first")), m_dir.path());
        QVERIFY(first->claim());
        LogCapture log;
        SingleInstance second(on(secondOnBus, tag + QStringLiteral("-second")), m_dir.path());
        QVERIFY(!second.claim());
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ℹ️ Kestrum is already running")});
        first.reset();
        SingleInstance third(on(secondOnBus, tag + QStringLiteral("-third")), m_dir.path());
        QVERIFY(third.claim());
    }

    // Only a lock whose process is gone is taken over, never one of a live process, however old.
    void anOldLockOfALiveHolderHolds()
    {
        SingleInstance first(noBus(QStringLiteral("old-first")), m_dir.path());
        QVERIFY(first.claim());
        QFile lock(QDir(m_dir.path()).filePath(QLatin1String(SingleInstance::lockFileName)));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        lock.close();
        SingleInstance second(noBus(QStringLiteral("old-second")), m_dir.path());
        QVERIFY(!second.claim());
    }

    // A Kestrum that took no lock here but holds the name is running: this start ends and leaves no lock.
    void aNameHeldWithoutTheLockEnds()
    {
        QDBusConnection other = connection(QStringLiteral("name-only"));
        QVERIFY(other.registerService(QLatin1String(SingleInstance::serviceName)));
        QTemporaryDir lockFolder;
        {
            SingleInstance start(connection(QStringLiteral("name-second")), lockFolder.path());
            QVERIFY(!start.claim());
            QVERIFY(!QFile::exists(QDir(lockFolder.path()).filePath(QLatin1String(SingleInstance::lockFileName))));
        }
        QVERIFY(other.unregisterService(QLatin1String(SingleInstance::serviceName)));
    }

    // The real program, twice, in every order of bus and no bus: the second ends, the first keeps running and
    // holding the lock.
    void secondProgramEnds_data()
    {
        QTest::addColumn<bool>("firstOnBus");
        QTest::addColumn<bool>("secondOnBus");
        QTest::addColumn<QString>("secondSays");
        QTest::newRow("bus, then bus") << true << true
                                       << QStringLiteral("ℹ️ Kestrum is already running: asked it to open its panel");
        QTest::newRow("bus, then none") << true << false << QStringLiteral("ℹ️ Kestrum is already running");
        QTest::newRow("none, then bus") << false << true << QStringLiteral("ℹ️ Kestrum is already running");
        QTest::newRow("none, then none") << false << false << QStringLiteral("ℹ️ Kestrum is already running");
    }

    void secondProgramEnds()
    {
        QFETCH(bool, firstOnBus);
        QFETCH(bool, secondOnBus);
        QFETCH(QString, secondSays);
        QTemporaryDir home;
        KestrumRun first(home, firstOnBus ? m_bus.address() : QString());
        QVERIFY(first.process().waitForStarted(generousMs));
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(home), first.process().processId(), generousMs);
        if (firstOnBus)
            QTRY_VERIFY_WITH_TIMEOUT(nameOwned(m_bus.address()), generousMs);

        KestrumRun second(home, secondOnBus ? m_bus.address() : QString());
        QVERIFY2(second.process().waitForFinished(generousMs), qPrintable(second.output()));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(second.output().contains(secondSays), qPrintable(second.output()));

        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(lockHolder(home), first.process().processId());
        if (firstOnBus)
            QVERIFY(nameOwned(m_bus.address()));
    }

    // A program that was killed leaves its lock behind; the next start takes it over and runs.
    void aDeadHoldersLockIsTakenOver_data()
    {
        QTest::addColumn<bool>("onBus");
        QTest::newRow("bus") << true;
        QTest::newRow("none") << false;
    }

    void aDeadHoldersLockIsTakenOver()
    {
        QFETCH(bool, onBus);
        const QString bus = onBus ? m_bus.address() : QString();
        QTemporaryDir home;
        {
            KestrumRun killed(home, bus);
            QVERIFY(killed.process().waitForStarted(generousMs));
            QTRY_COMPARE_WITH_TIMEOUT(lockHolder(home), killed.process().processId(), generousMs);
            killed.process().kill();
            QVERIFY(killed.process().waitForFinished(generousMs));
        }
        QVERIFY(lockHolder(home) != 0);

        KestrumRun next(home, bus);
        QVERIFY(next.process().waitForStarted(generousMs));
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(home), next.process().processId(), generousMs);
        if (onBus)
            QTRY_VERIFY_WITH_TIMEOUT(nameOwned(m_bus.address()), generousMs);
        QCOMPARE(next.process().state(), QProcess::Running);
        QVERIFY2(!next.output().contains(QStringLiteral("already running")), qPrintable(next.output()));
    }

private:
    PrivateSessionBus m_bus;
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
