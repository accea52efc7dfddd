// Watched ports: the stored list. What the user is told of them is the notifier's, in tst_portnotifier.
#include "stores/Preferences.h"
#include "stores/WatchedPorts.h"

#include "StoredPreferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Every test gets a new preferences file and a new store built on it: init makes both before each
// test and cleanup drops them after.
class TestWatchedPorts : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<WatchedPorts> m_watched;
    // Counts the tests run so far, so the files are named prefs-1.json, prefs-2.json and so on in
    // the one temporary folder, and no test reads what an earlier one stored.
    int m_case = 0;

private Q_SLOTS:
    void init()
    {
        m_preferences = std::make_unique<Preferences>(m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_case)));
        m_watched = std::make_unique<WatchedPorts>(*m_preferences);
    }

    void cleanup()
    {
        // The store goes first, then the preferences it was built on: the reverse of the order
        // init made them in.
        m_watched.reset();
        m_preferences.reset();
    }

    // What a stored value reads as, however it got into the file: a list of port numbers, each once.
    void storedValues_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: absent
        QTest::addColumn<QList<qint64>>("ports");
        QTest::newRow("absent") << QVariant() << QList<qint64>{};
        QTest::newRow("ports, in stored order") << QVariant(QVariantList{qint64(8080), qint64(3000)})
                                                << QList<qint64>{8080, 3000};
        QTest::newRow("the lowest and highest port") << QVariant(QVariantList{qint64(1), qint64(65535)})
                                                     << QList<qint64>{1, 65535};
        QTest::newRow("a text, no list") << QVariant(QStringLiteral("3000")) << QList<qint64>{};
        QTest::newRow("a lone number") << QVariant(qint64(3000)) << QList<qint64>{};
        QTest::newRow("a dictionary") << QVariant(QVariantMap{{QStringLiteral("3000"), true}}) << QList<qint64>{};
        // 0, -1 and 65536 lie outside 1 to 65535; 3000.0 and 80.5 are not integers; the text,
        // true, the empty value and the nested list are not numbers at all. Only 5432 remains.
        QTest::newRow("entries that are no port")
            << QVariant(QVariantList{qint64(0), qint64(-1), qint64(65536), 3000.0, 80.5, QStringLiteral("8080"), true,
                                     QVariant(), QVariantList{qint64(22)}, qint64(5432)})
            << QList<qint64>{5432};
        // A repeat keeps its first place: 3000, 8080, 3000, 8080 reads as 3000, 8080.
        QTest::newRow("repeats") << QVariant(QVariantList{qint64(3000), qint64(8080), qint64(3000), qint64(8080)})
                                 << QList<qint64>{3000, 8080};
    }

    void storedValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(QList<qint64>, ports);
        // The value goes straight into the file, not through the store.
        StoredPreferences::set(m_preferences->path(), QStringLiteral("watchedPorts"), stored);
        QCOMPARE(m_watched->ports(), ports);
        QCOMPARE(WatchedPorts::fromStored(m_preferences->value(PreferenceKey::WatchedPorts)), ports);
        for (const qint64 port : ports)
            QVERIFY(m_watched->isWatched(port));
        QVERIFY(!m_watched->isWatched(4444));

        // A change keeps what was good and drops the rest.
        m_watched->toggle(4444);
        // The toggle writes back the cleaned list with the new port at the end. For the row of bad
        // entries, the file then holds 5432, 4444.
        QCOMPARE(StoredPreferences::read(m_preferences->path()).value(QStringLiteral("watchedPorts")),
                 QVariant(QVariantList(ports.cbegin(), ports.cend()) << qint64(4444)));
    }

    void changesRoundTrip()
    {
        QSignalSpy changed(m_watched.get(), &WatchedPorts::changed);
        m_watched->toggle(3000);
        m_watched->setWatched(8080, true);
        // Each of the two real changes sends one signal.
        QCOMPARE(changed.count(), 2);
        // Already so: nothing is written and nobody is told.
        m_watched->setWatched(8080, true);
        m_watched->setWatched(5173, false);
        // No port at all.
        m_watched->toggle(0);
        m_watched->setWatched(70000, true);
        QCOMPARE(changed.count(), 2);

        const QVariant stored = QVariant(QVariantList{qint64(3000), qint64(8080)});
        // A new Preferences on the same path, the raw file and a new store all read 3000, 8080. So
        // both changes reached the disk, in the order they were made.
        QCOMPARE(Preferences(m_preferences->path()).value(PreferenceKey::WatchedPorts), stored);
        QCOMPARE(StoredPreferences::read(m_preferences->path()).value(QStringLiteral("watchedPorts")), stored);
        QCOMPARE(WatchedPorts(*m_preferences).ports(), (QList<qint64>{3000, 8080}));

        m_watched->toggle(3000);
        QCOMPARE(m_watched->ports(), QList<qint64>{8080});
        m_watched->setWatched(8080, false);
        QVERIFY(m_watched->ports().isEmpty());
        QCOMPARE(changed.count(), 4);
        // Unwatching the last port stores an empty list; the key stays.
        QCOMPARE(Preferences(m_preferences->path()).value(PreferenceKey::WatchedPorts), QVariant(QVariantList()));

        // A second store on the same preferences hears of it as well.
        WatchedPorts other(*m_preferences);
        QSignalSpy otherChanged(&other, &WatchedPorts::changed);
        m_watched->toggle(9229);
        // One toggle on the first store gives one signal here, and the second store reports 9229
        // without being toggled itself.
        QCOMPARE(otherChanged.count(), 1);
        QVERIFY(other.isWatched(9229));
    }

};

QTEST_GUILESS_MAIN(TestWatchedPorts)
#include "tst_watchedports.moc"
