/*
 * Tests PortLabelManager against Preferences files in a temporary directory. Labels are trimmed,
 * and blank text removes a label. Each label is stored under a key made of command and port, and a
 * new Preferences on the same path reads it back. Each setLabel merges onto what the file holds at
 * that moment, so another writer's entries survive. A stored value of the wrong shape reads as no
 * labels and stays in the file until the next setLabel replaces it.
 */
#include "stores/PortLabelManager.h"
#include "stores/Preferences.h"

#include "StoredPreferences.h"

#include <QTemporaryDir>
#include <QTest>

class TestPortLabelManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    int m_case = 0;

private Q_SLOTS:
    // QTest calls init before each test function and each data row, so every case gets its own
    // file and never reads an earlier case's labels.
    void init() { m_path = m_dir.filePath(QStringLiteral("prefs-%1.json").arg(++m_case)); }

    void setTrimRemoveAndPersist()
    {
        {
            Preferences preferences(m_path);
            PortLabelManager labels(preferences);
            labels.setLabel("node", 3000, "  My API  ");
            labels.setLabel("vite", 5173, "Front\n");
            // Text that is only whitespace trims to nothing, so it removes the vite-5173 label set
            // just before; that is why the stored map holds only node-3000.
            labels.setLabel("vite", 5173, " \t\n ");
            QCOMPARE(labels.label("node", 3000), "My API");
            QCOMPARE(labels.label("vite", 5173), QString());
            QCOMPARE(preferences.value(PreferenceKey::PortLabels), QVariant(QVariantMap{{"node-3000", "My API"}}));
        }
        // A new launch, and the process restarted under another pid: the label is keyed by command and port.
        Preferences preferences(m_path);
        PortLabelManager labels(preferences);
        QCOMPARE(labels.label("node", 3000), "My API");
        // The key joins command and port with a hyphen, so ("node", 3000) gives "node-3000", with
        // no pid in it.
        QCOMPARE(PortLabelManager::labelKey("node", 3000), "node-3000");
    }

    // A label stored by another writer after this one loaded survives this one's next change.
    void changesBuildOnWhatIsStoredNow()
    {
        Preferences preferences(m_path);
        PortLabelManager labels(preferences);
        labels.setLabel("node", 3000, "API");

        Preferences elsewhere(m_path);
        PortLabelManager other(elsewhere);
        other.setLabel("vite", 5173, "Front");

        labels.setLabel("go", 8080, "Backend");
        const QVariantMap all{{"node-3000", "API"}, {"vite-5173", "Front"}, {"go-8080", "Backend"}};
        QCOMPARE(preferences.value(PreferenceKey::PortLabels), QVariant(all));
        QCOMPARE(labels.portLabels(), all);

        // Clearing with empty text removes node-3000. The next change through labels must reread
        // the file, or it would write its own loaded copy of node-3000 back.
        other.setLabel("node", 3000, "");
        labels.setLabel("go", 8080, "Server");
        QCOMPARE(StoredPreferences::read(m_path).value("portLabels"),
                 QVariant(QVariantMap{{"vite-5173", "Front"}, {"go-8080", "Server"}}));
    }

    void wrongShapeIsIgnoredUntilTheNextSave_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("a value that is not text") << QVariant(QVariantMap{{"node-3000", "API"}, {"pg-5432", qint64(5)}});
        QTest::newRow("not a dictionary") << QVariant(QVariantList{QStringLiteral("node-3000")});
        QTest::newRow("text") << QVariant(QStringLiteral("node-3000=API"));
    }

    void wrongShapeIsIgnoredUntilTheNextSave()
    {
        QFETCH(QVariant, stored);
        Preferences preferences(m_path);
        StoredPreferences::set(m_path, "portLabels", stored);
        PortLabelManager labels(preferences);
        QVERIFY(labels.portLabels().isEmpty());
        // Loading a bad value only ignores it; nothing is written until a label changes.
        QCOMPARE(StoredPreferences::read(m_path).value("portLabels"), stored);

        labels.setLabel("go", 8080, "Backend");
        QCOMPARE(preferences.value(PreferenceKey::PortLabels), QVariant(QVariantMap{{"go-8080", "Backend"}}));
    }
};

QTEST_GUILESS_MAIN(TestPortLabelManager)
#include "tst_portlabelmanager.moc"
