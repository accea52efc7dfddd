/*
 * Exercises the panel's backends without any view, under Qt Test. For each test, init builds fresh
 * stores, a scanner and a PanelController. Before the services reach the controller, the
 * announcement fetch, quit report, terminate and link opening are replaced by lambdas that record
 * into the fixture's fields. Tests then drive the backends directly and check their state, the log
 * lines LogCapture collects and the signals QSignalSpy counts, often against time with QTRY_
 * timeouts and QElapsedTimer bounds. cleanup waits for any scan to end before it destroys the
 * controller and then the scanner.
 */
#include "core/Sleep.h"
#include "scanner/PortScanner.h"
#include "stores/Preferences.h"
#include "stores/Settings.h"
#include "ui/PanelController.h"
#include "ui/announcements/AnnouncementBackend.h"
#include "ui/components/Backdrop.h"
#include "ui/history/ClearHistoryBackend.h"
#include "ui/onboarding/StartupBackend.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"
#include "ui/ports/PortsBackend.h"

#include "LogCapture.h"
#include "PanelStores.h"
#include "RecordingNotifications.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Builds a listed-port record with a fresh id from makeRecordId. Test methods whose `port` column
// shadows this name reach it as ::port.
PortInfo port(qint64 pid, qint64 number, const QString &command = QStringLiteral("node"))
{
    PortInfo info;
    info.id = makeRecordId();
    info.command = command;
    info.pid = pid;
    info.port = number;
    return info;
}

// A card whose action the test decides: it fails, or it succeeds, after a moment.
class ScriptedCard : public CardBackend
{
public:
    using CardBackend::CardBackend;

    // Exposes the protected openCard, so the test can open a bare card that has no port or page of
    // its own.
    void show() { openCard(); }
    void send(bool outcome)
    {
        // runs goes up only when the backend actually starts the task, so it counts the
        // submissions that were let through, not the send calls. The 50 ms sleep keeps the card
        // busy long enough for a second send and a close to arrive while the action runs.
        submit([this, outcome]() -> QCoro::Task<bool> {
            ++runs;
            co_await sleepFor(50ms);
            co_return outcome;
        });
    }

    // Number of actions that started; cardSubmitsOnceAndKeepsAFailureOpen expects 1 after two
    // sends while busy.
    int runs = 0;
};

// The announcement's fields as its overlay reads them; an absent one is an invalid value.
QVariantMap fieldsOf(const AppNotification &notice)
{
    // A set optional becomes a QVariant of its value and an unset one an invalid QVariant. An
    // expected map can therefore tell an absent field from one set to an empty QString, as the
    // promotion-defaults row needs.
    const auto value = [](const auto &field) { return field ? QVariant(*field) : QVariant(); };
    return {{QStringLiteral("actionText"), value(notice.actionText)},
            {QStringLiteral("dismissable"), value(notice.dismissable)},
            {QStringLiteral("submitMessage"), value(notice.submitMessage)},
            {QStringLiteral("image"), value(notice.image)},
            {QStringLiteral("backLink"), value(notice.backLink)}};
}

} // namespace

// Qt Test calls init before and cleanup after each private slot, so every test starts from new
// stores, a new scanner and a new controller.
class TestPanel : public QObject
{
    Q_OBJECT

    // The panel's notifier: the one its settings reach.
    [[nodiscard]] PortNotifier &notifier() const { return m_stores->notifierFor(*m_scanner); }

private Q_SLOTS:
    // Order matters: the preference and settings pointers and the scanner all come from m_stores,
    // and the services are taken from the stores and overridden before they are moved into the
    // controller.
    void init()
    {
        m_stores = std::make_unique<PanelStores>();
        m_preferences = &m_stores->preferences;
        m_settings = &m_stores->settings;
        m_scanner = m_stores->makeScanner();
        // Recording fields are reset so that counts and URLs from an earlier test cannot leak into
        // this one.
        m_terminated = 0;
        m_quitReportDuration = 0ms;
        m_nextNotification.reset();
        m_opened.clear();
        PanelServices services = m_stores->services(*m_scanner);
        // Returns whatever m_nextNotification holds when the check runs, so a test sets it before
        // calling panelShown.
        services.fetchNextNotification = [this]() -> QCoro::Task<std::optional<AppNotification>> {
            co_return m_nextNotification;
        };
        services.settingsActions.terminate = [this] { ++m_terminated; };
        // Sleeps for the duration the quit test chose (0 or 3000 ms), then reports success.
        services.settingsActions.sendQuitReport = [this]() -> QCoro::Task<bool> {
            co_await sleepFor(m_quitReportDuration);
            co_return true;
        };
        services.settingsActions.openUrl = [this](const QUrl &url) { m_opened.append(url.toString()); };
        // Only the first entry, a well-formed https address, is expected to reach openUrl. The
        // malformed string and the file URL must not be opened.
        services.settingsActions.links = {QStringLiteral("https://kestrum.example/"), QStringLiteral("not a url ::"),
                                          QStringLiteral("file:///etc/passwd")};
        // Built last, because the services are moved in and later overrides would not reach it.
        m_panel = std::make_unique<PanelController>(std::move(services));
    }

    void cleanup()
    {
        // A scan the settings or a kill started must end before its scanner goes.
        QTRY_VERIFY_WITH_TIMEOUT(!m_scanner->isScanning(), 10000);
        // The panel goes before the scanner because its services were built from *m_scanner.
        m_panel.reset();
        m_scanner.reset();
        // The kill test's child may still run if that test failed before the kill; it is killed
        // and reaped here.
        if (m_child.state() != QProcess::NotRunning) {
            m_child.kill();
            m_child.waitForFinished(2000);
        }
    }

    void copiesOneSecondApart()
    {
        CopyNoticeBackend &notice = *m_panel->copyNotice();
        // Captures only log lines written after this point, so the count below sees just this
        // test's copies.
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        notice.copy(QStringLiteral("3000"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("3000"));
        QCOMPARE(notice.message(), QStringLiteral("Copied: 3000"));
        QTest::qWait(1000);
        notice.copy(QStringLiteral("41230"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("41230"));
        QCOMPARE(notice.message(), QStringLiteral("Copied: 41230"));
        // Exactly one clipboard log line for the second copy, so each copy logs once.
        QCOMPARE(log.count(QStringLiteral("📋 Copied to clipboard: 41230")), 1);

        // The first copy's timer clears the later notice, about 2 s after the first copy.
        QTRY_COMPARE_WITH_TIMEOUT(notice.message(), QString(), 3000);
        // If the second copy had restarted the clear timer, the notice would clear near 3 s (1 s
        // plus 2 s). Under 2900 ms shows that the first copy's timer cleared it.
        QVERIFY2(clock.elapsed() < 2900, qPrintable(QString::number(clock.elapsed())));
    }

    // The card driven as the user would, without any view: a real child stops once, the card closes itself.
    void killConfirmedReanchorsOnceCancelledNot()
    {
        KillConfirmationBackend &card = *m_panel->killConfirmation();
        QSignalSpy reanchor(m_panel.get(), &PanelController::reanchorRequested);
        QSignalSpy killed(m_panel->stopper(), &PortStopper::killFinished);
        LogCapture log;

        // A listed-looking port with pid 4242 opens the card and logs once. Closing it drops the
        // port and neither kills nor asks to re-anchor.
        card.request(port(4242, 3000));
        QCOMPARE(log.count(QStringLiteral("🚀 Showing kill confirmation for port: 3000")), 1);
        QVERIFY(card.isOpen());
        QCOMPARE(card.port()->pid, 4242);
        card.close();
        QVERIFY(!card.isOpen());
        QVERIFY(!card.port());
        QCOMPARE(reanchor.count(), 0);
        QCOMPARE(killed.count(), 0);

        // A real sleeping child gives a pid whose end can be observed.
        m_child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(m_child.waitForStarted(5000));
        card.request(port(m_child.processId(), 3000));
        // Confirmed twice: the single killFinished below shows the second confirm starts no second
        // kill.
        card.confirm();
        card.confirm();
        QTRY_VERIFY_WITH_TIMEOUT(card.succeeded(), 5000); // once the process has ended
        QTRY_COMPARE_WITH_TIMEOUT(killed.count(), 1, 5000);
        // After success the card closes itself, and the panel asks to re-anchor exactly once.
        QTRY_VERIFY_WITH_TIMEOUT(!card.isOpen(), 4000);
        QCOMPARE(reanchor.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_child.state(), QProcess::NotRunning, 5000);
        // Gives a late second killFinished time to arrive before the count is checked again.
        QTest::qWait(200);
        QCOMPARE(killed.count(), 1);
    }

    void cardSubmitsOnceAndKeepsAFailureOpen()
    {
        // A failing action must leave the card open and not succeeded. A succeeding one closes it
        // with a single finished. Submissions while busy or after success are ignored.
        ScriptedCard card;
        QSignalSpy finished(&card, &CardBackend::finished);
        card.show();
        card.send(false);
        card.send(false);
        QVERIFY(card.isBusy());
        // Close is refused while the action runs; the card stays open.
        card.close();
        QVERIFY2(card.isOpen(), "no cancel while the action runs");
        QTRY_VERIFY(!card.isBusy());
        QCOMPARE(card.runs, 1);
        QVERIFY(card.isOpen());
        QVERIFY(!card.succeeded());

        card.send(true);
        QTRY_VERIFY(card.succeeded());
        // A card that already succeeded accepts no further submission, so runs stays at 2.
        card.send(true);
        QCOMPARE(card.runs, 2);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 4000);
        QVERIFY(!card.isOpen());
    }

    // Text under a card must not read through: a sharp white-on-black edge comes out as a soft ramp.
    void backdropSoftensEdges()
    {
        // A 60×20 image, black on the left and white from x = 30, gives a single 255-step edge in
        // every row.
        QImage sharp(60, 20, QImage::Format_ARGB32_Premultiplied);
        sharp.fill(Qt::black);
        for (int y = 0; y < sharp.height(); ++y)
            for (int x = 30; x < sharp.width(); ++x)
                sharp.setPixel(x, y, qRgb(255, 255, 255));
        // A pixel ratio of 2 checks that blurred keeps the ratio as well as the size.
        sharp.setDevicePixelRatio(2);
        const QImage soft = Backdrop::blurred(sharp, 8);
        QCOMPARE(soft.size(), sharp.size());
        QCOMPARE(soft.devicePixelRatio(), 2.0);
        // Finds the largest rise in red between neighbouring pixels along row 10. Unblurred it
        // would be 255 at x = 30; under 40 means the step is spread over several pixels.
        int steepest = 0;
        for (int x = 1; x < soft.width(); ++x)
            steepest = std::max(steepest, qRed(soft.pixel(x, 10)) - qRed(soft.pixel(x - 1, 10)));
        QVERIFY2(steepest < 40, qPrintable(QString::number(steepest)));
        // Far from the edge the colours stay what they were.
        QCOMPARE(qRed(soft.pixel(0, 10)), 0);
        QCOMPARE(qRed(soft.pixel(59, 10)), 255);
    }

    // Three cases: the pid and port of a listed row, a listed pid with another row's port, and an
    // unlisted pid.
    void highlightLogOnlyForListedPort_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("logged");
        QTest::newRow("listed") << qint64(4242) << qint64(3000) << true;
        QTest::newRow("pid of another port") << qint64(4242) << qint64(8080) << false;
        QTest::newRow("not listed") << qint64(9999) << qint64(3000) << false;
    }

    // The highlight key is set in all three cases. The "📍" log line appears only when the pid and
    // port match one listed row.
    void highlightLogOnlyForListedPort()
    {
        QFETCH(qint64, pid);
        QFETCH(qint64, port);
        QFETCH(bool, logged);
        // ::port, because the fetched local `port` shadows the helper.
        m_scanner->portsModel()->setPorts({::port(4242, 3000), ::port(5000, 8080)});
        LogCapture log;
        m_panel->ports()->highlightPort(pid, port);
        QTRY_COMPARE(m_panel->ports()->highlightedRowKey(), PortInfo::portKey(pid, port));
        QCOMPARE(log.linesStartingWith(QStringLiteral("📍")),
                 logged ? QStringList{QStringLiteral("📍 Highlighting port: %1").arg(port)} : QStringList());
    }

    void highlightKeepsTheNewerKey()
    {
        PortsBackend &ports = *m_panel->ports();
        // No ports are listed here; the key is still set, in the form pid-port.
        ports.highlightPort(4711, 3000);
        QCOMPARE(ports.highlightedRowKey(), "4711-3000");
        // The second highlight comes 1.5 s after the first. At 3.5 s the newer key must still
        // stand, so the first highlight's expiry does not clear a later one.
        QTest::qWait(1500);
        ports.highlightPort(12, 8080);
        QCOMPARE(ports.highlightedRowKey(), "12-8080");
        QTest::qWait(2000); // past the first highlight's end
        QCOMPARE(ports.highlightedRowKey(), "12-8080");
        QTRY_COMPARE_WITH_TIMEOUT(ports.highlightedRowKey(), QString(), 5000);
    }

    // Row actions act on the port as listed, with its start time; a port gone from the list opens nothing.
    void rowActionsOpenTheirCards_data()
    {
        // Same three cases as the highlight test: only an exact pid and port match opens a card.
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<bool>("opens");
        QTest::newRow("listed") << qint64(4242) << qint64(3000) << true;
        QTest::newRow("pid of another port") << qint64(4242) << qint64(8080) << false;
        QTest::newRow("not listed") << qint64(9999) << qint64(3000) << false;
    }

    // requestKill and editLabel look the port up in the model and open their cards with the listed
    // record, not a record rebuilt from pid and port.
    void rowActionsOpenTheirCards()
    {
        QFETCH(qint64, pid);
        QFETCH(qint64, port);
        QFETCH(bool, opens);
        PortInfo listed = ::port(4242, 3000);
        // A nonzero start time lets the check tell the listed record from a freshly built one.
        listed.startTime = 123456;
        m_scanner->portsModel()->setPorts({listed, ::port(5000, 8080)});
        PortsBackend &ports = *m_panel->ports();

        ports.requestKill(pid, port);
        QCOMPARE(m_panel->killConfirmation()->isOpen(), opens);
        if (opens) {
            QCOMPARE(m_panel->killConfirmation()->port()->identity(), listed.identity());
            QCOMPARE(m_panel->killConfirmation()->port()->startTime, listed.startTime);
        }
        ports.editLabel(pid, port);
        QCOMPARE(m_panel->labelEditor()->isOpen(), opens);
        if (opens)
            QCOMPARE(m_panel->labelEditor()->port()->identity(), listed.identity());
    }

    // What covers the column, which card is on top, and what Escape closes, whatever is up.
    void layersDecideCoverAndEscape_data()
    {
        using Layer = PanelController::Layer;
        // Layers are compared as ints; 0 in topmost means an invalid QVariant is expected.
        QTest::addColumn<QStringList>("shown");    // put up in this order
        QTest::addColumn<bool>("covered");
        QTest::addColumn<int>("topmost");          // a layer, 0 for none
        // What Escape closes, as put up; "panel": the shell is asked to hide it; empty: nothing.
        QTest::addColumn<QString>("escapeCloses");
        // Nothing, the copy notice or the settings page leaves the column uncovered, and Escape
        // asks the shell to hide the panel.
        QTest::newRow("nothing") << QStringList{} << false << 0 << "panel";
        QTest::newRow("the copy notice") << QStringList{"copy"} << false << 0 << "panel";
        QTest::newRow("settings") << QStringList{"settings"} << false << 0 << "panel";
        // Full pages and the welcome cover the column but are not cards, so there is no topmost
        // card and Escape still goes to the panel.
        QTest::newRow("history page") << QStringList{"history"} << true << 0 << "panel";
        QTest::newRow("tracking page") << QStringList{"tracking"} << true << 0 << "panel";
        QTest::newRow("welcome") << QStringList{"welcome"} << true << 0 << "panel";
        QTest::newRow("kill confirmation")
            << QStringList{"kill"} << true << int(Layer::KillConfirmation) << "kill";
        QTest::newRow("label editor over the kill confirmation")
            << QStringList{"kill", "label"} << true << int(Layer::LabelEditor) << "label";
        QTest::newRow("clearing over the history page")
            << QStringList{"history", "clear"} << true << int(Layer::ClearHistoryConfirmation) << "clear";
        // The label editor was shown first, yet it stays on top of the later clear confirmation:
        // which card is topmost depends on the card, not on the order shown.
        QTest::newRow("clearing under the label editor")
            << QStringList{"label", "clear"} << true << int(Layer::LabelEditor) << "label";
        QTest::newRow("announcement") << QStringList{"announcement"} << true << int(Layer::Announcement)
                                      << "announcement";
        QTest::newRow("kill confirmation over an announcement")
            << QStringList{"announcement", "kill"} << true << int(Layer::KillConfirmation) << "kill";
        // A forced update is not dismissable: Escape closes nothing and the panel is not asked to
        // hide.
        QTest::newRow("announcement that stays") << QStringList{"forced"} << true << int(Layer::Announcement) << "";
        // An unknown type is still the topmost card and Escape closes it, but it does not cover
        // the column.
        QTest::newRow("announcement with no card")
            << QStringList{"unknown"} << false << int(Layer::Announcement) << "unknown";
    }

    void layersDecideCoverAndEscape()
    {
        QFETCH(QStringList, shown);
        QFETCH(bool, covered);
        QFETCH(int, topmost);
        QFETCH(QString, escapeCloses);
        using Page = PanelController::Page;
        // Builds announcement id 7 with the given type and dismissable flag; only these fields
        // vary between rows.
        const auto announcement = [](AppNotification::Type type, bool dismissable) {
            AppNotification notice;
            notice.id = 7;
            notice.title = QStringLiteral("Notice");
            notice.type = type;
            notice.dismissable = dismissable;
            return notice;
        };
        // "announcement", "forced" and "unknown" all map to the one announcement backend, so each
        // shown item can be checked by its own key.
        const QHash<QString, CardBackend *> cards{
            {QStringLiteral("kill"), m_panel->killConfirmation()},
            {QStringLiteral("label"), m_panel->labelEditor()},
            {QStringLiteral("clear"), m_panel->clearHistory()},
            {QStringLiteral("announcement"), m_panel->announcement()},
            {QStringLiteral("forced"), m_panel->announcement()},
            {QStringLiteral("unknown"), m_panel->announcement()},
        };
        // Attached before anything is shown. One change is expected even when two covering items
        // go up, so the signal fires only when coverage changes.
        QSignalSpy covers(m_panel.get(), &PanelController::columnCoveredChanged);
        for (const QString &item : shown) {
            if (item == "copy")
                m_panel->copyNotice()->copy(QStringLiteral("3000"));
            else if (item == "settings")
                m_panel->setPage(Page::Settings);
            else if (item == "history")
                m_panel->setPage(Page::KillHistory);
            else if (item == "tracking")
                m_panel->setPage(Page::TrackingInfo);
            else if (item == "welcome")
                m_panel->startup()->setShowWelcome(true);
            else if (item == "kill")
                m_panel->killConfirmation()->request(::port(4242, 3000));
            else if (item == "label")
                m_panel->labelEditor()->edit(::port(4242, 3000));
            else if (item == "clear")
                m_panel->clearHistory()->request();
            else if (item == "announcement")
                m_panel->announcement()->show(announcement(AppNotification::Type::bugReport, true));
            else if (item == "forced")
                m_panel->announcement()->show(announcement(AppNotification::Type::appUpdateForced, false));
            else if (item == "unknown")
                m_panel->announcement()->show(announcement(AppNotification::Type::unknown, true));
        }
        QCOMPARE(m_panel->columnCovered(), covered);
        QCOMPARE(covers.count(), covered ? 1 : 0);
        QCOMPARE(m_panel->topmostCardValue(), topmost ? QVariant(topmost) : QVariant());

        QSignalSpy closes(m_panel.get(), &PanelController::closeRequested);
        // What Escape does.
        m_panel->closeTopmost();
        QCOMPARE(closes.count(), escapeCloses == "panel" ? 1 : 0);
        // Each shown card must still be open unless it is the one escapeCloses names. "panel" and
        // "" match no card key, so then all cards stay open. Non-card items have no entry and are
        // skipped.
        for (const QString &item : shown) {
            if (CardBackend *card = cards.value(item))
                QCOMPARE(card->isOpen(), item != escapeCloses);
        }
    }

    void quitWaitsForReportAndOneSecond_data()
    {
        QTest::addColumn<int>("reportMs");
        QTest::addColumn<int>("atLeastMs");
        // With an instant report, quit still waits 1 s. With a 3 s report it waits 3 s, not 4 s,
        // so the two waits overlap rather than add up.
        QTest::newRow("report ends at once") << 0 << 1000;
        QTest::newRow("report takes 3 s") << 3000 << 3000;
    }

    void quitWaitsForReportAndOneSecond()
    {
        QFETCH(int, reportMs);
        QFETCH(int, atLeastMs);
        m_quitReportDuration = std::chrono::milliseconds(reportMs);
        QElapsedTimer clock;
        clock.start();
        m_panel->settingsPage()->quit();
        // terminate must come within the expected wait plus 3 s of slack.
        QTRY_COMPARE_WITH_TIMEOUT(m_terminated, 1, atLeastMs + 3000);
        // Timers may fire up to 5 % early.
        QVERIFY2(clock.elapsed() >= atLeastMs * 0.95 - 20, qPrintable(QString::number(clock.elapsed())));
        // A further 200 ms shows that terminate was not called a second time.
        QTest::qWait(200);
        QCOMPARE(m_terminated, 1);
    }

    void firstAppearanceWelcomesLaterOnesLoad()
    {
        StartupBackend &startup = *m_panel->startup();
        // The stored preference is off before the first showing, so the notifier must pick it up
        // from storage.
        m_preferences->setValue(PreferenceKey::NotificationsEnabled, false);
        m_panel->panelShown();
        // The stored settings reach the notifier.
        QVERIFY(!notifier().notificationsEnabled());
        // On the first showing neither loader nor welcome shows at once; the welcome follows
        // within 1 s.
        QVERIFY(!startup.showLoader());
        QVERIFY(!startup.showWelcome());
        QTRY_VERIFY_WITH_TIMEOUT(startup.showWelcome(), 1000);

        // Confirming the welcome starts the three-step loader.
        QStringList messages;
        // Records each message as it changes, to compare the sequence with loaderMessages.
        connect(&startup, &StartupBackend::loaderMessageChanged, this, [&] { messages.append(startup.loaderMessage()); });
        // Completing the welcome starts the loader at once.
        m_settings->setHasCompletedWelcome(true);
        QVERIFY(startup.showLoader());
        QTRY_VERIFY_WITH_TIMEOUT(!startup.showLoader(), 5000);
        QCOMPARE(messages, StartupBackend::loaderMessages());

        // Once the welcome is done, a later showing goes straight to the loader, starting at
        // "Scanning".
        m_panel->panelShown();
        QVERIFY(startup.showLoader());
        QCOMPARE(startup.loaderMessage(), QStringLiteral("Scanning"));
        QTRY_VERIFY_WITH_TIMEOUT(!startup.showLoader(), 5000);
    }

    void announcementCheckShowsOrRemoves()
    {
        AnnouncementBackend &announcement = *m_panel->announcement();
        // Each showing runs one announcement check and emits announcementCheckFinished when it
        // ends.
        QSignalSpy checked(m_panel.get(), &PanelController::announcementCheckFinished);
        AppNotification notice;
        notice.id = 7;
        notice.title = QStringLiteral("Update");
        // The fetch returns this notice, so the check opens the card with id 7.
        m_nextNotification = notice;
        m_panel->panelShown();
        QTRY_COMPARE(checked.count(), 1);
        QVERIFY(announcement.isOpen());
        QCOMPARE(announcement.announcementId(), 7);

        // An empty fetch closes the open card and clears its announcement.
        m_nextNotification.reset();
        m_panel->panelShown();
        QTRY_COMPARE(checked.count(), 2);
        QVERIFY(!announcement.isOpen());
        QVERIFY(!announcement.announcement());
    }

    void notificationsDeniedTurnsTheSwitchOff()
    {
        SettingsBackend &page = *m_panel->settingsPage();
        m_settings->setNotificationsEnabled(true);
        notifier().setNotificationsEnabled(true);
        // -1 is the status before any system query.
        page.resetNotificationStatus();
        QCOMPARE(page.systemNotificationStatus(), -1);

        // The fake centre now reports Denied. Refreshing updates the status asynchronously, stores
        // false for notifications and turns the notifier off.
        m_stores->notifications.status = NotificationCenter::Denied;
        page.refreshNotificationStatus();
        QTRY_COMPARE(page.systemNotificationStatus(), int(NotificationCenter::Denied));
        QCOMPARE(m_preferences->value(PreferenceKey::NotificationsEnabled), QVariant(false));
        QVERIFY(!notifier().notificationsEnabled());

        // Allowed again: the status follows, the stored choice is the user's to make.
        m_stores->notifications.status = NotificationCenter::Authorized;
        // Authorized updates the status only; the stored choice stays off.
        page.refreshNotificationStatus();
        QTRY_COMPARE(page.systemNotificationStatus(), int(NotificationCenter::Authorized));
        QVERIFY(!m_settings->notificationsEnabled());
    }

    void switchingNotificationsOnEnablesAutoScan()
    {
        SettingsBackend &page = *m_panel->settingsPage();
        m_settings->setAutoScanEnabled(false);
        m_settings->setNotificationsEnabled(false);
        // Turning notifications on through the switch also stores auto-scan as on.
        page.setNotificationsFromSwitch(true);
        QCOMPARE(m_preferences->value(PreferenceKey::AutoScanEnabled), QVariant(true));
        QCOMPARE(m_preferences->value(PreferenceKey::NotificationsEnabled), QVariant(true));
        QVERIFY(notifier().notificationsEnabled());

        // Turning them off again leaves auto-scan on.
        page.setNotificationsFromSwitch(false);
        QCOMPARE(m_preferences->value(PreferenceKey::AutoScanEnabled), QVariant(true));
        QVERIFY(!notifier().notificationsEnabled());
    }

    void linksOpenOnlyValidAddresses()
    {
        SettingsBackend &page = *m_panel->settingsPage();
        // Three link keys are opened, yet only one URL is recorded.
        page.openLink(QStringLiteral("website"));
        page.openLink(QStringLiteral("bugReport"));
        page.openLink(QStringLiteral("donation"));
        QCOMPARE(m_opened, QStringList{QStringLiteral("https://kestrum.example/")});
    }

    void announcementDefaults_data()
    {
        using Type = AppNotification::Type;
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("withFields");
        QTest::addColumn<QVariantMap>("expected");
        // Starts with all five fields absent (invalid) and sets only the given ones, so each row
        // lists just what its type fills in.
        const auto fields = [](std::initializer_list<std::pair<const char *, QVariant>> values) {
            QVariantMap map{{QStringLiteral("actionText"), QVariant()}, {QStringLiteral("dismissable"), QVariant()},
                            {QStringLiteral("submitMessage"), QVariant()}, {QStringLiteral("image"), QVariant()},
                            {QStringLiteral("backLink"), QVariant()}};
            for (const auto &[key, value] : values)
                map.insert(QLatin1String(key), value);
            return map;
        };
        // Bug report and rating defaults fill the action text, dismissable and the submit message,
        // and leave image and back link absent; rating is not dismissable.
        QTest::newRow("bug report, defaults") << int(Type::bugReport) << false
            << fields({{"actionText", QStringLiteral("Report")}, {"dismissable", true},
                       {"submitMessage", QStringLiteral("Bug report submitted successfully!")}});
        QTest::newRow("rating, defaults") << int(Type::rating) << false
            << fields({{"actionText", QStringLiteral("Rate")}, {"dismissable", false},
                       {"submitMessage", QStringLiteral("Thanks for the rating!")}});
        QTest::newRow("promotion with its own fields") << int(Type::promotions) << true
            << fields({{"image", QStringLiteral("img")}, {"actionText", QStringLiteral("Go")},
                       {"backLink", QStringLiteral("https://b")}, {"dismissable", false}});
        // Promotion defaults set image, action and back link to empty strings, which differ from
        // absent ones.
        QTest::newRow("promotion, defaults") << int(Type::promotions) << false
            << fields({{"image", QString()}, {"actionText", QString()}, {"backLink", QString()}, {"dismissable", true}});
        // The type overrides dismissable: forced update is false and update info is true, even
        // though the given notice says false.
        QTest::newRow("forced update is never dismissable") << int(Type::appUpdateForced) << true
            << fields({{"image", QStringLiteral("img")}, {"actionText", QStringLiteral("Go")},
                       {"backLink", QStringLiteral("https://b")}, {"dismissable", false}});
        QTest::newRow("update info is always dismissable") << int(Type::appUpdateInfo) << true
            << fields({{"image", QStringLiteral("img")}, {"actionText", QStringLiteral("Go")},
                       {"backLink", QStringLiteral("https://b")}, {"dismissable", true}});
        QTest::newRow("update info, defaults") << int(Type::appUpdateInfo) << false
            << fields({{"actionText", QStringLiteral("Download")}, {"backLink", QString()}, {"dismissable", true}});
        // Unknown adds nothing, so every field stays absent.
        QTest::newRow("unknown is left as it came") << int(Type::unknown) << false << fields({});
    }

    void announcementDefaults()
    {
        QFETCH(int, type);
        QFETCH(bool, withFields);
        QFETCH(QVariantMap, expected);
        AppNotification notice;
        notice.id = 5;
        notice.title = QStringLiteral("T");
        notice.description = QStringLiteral("D");
        notice.type = AppNotification::Type(type);
        if (withFields) {
            notice.image = QStringLiteral("img");
            notice.actionText = QStringLiteral("Go");
            notice.backLink = QStringLiteral("https://b");
            // Set to false so the update-info row shows the override to true.
            notice.dismissable = false;
        }
        // Returns a new notice with defaults applied; title and description must come through
        // unchanged.
        const AppNotification shown = AnnouncementBackend::withPanelDefaults(notice);
        QCOMPARE(fieldsOf(shown), expected);
        QCOMPARE(shown.title, notice.title);
        QCOMPARE(shown.description, notice.description);
    }

private:
    // URLs passed to openUrl, in order.
    QStringList m_opened;
    std::unique_ptr<PanelStores> m_stores;
    // Points into m_stores; valid until the next init replaces it.
    Preferences *m_preferences = nullptr;
    Settings *m_settings = nullptr;
    std::unique_ptr<PortScanner> m_scanner;
    std::unique_ptr<PanelController> m_panel;
    // Child process for the kill test; cleanup kills it if it still runs.
    QProcess m_child;
    // Number of terminate calls; quit must make exactly one.
    int m_terminated = 0;
    // How long the replaced quit report sleeps before it succeeds.
    std::chrono::milliseconds m_quitReportDuration{0};
    // What the replaced announcement fetch returns; empty means there is no announcement.
    std::optional<AppNotification> m_nextNotification;
};

// QTEST_MAIN supplies main and the application object that the clipboard and the timers need.
QTEST_MAIN(TestPanel)
#include "tst_panel.moc"
