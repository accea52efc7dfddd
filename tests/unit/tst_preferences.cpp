/*
 * Tests the preferences store against its file: each key's name, type and fallback; exact type
 * round-trips through TypedJson; and edits made outside the store, whether finished, half-written
 * or made within one clock tick. It also covers unreadable files being renamed to numbered
 * ".corrupt" names, changes from many threads and from two processes joined under a ".lock" file,
 * saving when that lock cannot be taken, and a writer killed mid-write. init gives each test
 * function its own folder, so data rows of one function share a file and remove it first.
 */
#include "stores/Preferences.h"
#include "stores/TypedJson.h"

#include "LogCapture.h"
#include "StoredPreferences.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates before writing. QVERIFY inside this void helper returns only from the helper, not from
// the calling test.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The helper writer program, found relative to the test binary's folder. It is given the file
// path, then a mode and its arguments.
QString writerProgram()
{
    return QCoreApplication::applicationDirPath() + "/../helpers/kestrum-test-prefs-writer";
}

// Bounds for a busy machine, not expectations.
constexpr int generousMs = 120000;
// Changes each of two writers makes at once.
constexpr int changesEach = 300;

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The preferences file of the running test function, set by init.
    QString m_path;

private Q_SLOTS:
    void init()
    {
        // The subfolder is named after the current test function, so functions never share a file.
        m_path = m_dir.filePath(QStringLiteral("%1/preferences.json").arg(QTest::currentTestFunction()));
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    }

    void typesSurviveARoundTrip()
    {
        const QDateTime when(QDate(2026, 12, 12), QTime(21, 30, 5, 123), Qt::UTC);
        // The nested map mixes a date, bytes holding a zero byte and 0xff, and a negative integer.
        const QVariantMap nested{{"at", when}, {"bytes", QByteArray("\x00\xff", 2)}, {"n", qint64(-3)}};
        // Each type through a key of that type; the reals, which no key holds on its own, inside the array.
        const QList<std::pair<PreferenceKey, QVariant>> values{
            {PreferenceKey::UserName, QStringLiteral("Ada \"Lovelace\" \\ ✓ 🚀\n")},
            {PreferenceKey::HasCompletedWelcome, true},
            {PreferenceKey::AppPortsKilled, qint64(9007199254740993)},
            {PreferenceKey::AppInstallTimestamp, when},
            {PreferenceKey::KilledPortHistory, QByteArray("\x01\x02\x03")},
            {PreferenceKey::QuietRules, QVariantList{qint64(1), 2.5, 5.0, 0.1, QStringLiteral("x"), false, when}},
            {PreferenceKey::PortLabels, nested},
        };
        {
            // Destroyed at the end of the block, before the file is reopened by a second store.
            Preferences preferences(m_path);
            for (const auto &[key, value] : values)
                preferences.setValue(key, value);
        }
        Preferences reopened(m_path);
        for (const auto &[key, value] : values) {
            const QVariant read = reopened.value(key);
            // The type is compared as well as the value, since QVariant comparison alone can treat
            // an integer and a real as equal.
            QCOMPARE(read.typeId(), value.typeId());
            QCOMPARE(read, value);
        }
        const QVariantList reals = reopened.value(PreferenceKey::QuietRules).toList();
        QCOMPARE(reals.at(2).typeId(), QMetaType::Double); // a whole real stays a real
        QCOMPARE(reals.at(2), QVariant(5.0));
        QCOMPARE(reals.at(3).typeId(), QMetaType::Double);
        // The file on disk must also parse by itself with TypedJson.
        QVERIFY(TypedJson::parse(readAll(m_path)).has_value());
    }

    void tableKeys_data()
    {
        QTest::addColumn<PreferenceKey>("key");
        QTest::addColumn<QString>("name");      // as files of earlier versions hold it
        QTest::addColumn<QVariant>("fallback"); // what an absent key or a value of another type reads as
        QTest::addColumn<QVariant>("stored");   // a value of the key's type
        QTest::addColumn<QVariant>("wrong");    // a value of another type
        const QDateTime when(QDate(2026, 12, 12), QTime(21, 30, 5, 123), Qt::UTC);
        const auto text = [](const char *value) { return QVariant(QString::fromUtf8(value)); };

        QTest::newRow("userName") << PreferenceKey::UserName << "userName" << text("") << text("Ada")
                                  << QVariant(qint64(7));
        QTest::newRow("hasCompletedWelcome") << PreferenceKey::HasCompletedWelcome << "hasCompletedWelcome"
                                             << QVariant(false) << QVariant(true) << text("true");
        QTest::newRow("portRangeFrom") << PreferenceKey::PortRangeFrom << "portRangeFrom" << text("") << text("3000")
                                       << QVariant(qint64(3000));
        QTest::newRow("portRangeTo") << PreferenceKey::PortRangeTo << "portRangeTo" << text("") << text("3999")
                                     << QVariant(3999.0);
        QTest::newRow("autoScanEnabled") << PreferenceKey::AutoScanEnabled << "autoScanEnabled" << QVariant(true)
                                         << QVariant(false) << text("no");
        QTest::newRow("scanInterval") << PreferenceKey::ScanInterval << "scanInterval" << text("5") << text("2.5")
                                      << QVariant(2.5);
        QTest::newRow("notificationsEnabled") << PreferenceKey::NotificationsEnabled << "notificationsEnabled"
                                              << QVariant(true) << QVariant(false) << QVariant(qint64(0));
        QTest::newRow("launchAtLogin") << PreferenceKey::LaunchAtLogin << "launchAtLogin" << QVariant(false)
                                       << QVariant(true) << text("yes");
        QTest::newRow("useChangeGate") << PreferenceKey::UseChangeGate << "useChangeGate" << QVariant(true)
                                       << QVariant(false) << QVariant(qint64(0));
        // The wrong value for killedPortHistory is text holding the same characters as the stored
        // bytes, so only the type tells them apart.
        QTest::newRow("killedPortHistory") << PreferenceKey::KilledPortHistory << "killedPortHistory"
                                           << QVariant(QByteArray()) << QVariant(QByteArray("[]")) << text("[]");
        QTest::newRow("portLabels") << PreferenceKey::PortLabels << "portLabels" << QVariant(QVariantMap())
                                    << QVariant(QVariantMap{{"node-3000", "My API"}})
                                    << QVariant(QVariantList{QStringLiteral("node-3000")});
        QTest::newRow("appInstallID") << PreferenceKey::AppInstallID << "appInstallID" << text("")
                                      << text("0F6E6B8C-3C43-4C4B-9B7A-2E1D0C9B8A76") << QVariant(true);
        QTest::newRow("appInstallTimestamp") << PreferenceKey::AppInstallTimestamp << "appInstallTimestamp"
                                             << QVariant() << QVariant(when)
                                             << QVariant(QVariantMap{{"$date", "not a date"}});
        QTest::newRow("appCountry") << PreferenceKey::AppCountry << "appCountry" << text("") << text("Iceland")
                                    << QVariant(QVariantMap());
        QTest::newRow("appPortsKilled") << PreferenceKey::AppPortsKilled << "appPortsKilled" << QVariant(qint64(0))
                                        << QVariant(qint64(4)) << QVariant(4.0);
        QTest::newRow("appLastTracked") << PreferenceKey::AppLastTracked << "appLastTracked" << QVariant()
                                        << QVariant(when) << QVariant(when.toString(Qt::ISODateWithMs));
        QTest::newRow("quietRules") << PreferenceKey::QuietRules << "quietRules" << QVariant(QVariantList())
                                    << QVariant(QVariantList{qint64(9222), QStringLiteral("code")})
                                    << QVariant(QStringLiteral("9222"));
        QTest::newRow("watchedPorts") << PreferenceKey::WatchedPorts << "watchedPorts" << QVariant(QVariantList())
                                      << QVariant(QVariantList{qint64(3000), qint64(8080)})
                                      << QVariant(qint64(3000));
        QTest::newRow("shownNotificationIds") << PreferenceKey::ShownNotificationIds << "shownNotificationIds"
                                              << QVariant(QVariantList()) << QVariant(QVariantList{qint64(11)})
                                              << QVariant(QVariantMap());
    }

    void tableKeys()
    {
        QFETCH(PreferenceKey, key);
        QFETCH(QString, name);
        QFETCH(QVariant, fallback);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, wrong);
        // The key's name must equal the name files from earlier versions hold.
        QCOMPARE(QString::fromLatin1(PreferenceKeys::name(key)), name);
        QCOMPARE(int(PreferenceKeys::type(key)), stored.typeId());
        // Rows share one folder, so each starts from no file.
        QFile::remove(m_path);
        LogCapture log;
        Preferences preferences(m_path);

        QVERIFY(!preferences.contains(key));
        QCOMPARE(preferences.value(key).typeId(), fallback.typeId());
        QCOMPARE(preferences.value(key), fallback);

        // Through the key, another type is refused; by name (an older version, a hand edit) it is kept as it
        // is but reads as the default.
        preferences.setValue(key, wrong);
        QVERIFY(!preferences.contains(key));
        // A refused setValue logs one line naming the key and leaves the key absent.
        QCOMPARE(log.linesStartingWith("❌ Preference " + name + " not saved").size(), 1);
        // Written straight into the file under the key's name, outside the store's typed setValue.
        StoredPreferences::set(m_path, name, wrong);
        QCOMPARE(StoredPreferences::read(m_path).value(name), wrong);
        QCOMPARE(preferences.value(key).typeId(), fallback.typeId());
        QCOMPARE(preferences.value(key), fallback);

        preferences.setValue(key, stored);
        Preferences reopened(m_path);
        QCOMPARE(reopened.value(key).typeId(), stored.typeId());
        QCOMPARE(reopened.value(key), stored);
        QCOMPARE(StoredPreferences::read(m_path).value(name), stored);
        // Over the whole row only the refusal is logged; the by-name write and the valid save add
        // no line.
        QCOMPARE(log.lines().size(), 1);
    }

    void outsideEditIsSeen()
    {
        Preferences preferences(m_path);
        preferences.setValue(PreferenceKey::ScanInterval, QStringLiteral("5"));
        writeAll(m_path, "{\"scanInterval\": \"2.5\", \"portRangeFrom\": \"3000\"}");
        // The store reads the file again and sees a value written behind its back.
        QCOMPARE(preferences.string(PreferenceKey::ScanInterval), "2.5");

        // A change made afterwards keeps what the outside edit added.
        preferences.setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        Preferences other(m_path);
        QCOMPARE(other.string(PreferenceKey::PortRangeFrom), "3000");
        QCOMPARE(other.string(PreferenceKey::UserName), "Ada");

        QFile::remove(m_path);
        // Once the file is gone, the key the store itself saved reads as absent.
        QVERIFY(!preferences.contains(PreferenceKey::UserName));
    }

    // An outside writer that truncates and then writes in pieces: the store keeps its last good values,
    // neither moves the file aside nor writes over it, and takes the finished file on its next change.
    void slowOutsideWriterLosesNothing()
    {
        Preferences preferences(m_path);
        preferences.setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        preferences.setValue(PreferenceKey::AppCountry, QStringLiteral("Iceland"));

        // The replacement text; only its first 20 bytes are written at first, leaving the file as
        // cut-off JSON.
        const QByteArray next = "{\"userName\": \"Bob\", \"appCountry\": \"Iceland\", \"portRangeFrom\": \"3000\"}";
        QFile writer(m_path);
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(writer.write(next.left(20)) == 20);
        QVERIFY(writer.flush());

        LogCapture log;
        // While the file is unreadable, reads return the last good values.
        QCOMPARE(preferences.string(PreferenceKey::UserName), "Ada");
        QCOMPARE(preferences.string(PreferenceKey::AppCountry), "Iceland");
        preferences.setValue(PreferenceKey::LaunchAtLogin, true);
        // The store's own change is not written over the half-written file, and the file is not
        // renamed aside; one warning is logged instead.
        QCOMPARE(readAll(m_path), next.left(20));
        QVERIFY(!QFile::exists(m_path + ".corrupt"));
        QCOMPARE(log.linesStartingWith("⚠️ Preferences file " + m_path + " is being changed elsewhere").size(), 1);

        QVERIFY(writer.write(next.mid(20)) == next.size() - 20);
        writer.close();
        // Once the writer has closed the file, the next read takes the finished content, including
        // a key the store never set.
        QCOMPARE(preferences.string(PreferenceKey::UserName), "Bob");
        QCOMPARE(preferences.string(PreferenceKey::PortRangeFrom), "3000");
        preferences.setValue(PreferenceKey::LaunchAtLogin, true);
        QCOMPARE(Preferences(m_path).string(PreferenceKey::UserName), "Bob");
        QCOMPARE(Preferences(m_path).boolean(PreferenceKey::LaunchAtLogin), true);
        QVERIFY(!QFile::exists(m_path + ".corrupt"));
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"userName\": \"Ada\", \"launchAtLo");
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\xff\xfe", 10);
        QTest::newRow("not an object") << QByteArray("[\"userName\"]");
        // 100000 opening brackets must be refused as unreadable like the other rows, not parsed.
        QTest::newRow("deeply nested") << QByteArray(100000, '[');
    }

    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        QFile::remove(m_path + ".corrupt");
        QFile::remove(m_path + ".corrupt.2");
        writeAll(m_path, "older damage");
        // An earlier ".corrupt" file already exists, so the new one must become ".corrupt.2" while
        // the older one keeps its content.
        QVERIFY(QFile::rename(m_path, m_path + ".corrupt"));
        writeAll(m_path, content);

        LogCapture log;
        Preferences preferences(m_path);
        QVERIFY(!preferences.contains(PreferenceKey::UserName));
        QCOMPARE(readAll(m_path + ".corrupt.2"), content);
        QCOMPARE(readAll(m_path + ".corrupt"), QByteArray("older damage"));
        const QStringList warnings = log.linesStartingWith("⚠️ Preferences file could not be read");
        QCOMPARE(warnings.size(), 1);
        // The single warning names the file the content was moved to.
        QVERIFY(warnings[0].contains(m_path + ".corrupt.2"));

        preferences.setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        // After the move the store starts empty and saves normally to the original path.
        QCOMPARE(Preferences(m_path).string(PreferenceKey::UserName), "Ada");
    }

    // Every thread adds its own values to one list: a change built on a stale copy would drop another's.
    void concurrentWritersLoseNoKey()
    {
        Preferences preferences(m_path);
        constexpr int threads = 8;
        constexpr int keysEach = 40;
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            // The threads capture preferences by reference; every thread is waited for and deleted
            // before preferences goes out of scope.
            workers.append(QThread::create([&preferences, t] {
                for (int k = 0; k < keysEach; ++k)
                    preferences.update(PreferenceKey::QuietRules, [&](const QVariant &stored) {
                        return QVariant(stored.toList() << QStringLiteral("t%1-k%2").arg(t).arg(k));
                    });
            }));
            workers.last()->start();
        }
        for (QThread *worker : workers) {
            QVERIFY(worker->wait(60000));
            delete worker;
        }
        const QVariantList written = Preferences(m_path).value(PreferenceKey::QuietRules).toList();
        QCOMPARE(written.size(), threads * keysEach);
        for (int t = 0; t < threads; ++t) {
            for (int k = 0; k < keysEach; ++k)
                QVERIFY(written.contains(QStringLiteral("t%1-k%2").arg(t).arg(k)));
        }
    }

    // Two processes change one file at once, as the app and the command line will: each change is made on
    // what the other wrote before it, whichever way it is made, so nothing either of them did is lost.
    void twoProcessesLoseNothing_data()
    {
        // The first writer always adds labels "a-0" to "a-299"; the second runs with the arguments
        // given here.
        QTest::addColumn<QStringList>("other");          // what the second process does
        QTest::addColumn<QStringList>("labels");         // every label there afterwards
        QTest::addColumn<QVariant>("portsKilled");       // the plain key the second one set last
        QStringList first;
        QStringList both;
        for (int n = 0; n < changesEach; ++n) {
            first << QStringLiteral("a-%1").arg(n);
            both << QStringLiteral("a-%1").arg(n) << QStringLiteral("b-%1").arg(n);
        }
        const QString times = QString::number(changesEach);
        // Both processes add labels, giving 600 in all; appPortsKilled is expected to read 0.
        QTest::newRow("both add labels") << QStringList{"labels", "b", times} << both << QVariant(qint64(0));
        // The second process sets and removes plain keys instead, leaving only the first one's
        // labels and the last value it set, changesEach − 1, that is 299.
        QTest::newRow("labels beside sets and removals")
            << QStringList{"settings", times} << first << QVariant(qint64(changesEach - 1));
    }

    void twoProcessesLoseNothing()
    {
        QFETCH(QStringList, other);
        QFETCH(QStringList, labels);
        QFETCH(QVariant, portsKilled);
        QFile::remove(m_path);
        QVERIFY2(QFile::exists(writerProgram()), qPrintable(writerProgram()));
        QProcess writers[2];
        writers[0].start(writerProgram(), {m_path, "labels", "a", QString::number(changesEach)});
        writers[1].start(writerProgram(), QStringList{m_path} + other);
        // Each writer prints something once it is ready, before either is told to start.
        for (QProcess &writer : writers)
            QVERIFY(writer.waitForReadyRead(generousMs));
        // Both told before either is waited for: QProcess writes only when it is waited on.
        for (QProcess &writer : writers) {
            writer.write("go\n");
            QVERIFY(writer.waitForBytesWritten(generousMs));
        }
        for (QProcess &writer : writers) {
            // Both must exit normally with code 0.
            QVERIFY(writer.waitForFinished(generousMs));
            QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
            QCOMPARE(writer.exitCode(), 0);
        }

        const Preferences written(m_path);
        QStringList stored = written.value(PreferenceKey::PortLabels).toMap().keys();
        stored.sort();
        labels.sort();
        QCOMPARE(stored, labels);
        QCOMPARE(written.value(PreferenceKey::AppPortsKilled), portsKilled);
        QVERIFY(!written.contains(PreferenceKey::UserName));
        // The lock file stays afterwards as a regular file beside the preferences file.
        QVERIFY(QFileInfo(m_path + ".lock").isFile());
    }

    // Another writer's change within one tick of the clock, in place and of the same size, leaves the file's
    // time, size and inode as they were: a change made here is still built on what the file holds.
    void aChangeWithinOneTickIsBuiltOn()
    {
        Preferences preferences(m_path);
        preferences.setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        const QByteArray path = QFile::encodeName(m_path);
        struct stat before = {};
        QCOMPARE(::stat(path.constData(), &before), 0);
        QByteArray edited = readAll(m_path);
        QVERIFY(edited.contains("\"Ada\""));
        edited.replace("\"Ada\"", "\"Bob\"");
        writeAll(m_path, edited);
        // utimensat takes access time, then modification time; both are restored from before the
        // edit.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        struct stat after = {};
        QCOMPARE(::stat(path.constData(), &after), 0);
        // Same inode and size confirm the edit left no visible trace in the file's metadata.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);

        preferences.setValue(PreferenceKey::AppCountry, QStringLiteral("Iceland"));
        const Preferences reopened(m_path);
        QCOMPARE(reopened.string(PreferenceKey::UserName), "Bob");
        QCOMPARE(reopened.string(PreferenceKey::AppCountry), "Iceland");
    }

    // A lock file that cannot be opened (here a folder stands in its place) must not keep changes from being
    // saved: they are saved without it, and that is said once.
    void anUnusableLockFileStillSaves()
    {
        // A folder at the lock path makes the lock file impossible to open as a file.
        QVERIFY(QDir().mkpath(m_path + ".lock"));
        LogCapture log;
        Preferences preferences(m_path);
        preferences.setValue(PreferenceKey::UserName, QStringLiteral("Ada"));
        // A set, an update and a removal all go through the lockless path, and each must be saved.
        preferences.update(PreferenceKey::QuietRules, [](const QVariant &) { return QVariantList{qint64(9222)}; });
        preferences.remove(PreferenceKey::UserName);
        const Preferences reopened(m_path);
        QVERIFY(!reopened.contains(PreferenceKey::UserName));
        QCOMPARE(reopened.value(PreferenceKey::QuietRules), QVariant(QVariantList{qint64(9222)}));
        QCOMPARE(log.linesStartingWith("⚠️ Preferences lock " + m_path + ".lock could not be taken").size(), 1);
        // Three changes yet only one log line: the lock problem is reported once.
        QCOMPARE(log.lines().size(), 1);
    }

    // 200 rounds of killing the writer program at a random point in its first 20 ms after it
    // signals it is ready.
    void killedWriterNeverLeavesABrokenFile()
    {
        const QString writer = writerProgram();
        QVERIFY2(QFile::exists(writer), qPrintable(writer));
        for (int round = 0; round < 200; ++round) {
            QProcess process;
            process.start(writer, {m_path});
            QVERIFY(process.waitForReadyRead(10000));
            // The random delay makes SIGKILL land at a different point of the writing each round.
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(10000));

            QString error;
            // Whatever point the kill came at, the file must parse as one map; the round number
            // and parse error are shown on failure.
            const std::optional<QVariant> parsed = TypedJson::parse(readAll(m_path), &error);
            QVERIFY2(parsed && parsed->typeId() == QMetaType::QVariantMap,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
        }
        // No writer found the file unreadable and moved it aside.
        QVERIFY(!QFile::exists(m_path + ".corrupt"));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
