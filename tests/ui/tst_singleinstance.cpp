// One Kestrum per session, over a private session bus, and with a lock file whether there is a bus or not.
#include "app/SingleInstance.h"

#include "LogCapture.h"
#include "PrivateSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts may be slow on a busy machine; these are bounds, not expectations.
constexpr int generousMs = 60000;

QDBusConnection noBus(const QString &name)
{
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
}

// How the real program is started: on the private bus or with none, with XDG_RUNTIME_DIR or without, and from
// which folder.
struct Start
{
    QString busAddress; // empty: no bus
    bool runtimeFolder = true;
    QString workingFolder;
};

// The real program with folders of the test's own. Without a runtime folder its temporary folder is the test's
// "tmp" in `home`.
class KestrumRun
{
public:
    KestrumRun(const QTemporaryDir &home, const Start &start)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.insert(QLatin1String(folder), home.filePath(QLatin1String(folder)));
        if (start.runtimeFolder) {
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        } else {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            QDir().mkpath(home.filePath(QStringLiteral("tmp")));
            environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
        }
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           start.busAddress.isEmpty() ? QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus"))
                                                      : start.busAddress);
        // What this test checks is whether a start ends, not what the program leaves allocated at exit: under
        // the leak checker a report there aborts the program into its crash handler.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        m_process.setProcessEnvironment(environment);
        if (!start.workingFolder.isEmpty())
            m_process.setWorkingDirectory(start.workingFolder);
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

// The pid the lock file in `folder` names, 0 when there is none.
qint64 lockHolder(const QString &folder)
{
    QFile lock(QDir(folder).filePath(QLatin1String(SingleInstance::lockFileName)));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

// Whoever owns what the tests give away: nobody's account.
constexpr uid_t foreignUid = 65534;

// Puts at `path` what a row of the lock folder table names; `elsewhere` is a folder of ours a link points to.
bool makeShape(const QString &path, const QString &shape, const QString &elsewhere)
{
    if (path.isEmpty() || shape == QLatin1String("missing") || shape == QLatin1String("unset"))
        return true;
    const QByteArray name = QFile::encodeName(path);
    if (shape.startsWith(QLatin1String("folder ")) || shape == QLatin1String("relative")) {
        const mode_t mode = shape == QLatin1String("relative") ? 0700 : mode_t(shape.mid(7).toUInt(nullptr, 8));
        // chmod after mkdir: the umask would take bits away.
        return QDir().mkpath(path) && ::chmod(name.constData(), mode) == 0;
    }
    if (shape == QLatin1String("file")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    if (shape == QLatin1String("link"))
        return QFile::link(elsewhere, path);
    if (shape == QLatin1String("foreign folder"))
        return ::mkdir(name.constData(), 0700) == 0 && ::chown(name.constData(), foreignUid, foreignUid) == 0;
    if (shape == QLatin1String("foreign link"))
        return QFile::link(elsewhere, path) && ::lchown(name.constData(), foreignUid, foreignUid) == 0;
    return false;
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

    // Two starts at the same moment: the later one finds the lock taken before its holder has reached the bus,
    // and still gets the holder's panel opened once the holder's name comes.
    void aStartBesideAStartingHolderStillShows()
    {
        QLockFile held(QDir(m_dir.path()).filePath(QLatin1String(SingleInstance::lockFileName)));
        QVERIFY(held.tryLock(0));
        // The holder as the bus sees it; its lock, taken above, is stood in for by one of its own elsewhere.
        QTemporaryDir holderFolder;
        SingleInstance holder(connection(QStringLiteral("starting-holder")), holderFolder.path());
        QSignalSpy shown(&holder, &SingleInstance::showRequested);
        bool holderClaimed = false;
        QTimer::singleShot(0, &holder, [&] { holderClaimed = holder.claim(); });

        LogCapture log;
        SingleInstance second(connection(QStringLiteral("starting-second")), m_dir.path(), generousMs);
        QVERIFY(!second.claim());
        QVERIFY(holderClaimed);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("ℹ️ Kestrum is already running: asked it to open its panel")});
    }

    // A folder that is not absolute would put the lock wherever Kestrum was started from: none is taken there,
    // and the bus alone keeps a second start out.
    void aFolderThatIsNotAbsoluteTakesNoLock_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("none") << QString();
        QTest::newRow("relative") << QStringLiteral("run");
    }

    void aFolderThatIsNotAbsoluteTakesNoLock()
    {
        QFETCH(QString, folder);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        QTemporaryDir startedFrom;
        QVERIFY(QDir(startedFrom.path()).mkdir(QStringLiteral("run")));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startedFrom.path()));
        LogCapture log;
        bool claimed[2] = {};
        {
            SingleInstance first(connection(tag + QStringLiteral("-first")), folder);
            claimed[0] = first.claim();
            SingleInstance second(connection(tag + QStringLiteral("-second")), folder);
            claimed[1] = second.claim();
        }
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(claimed[0]);
        QVERIFY(!claimed[1]);
        QVERIFY(!QFile::exists(QDir(startedFrom.path()).filePath(QLatin1String(SingleInstance::lockFileName))));
        QVERIFY(!QFile::exists(QDir(startedFrom.path()).filePath(QStringLiteral("run/") + SingleInstance::lockFileName)));
        QCOMPARE(log.count(QStringLiteral("⚠️ No private folder for the lock file: only the session bus keeps a second "
                                          "Kestrum out")),
                 2);
    }

    // $XDG_RUNTIME_DIR holds the lock only where no one else can write into it; otherwise kestrum-<uid> in the
    // temporary folder does, made for it or put right, and never one that is someone else's.
    void theLockFolderIsOurs_data()
    {
        QTest::addColumn<QString>("runtime");   // what stands at $XDG_RUNTIME_DIR
        QTest::addColumn<QString>("own");       // what stands at kestrum-<uid> in the temporary folder
        QTest::addColumn<QString>("expected");  // "runtime", "own" or "none"
        QTest::newRow("runtime folder, 0700") << "folder 0700" << "missing" << "runtime";
        QTest::newRow("runtime folder, 0755") << "folder 0755" << "missing" << "runtime";
        QTest::newRow("runtime folder the group can write") << "folder 0770" << "missing" << "own";
        QTest::newRow("runtime folder all can write") << "folder 0777" << "missing" << "own";
        QTest::newRow("runtime folder of another user") << "foreign folder" << "missing" << "own";
        QTest::newRow("runtime folder behind a link") << "link" << "missing" << "own";
        QTest::newRow("relative runtime folder") << "relative" << "missing" << "own";
        QTest::newRow("missing runtime folder") << "missing" << "missing" << "own";
        QTest::newRow("no runtime folder, own one there") << "unset" << "folder 0700" << "own";
        QTest::newRow("no runtime folder, own one open to all") << "unset" << "folder 0777" << "own";
        QTest::newRow("no runtime folder, a link of ours in its place") << "unset" << "link" << "own";
        QTest::newRow("no runtime folder, a file of ours in its place") << "unset" << "file" << "own";
        QTest::newRow("no runtime folder, another user's in its place") << "unset" << "foreign folder" << "none";
        QTest::newRow("no runtime folder, another user's link") << "unset" << "foreign link" << "none";
    }

    void theLockFolderIsOurs()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, own);
        QFETCH(QString, expected);
        if ((runtime.startsWith(QLatin1String("foreign")) || own.startsWith(QLatin1String("foreign"))) && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QTemporaryDir dir;
        // A relative runtime folder is refused even where it would name a good one.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString temporary = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        const QString ownPath = QDir(temporary).filePath(QStringLiteral("kestrum-%1").arg(::geteuid()));
        QString runtimePath = dir.filePath(QStringLiteral("runtime"));
        if (runtime == QLatin1String("relative"))
            runtimePath = QStringLiteral("runtime");
        else if (runtime == QLatin1String("unset"))
            runtimePath.clear();
        QVERIFY(makeShape(runtimePath, runtime, elsewhere));
        QVERIFY(makeShape(ownPath, own, elsewhere));

        LogCapture log;
        const QString folder = SingleInstance::privateFolder(runtimePath, temporary);
        if (expected == QLatin1String("runtime")) {
            QCOMPARE(folder, runtimePath);
        } else if (expected == QLatin1String("own")) {
            QCOMPARE(folder, ownPath);
            struct stat info = {};
            QCOMPARE(::lstat(QFile::encodeName(ownPath).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::geteuid());
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        } else {
            QVERIFY2(folder.isEmpty(), qPrintable(folder));
            // Someone else's is left as it was.
            struct stat info = {};
            QCOMPARE(::lstat(QFile::encodeName(ownPath).constData(), &info), 0);
            QCOMPARE(info.st_uid, uid_t(foreignUid));
        }
        // What a link pointed to is never touched.
        QVERIFY(QFileInfo(elsewhere).isDir());
        const int warnings = runtimePath.isEmpty() || expected == QLatin1String("runtime") ? 0 : 1;
        QCOMPARE(log.linesStartingWith(QStringLiteral("⚠️ XDG_RUNTIME_DIR (")).size(), warnings);
    }

    // Without XDG_RUNTIME_DIR, starts from different folders still meet at one lock: the second ends.
    void withoutARuntimeFolderStartsFromAnywhereMeet()
    {
        QTemporaryDir home;
        QTemporaryDir startedFrom[2];
        const QString lockFolder = home.filePath(QStringLiteral("tmp/kestrum-%1").arg(::geteuid()));
        KestrumRun first(home, {.runtimeFolder = false, .workingFolder = startedFrom[0].path()});
        QVERIFY(first.process().waitForStarted(generousMs));
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(lockFolder), first.process().processId(), generousMs);

        KestrumRun second(home, {.runtimeFolder = false, .workingFolder = startedFrom[1].path()});
        QVERIFY2(second.process().waitForFinished(generousMs), qPrintable(second.output()));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(second.output().contains(QStringLiteral("ℹ️ Kestrum is already running")), qPrintable(second.output()));
        QCOMPARE(first.process().state(), QProcess::Running);
        for (const QTemporaryDir &folder : startedFrom)
            QVERIFY(!QFile::exists(folder.filePath(QLatin1String(SingleInstance::lockFileName))));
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
        KestrumRun first(home, {.busAddress = firstOnBus ? m_bus.address() : QString()});
        QVERIFY(first.process().waitForStarted(generousMs));
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(home.path()), first.process().processId(), generousMs);
        if (firstOnBus)
            QTRY_VERIFY_WITH_TIMEOUT(nameOwned(m_bus.address()), generousMs);

        KestrumRun second(home, {.busAddress = secondOnBus ? m_bus.address() : QString()});
        QVERIFY2(second.process().waitForFinished(generousMs), qPrintable(second.output()));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(second.output().contains(secondSays), qPrintable(second.output()));

        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(lockHolder(home.path()), first.process().processId());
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
            KestrumRun killed(home, {.busAddress = bus});
            QVERIFY(killed.process().waitForStarted(generousMs));
            QTRY_COMPARE_WITH_TIMEOUT(lockHolder(home.path()), killed.process().processId(), generousMs);
            killed.process().kill();
            QVERIFY(killed.process().waitForFinished(generousMs));
        }
        QVERIFY(lockHolder(home.path()) != 0);

        KestrumRun next(home, {.busAddress = bus});
        QVERIFY(next.process().waitForStarted(generousMs));
        QTRY_COMPARE_WITH_TIMEOUT(lockHolder(home.path()), next.process().processId(), generousMs);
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
