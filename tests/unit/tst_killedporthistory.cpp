/*
 * Unit tests for KilledPortHistory, which keeps killed listeners newest first as a JSON array
 * under one preference key. Each test gets its own preferences file and a ManualClock, so
 * timestamps move by advancing the clock, not by waiting. addRecord inserts asynchronously, so
 * each check after it first waits through settle or QTRY_COMPARE, while storedJson reads the file
 * back through a fresh Preferences. The tests cover reading records back, merging with another
 * writer of the file, the 200-record cap, rejecting malformed stores, clearing, and the text form
 * of a record's id.
 */
#include "stores/KilledPortHistory.h"
#include "stores/Preferences.h"

#include "ManualClock.h"
#include "StoredPreferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds a PortInfo with a fresh record id and a raw line shaped like one lsof listing line, so a
// record's pathDetails can be compared with it.
PortInfo port(qint64 pid, qint64 number, const QString &command = QStringLiteral("node"))
{
    return PortInfo{makeRecordId(), command, pid, number,
                    QStringLiteral("%1 %2 dev 23u IPv4 0xabc 0t0 TCP *:%3 (LISTEN)").arg(command).arg(pid).arg(number)};
}

// Waits for the queued insertions of addRecord.
void settle(KilledPortHistory &history, qsizetype expected)
{
    // QTRY_COMPARE polls while the event loop runs, which lets the queued insertions happen; a
    // plain QCOMPARE right after addRecord would still see the old size.
    QTRY_COMPARE(history.records().size(), expected);
}

} // namespace

class TestKilledPortHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    ManualClock m_clock;
    int m_case = 0;

    // A new Preferences on the same path reads what the file holds now, independent of the
    // instance a test is working with.
    QByteArray storedJson() const { return Preferences(m_path).data(PreferenceKey::KilledPortHistory); }

private Q_SLOTS:
    // Incrementing m_case gives each test function, and each data row, a file of its own, so no
    // test sees records left by an earlier one.
    void init() { m_path = m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_case)); }

    void recordsNewestFirstAndReadsBack()
    {
        {
            Preferences preferences(m_path);
            KilledPortHistory history(preferences, &m_clock);
            history.addRecord(port(4711, 3000));
            m_clock.advance(1500ms);
            history.addRecord(port(4711, 3000)); // same pid and port later: a record of its own
            settle(history, 2);
            QVERIFY(history.records()[0].id() != history.records()[1].id());
            // The 1500 ms clock advance makes the second insertion newer, and it sits at index 0,
            // which shows new records go to the front.
            QVERIFY(history.records()[0].secondsSince2001 > history.records()[1].secondsSince2001);
        }
        // Reopening the path after the inner scope ended checks that the records reached storage
        // and were not only held in memory.
        Preferences preferences(m_path);
        KilledPortHistory reopened(preferences, &m_clock);
        QCOMPARE(reopened.records().size(), 2);
        const KilledPortRecord &record = reopened.records()[1];
        QCOMPARE(record.command, "node");
        QCOMPARE(record.pid, 4711);
        QCOMPARE(record.port, 3000);
        QCOMPARE(record.pathDetails, port(4711, 3000).rawLine);
        // Index 1 is the older record, taken 1500 ms before the clock's current time.
        QCOMPARE(record.timestamp(), m_clock.now().addMSecs(-1500));

        // The stored form: an array of objects with the five keys, time since 2001 as a number.
        const QJsonArray array = QJsonDocument::fromJson(storedJson()).array();
        QCOMPARE(array.size(), 2);
        const QJsonObject first = array[1].toObject();
        // QJsonObject lists its keys sorted, so this also checks that exactly these five keys are
        // written and no others.
        QCOMPARE(first.keys(), (QStringList{"command", "pathDetails", "pid", "port", "timestamp"}));
        // The stored number is the Unix-epoch seconds less 978307200; a record at Unix time
        // 1765307200 is stored as 787000000.
        QCOMPARE(first["timestamp"].toDouble(), record.timestamp().toMSecsSinceEpoch() / 1000.0 - 978307200.0);
    }

    // Another writer of the same file (another copy of the store, as another process has) adds a record after
    // this one loaded: the next kill here builds on it, never on the copy read at start-up.
    void changesBuildOnWhatIsStoredNow()
    {
        Preferences preferences(m_path);
        KilledPortHistory history(preferences, &m_clock);
        history.addRecord(port(1, 3000));
        settle(history, 1);

        Preferences elsewhere(m_path);
        KilledPortHistory other(elsewhere, &m_clock);
        other.addRecord(port(2, 4000));
        settle(other, 2);

        // history last loaded only its own record, yet after this insertion it holds three, with
        // other's record in the middle, so it read the store again before inserting.
        history.addRecord(port(3, 5000));
        settle(history, 3);
        QCOMPARE(KilledPortHistory::decode(storedJson())->size(), 3);
        QCOMPARE(history.records()[1].pid, 2);

        // other's clear writes an empty array, and history's next insertion starts from that, so
        // its list drops from three records to one.
        other.clear();
        QCOMPARE(storedJson(), QByteArray("[]"));
        history.addRecord(port(4, 6000));
        settle(history, 1);
        QCOMPARE(KilledPortHistory::decode(storedJson())->size(), 1);
    }

    void keepsTheNewest200()
    {
        Preferences preferences(m_path);
        QList<KilledPortRecord> full;
        for (int i = 0; i < 200; ++i)
            full.append({QStringLiteral("p%1").arg(i), i + 1, 3000 + i, QString(), 800000000.0 - i});
        preferences.setValue(PreferenceKey::KilledPortHistory, KilledPortHistory::encode(full));

        KilledPortHistory history(preferences, &m_clock);
        QCOMPARE(history.records().size(), 200);
        history.addRecord(port(9999, 8080));
        QTRY_COMPARE(history.records().first().pid, 9999);
        QCOMPARE(history.records().size(), 200);
        // The new record pushes out the oldest, p199, which leaves p198 last.
        QCOMPARE(history.records().last().command, "p198");
        QCOMPARE(KilledPortHistory::decode(storedJson())->size(), 200);
    }

    void longerStoredListIsCutOnLoad()
    {
        Preferences preferences(m_path);
        QList<KilledPortRecord> stored;
        for (int i = 0; i < 250; ++i)
            stored.append({QStringLiteral("p%1").arg(i), i + 1, 3000 + i, QString(), 800000000.0 - i});
        preferences.setValue(PreferenceKey::KilledPortHistory, KilledPortHistory::encode(stored));

        KilledPortHistory history(preferences, &m_clock);
        // Loading keeps the first 200 in stored order, p0 to p199, and the decode below shows that
        // the shortened list is written back.
        QCOMPARE(history.records().size(), 200);
        QCOMPARE(history.records().first().command, "p0");
        QCOMPARE(history.records().last().command, "p199");
        QCOMPARE(KilledPortHistory::decode(storedJson())->size(), 200);
    }

    void undecodableStoreStartsEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("not JSON") << QVariant(QByteArray("{oops"));
        QTest::newRow("object, not array") << QVariant(QByteArray("{\"command\":\"node\"}"));
        QTest::newRow("missing key")
            << QVariant(QByteArray("[{\"command\":\"node\",\"pid\":1,\"port\":2,\"timestamp\":3}]"));
        QTest::newRow("wrong type")
            << QVariant(QByteArray("[{\"command\":\"node\",\"pid\":\"1\",\"port\":2,\"pathDetails\":\"\",\"timestamp\":3}]"));
        QTest::newRow("fractional pid")
            << QVariant(QByteArray("[{\"command\":\"node\",\"pid\":1.5,\"port\":2,\"pathDetails\":\"\",\"timestamp\":3}]"));
        // A QString holding "[]" also counts as undecodable, because only byte data is read as the
        // stored JSON.
        QTest::newRow("text instead of data") << QVariant(QStringLiteral("[]"));
        QTest::newRow("nothing stored") << QVariant();
    }

    void undecodableStoreStartsEmpty()
    {
        QFETCH(QVariant, stored);
        Preferences preferences(m_path);
        StoredPreferences::set(preferences.path(), "killedPortHistory", stored);
        KilledPortHistory history(preferences, &m_clock);
        QVERIFY(history.records().isEmpty());
        // Every rejected value, and a missing one, is replaced in the file by an empty JSON array
        // stored as bytes.
        QCOMPARE(StoredPreferences::read(preferences.path()).value("killedPortHistory"), QVariant(QByteArray("[]")));
    }

    void clearingStoresAnEmptyArray()
    {
        Preferences preferences(m_path);
        KilledPortHistory history(preferences, &m_clock);
        QSignalSpy changed(&history, &KilledPortHistory::recordsChanged);
        history.addRecord(port(1, 80));
        settle(history, 1);
        history.clear();
        QVERIFY(history.records().isEmpty());
        QCOMPARE(StoredPreferences::read(preferences.path()).value("killedPortHistory"), QVariant(QByteArray("[]")));
        // One signal comes from the insertion and one from the clear.
        QCOMPARE(changed.count(), 2);
    }

    void identity_data()
    {
        QTest::addColumn<double>("secondsSince2001");
        QTest::addColumn<QString>("id");
        // The id joins pid, port and Unix-epoch seconds: 787000000 + 978307200 = 1765307200,
        // printed with ".0" when the seconds are whole.
        QTest::newRow("whole seconds") << 787000000.0 << "4711-3000-1765307200.0";
        QTest::newRow("fraction") << 787000000.25 << "4711-3000-1765307200.25";
        // 0.1 + 978307200 prints as 978307200.1, the shortest text that reads back as the same
        // double, and not a longer decimal expansion.
        QTest::newRow("shortest round trip") << 0.1 << "4711-3000-978307200.1";
    }

    void identity()
    {
        QFETCH(double, secondsSince2001);
        QFETCH(QString, id);
        const KilledPortRecord record{"node", 4711, 3000, QString(), secondsSince2001};
        QCOMPARE(record.id(), id);
    }
};

QTEST_GUILESS_MAIN(TestKilledPortHistory)
#include "tst_killedporthistory.moc"
