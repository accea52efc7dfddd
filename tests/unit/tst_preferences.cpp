#include "LogCapture.h"
#include "Preferences.h"
#include "TypedJson.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private Q_SLOTS:
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("%1/preferences.json").arg(QTest::currentTestFunction()));
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    }

    void typesSurviveARoundTrip()
    {
        const QDateTime when(QDate(2026, 12, 12), QTime(21, 30, 5, 123), Qt::UTC);
        const QVariantMap nested{{"at", when}, {"bytes", QByteArray("\x00\xff", 2)}, {"n", qint64(-3)}};
        const QList<std::pair<QString, QVariant>> values{
            {"text", QStringLiteral("Ada \"Lovelace\" \\ ✓ 🚀\n")},
            {"flag", true},
            {"integer", qint64(9007199254740993)},
            {"whole real", 5.0},
            {"real", 0.1},
            {"date", when},
            {"data", QByteArray("\x01\x02\x03")},
            {"array", QVariantList{qint64(1), 2.5, QStringLiteral("x"), false, when}},
            {"dictionary", nested},
        };
        {
            Preferences preferences(m_path);
            for (const auto &[key, value] : values)
                preferences.setValue(key, value);
        }
        Preferences reopened(m_path);
        for (const auto &[key, value] : values) {
            const QVariant read = reopened.value(key);
            QCOMPARE(read.typeId(), value.typeId());
            QCOMPARE(read, value);
        }
        QCOMPARE(reopened.real("whole real"), 5.0);
        QVERIFY(!reopened.integer("whole real"));
        QVERIFY(TypedJson::parse(readAll(m_path)).has_value());
    }

    void wrongTypeReadsAsFallback()
    {
        writeAll(m_path, "{\"flag\": \"yes\", \"name\": 7, \"count\": 1.5, \"when\": {\"$date\": \"not a date\"}}");
        LogCapture log;
        Preferences preferences(m_path);
        QCOMPARE(preferences.boolean("flag", true), true);
        QCOMPARE(preferences.string("name", "fallback"), "fallback");
        QVERIFY(!preferences.integer("count"));
        QVERIFY(!preferences.date("when"));
        QVERIFY(preferences.value("when").typeId() == QMetaType::QVariantMap);
        QVERIFY(log.lines().isEmpty());
    }

    void outsideEditIsSeen()
    {
        Preferences preferences(m_path);
        preferences.setValue("scanInterval", QStringLiteral("5"));
        writeAll(m_path, "{\"scanInterval\": \"2.5\", \"portRangeFrom\": \"3000\"}");
        QCOMPARE(preferences.string("scanInterval"), "2.5");

        // A change made afterwards keeps what the outside edit added.
        preferences.setValue("userName", QStringLiteral("Ada"));
        Preferences other(m_path);
        QCOMPARE(other.string("portRangeFrom"), "3000");
        QCOMPARE(other.string("userName"), "Ada");

        QFile::remove(m_path);
        QVERIFY(!preferences.contains("userName"));
    }

    void unreadableFileIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"userName\": \"Ada\", \"launchAtLo");
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\xff\xfe", 10);
        QTest::newRow("not an object") << QByteArray("[\"userName\"]");
        QTest::newRow("deeply nested") << QByteArray(100000, '[');
    }

    void unreadableFileIsMovedAside()
    {
        QFETCH(QByteArray, content);
        QFile::remove(m_path + ".corrupt");
        QFile::remove(m_path + ".corrupt.2");
        writeAll(m_path, "older damage");
        QVERIFY(QFile::rename(m_path, m_path + ".corrupt"));
        writeAll(m_path, content);

        LogCapture log;
        Preferences preferences(m_path);
        QVERIFY(!preferences.contains("userName"));
        QCOMPARE(readAll(m_path + ".corrupt.2"), content);
        QCOMPARE(readAll(m_path + ".corrupt"), QByteArray("older damage"));
        const QStringList warnings = log.linesStartingWith("⚠️ Preferences file could not be read");
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].contains(m_path + ".corrupt.2"));

        preferences.setValue("userName", QStringLiteral("Ada"));
        QCOMPARE(Preferences(m_path).string("userName"), "Ada");
    }

    void concurrentWritersLoseNoKey()
    {
        Preferences preferences(m_path);
        constexpr int threads = 8;
        constexpr int keysEach = 40;
        QList<QThread *> workers;
        for (int t = 0; t < threads; ++t) {
            workers.append(QThread::create([&preferences, t] {
                for (int k = 0; k < keysEach; ++k)
                    preferences.setValue(QStringLiteral("t%1-k%2").arg(t).arg(k), qint64(t * 1000 + k));
            }));
            workers.last()->start();
        }
        for (QThread *worker : workers) {
            QVERIFY(worker->wait(60000));
            delete worker;
        }
        Preferences reopened(m_path);
        for (int t = 0; t < threads; ++t) {
            for (int k = 0; k < keysEach; ++k)
                QCOMPARE(reopened.integer(QStringLiteral("t%1-k%2").arg(t).arg(k)), qint64(t * 1000 + k));
        }
    }

    void killedWriterNeverLeavesABrokenFile()
    {
        const QString writer = QCoreApplication::applicationDirPath() + "/../helpers/kestrum-test-prefs-writer";
        QVERIFY2(QFile::exists(writer), qPrintable(writer));
        for (int round = 0; round < 200; ++round) {
            QProcess process;
            process.start(writer, {m_path});
            QVERIFY(process.waitForReadyRead(10000));
            QThread::usleep(QRandomGenerator::global()->bounded(20000));
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(10000));

            QString error;
            const std::optional<QVariant> parsed = TypedJson::parse(readAll(m_path), &error);
            QVERIFY2(parsed && parsed->typeId() == QMetaType::QVariantMap,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error)));
        }
        QVERIFY(!QFile::exists(m_path + ".corrupt"));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
