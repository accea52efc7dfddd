// The feedback cards against the local backend: what the user enters lands in the tables as it should.
#include "backend/BackendClient.h"
#include "backend/InstallTracker.h"
#include "backend/NotificationManager.h"

#include "PanelStores.h"
#include "PanelWindow.h"
#include "TestBackend.h"

#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Imports the statically linked QML plugin so PanelWindow can create the card's QML types.
Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

namespace {

// Builds a dismissable notification of the given type; its id is what later lands in
// notification_id and in shownNotificationIds once feedback is saved.
AppNotification request(AppNotification::Type type, qint64 id)
{
    AppNotification n;
    n.id = id;
    n.type = type;
    n.title = QStringLiteral("Tell us");
    n.description = QStringLiteral("What happened?");
    n.dismissable = true;
    return n;
}

} // namespace

class TestFeedbackOverlays : public QObject
{
    Q_OBJECT

    TestBackend m_backend;
    // The objects are held in unique_ptrs so init can rebuild the whole chain for each case and
    // cleanup can tear it down in dependency order.
    std::unique_ptr<PanelStores> m_stores;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<InstallTracker> m_install;
    std::unique_ptr<NotificationManager> m_manager;
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PanelController> m_panel;
    std::unique_ptr<PanelWindow> m_window;

    // Dereferences the panel's announcement pointer without a check; callers use it only after
    // init has built the panel.
    AnnouncementBackend &card() { return *m_panel->announcement(); }

    // Returns the text property of the visible item with that name, or an empty string when no
    // such item is visible.
    QString editorText(const char *field)
    {
        QQuickItem *editor = m_window->visibleItem(QLatin1String(field));
        return editor ? editor->property("text").toString() : QString();
    }

private Q_SLOTS:
    void init()
    {
        m_backend.fault({});
        // Both feedback tables are emptied so each case can count and read back only its own rows.
        m_backend.sql("delete from kestrum_reviews; delete from kestrum_bugs;");
        m_stores = std::make_unique<PanelStores>();
        m_client = std::make_unique<BackendClient>(m_backend.config());
        // isConnected always answers true, so tracking never stops for lack of network in these
        // cases.
        m_install = std::make_unique<InstallTracker>(InstallTrackerSetup{
            .preferences = m_stores->preferences,
            .backend = *m_client,
            .autostart = m_stores->launchAtLogin.autostart(),
            .isConnected = [] { return true; },
        });
        m_manager = std::make_unique<NotificationManager>(
            NotificationManagerSetup{m_stores->preferences, *m_client, *m_install});
        m_scanner = m_stores->makeScanner();

        PanelServices services = m_stores->services(*m_scanner);
        NotificationManager &manager = *m_manager;
        // Routes the card's actions to the NotificationManager, leaving the URL actions empty. The
        // lambdas capture the manager by reference, which is why cleanup resets the panel and
        // window before the manager.
        services.announcementActions = AnnouncementActions{
            .markShown = [&manager](qint64 id) { manager.markNotificationAsShown(id); },
            .saveFeedback = [&manager](Feedback feedback) { return manager.saveFeedback(std::move(feedback)); },
            .openUrl = {},
            .websiteUrl = {},
        };
        m_panel = std::make_unique<PanelController>(std::move(services));
        m_window = std::make_unique<PanelWindow>(*m_panel);
    }

    void cleanup()
    {
        // Restores the grant that refusedInsertKeepsTheText revokes; cleanup runs after every case
        // whatever its outcome, so the next case starts with inserts allowed.
        m_backend.sql("grant insert on kestrum_bugs to anon");
        m_backend.fault({});
        // Reset in reverse order of construction: the window uses the panel, and the panel's
        // actions use the manager, which uses the install tracker and client.
        m_window.reset();
        m_panel.reset();
        m_scanner.reset();
        m_manager.reset();
        m_install.reset();
        m_client.reset();
    }

    void ratingWithBlankReview()
    {
        card().show(request(AppNotification::Type::rating, 31));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("titleText")));
        // From the star row's starting value, three Right presses and one Left leave a rating of
        // 2, as the read-back expects.
        QVERIFY(m_window->tabTo(QStringLiteral("starRow")));
        m_window->key(Qt::Key_Right);
        m_window->key(Qt::Key_Right);
        m_window->key(Qt::Key_Right);
        m_window->key(Qt::Key_Left);
        // Tab moves to the review editor; a review of only spaces is stored as a null review_text.
        m_window->key(Qt::Key_Tab);
        m_window->type(QStringLiteral("   "));
        QVERIFY(m_window->press(QStringLiteral("Rate")));
        QTRY_VERIFY_WITH_TIMEOUT(card().succeeded(), 10000);
        QCOMPARE(m_backend.sql("select rating, review_text is null, notification_id from kestrum_reviews"),
                 QStringList{"2|t|31"});
        // A successful save marks the notification shown, so 31 appears in the set.
        QCOMPARE(m_manager->shownNotificationIds(), QSet<qint64>{31});
    }

    void bugReportTrimmed()
    {
        card().show(request(AppNotification::Type::bugReport, 32));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("titleText")));
        // The editor has the focus as the card opens.
        m_window->type(QStringLiteral("   it hangs"));
        m_window->key(Qt::Key_Return);
        m_window->type(QStringLiteral("after sleep  "));
        m_window->key(Qt::Key_Return);
        QVERIFY(m_window->press(QStringLiteral("Report")));
        QTRY_VERIFY_WITH_TIMEOUT(card().succeeded(), 10000);
        QCOMPARE(m_backend.sql("select description = E'it hangs\\nafter sleep', notification_id from kestrum_bugs"),
                 QStringList{"t|32"});
        QCOMPARE(m_manager->shownNotificationIds(), QSet<qint64>{32});
    }

    // A refused insert: the card stays open with the text as typed, and nothing is marked.
    void refusedInsertKeepsTheText()
    {
        // Without insert permission for anon, the bug insert is refused by the backend.
        m_backend.sql("revoke insert on kestrum_bugs from anon");
        card().show(request(AppNotification::Type::bugReport, 33));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("titleText")));
        m_window->type(QStringLiteral("  it hangs  "));
        QVERIFY(m_window->press(QStringLiteral("Report")));
        // Waiting for the busy flag to clear rather than for success, because success never comes
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(!card().isBusy(), 10000);
        QVERIFY(card().isOpen());
        QVERIFY(!card().succeeded());
        // The editor still holds the untrimmed text, so the user can send it again unchanged.
        QCOMPARE(editorText("textEditor"), QStringLiteral("  it hangs  "));
        QVERIFY(m_manager->shownNotificationIds().isEmpty());
        QVERIFY(m_backend.sql("select count(*) from kestrum_bugs") == QStringList{"0"});
    }

    // Pressed again while the first request runs: one row.
    void secondPressWhileSendingSendsNothing()
    {
        // Delays POST requests by 1.5 s, which keeps the card busy long enough for the extra key
        // presses below.
        m_backend.fault({{"delay_ms", 1500}, {"method", "POST"}, {"count", -1}});
        card().show(request(AppNotification::Type::bugReport, 34));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("titleText")));
        m_window->type(QStringLiteral("twice"));
        QVERIFY(m_window->press(QStringLiteral("Report")));
        QTRY_VERIFY(card().isBusy());
        // Space presses while the card is busy must not start another insert.
        m_window->key(Qt::Key_Space);
        m_window->key(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(card().succeeded(), 10000);
        // The extra pause gives any late second insert time to land before the count is taken.
        QTest::qWait(500);
        QCOMPARE(m_backend.sql("select count(*) from kestrum_bugs"), QStringList{"1"});
    }
};

// QTEST_MAIN rather than the GUI-less form, because the cases create a PanelWindow.
QTEST_MAIN(TestFeedbackOverlays)
#include "tst_feedbackoverlays.moc"
