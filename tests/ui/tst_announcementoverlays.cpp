// The announcement and feedback cards as the user meets them: which card, its buttons, what each press does.
#include "ui/announcements/AnnouncementBackend.h"

#include "FakeHttpsServer.h"
#include "LogCapture.h"
#include "PanelFixture.h"
#include "PanelStores.h"
#include "PanelWindow.h"

#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Registers the QML module's plugin with this test binary so the panel's QML types can be loaded.
Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

using namespace std::chrono_literals;
using Type = AppNotification::Type;

namespace {

// Every notice gets id 77 and the same title and description; markShown records that id, so tests
// compare m_marked with {77}. A backLink is set only when one is given, so leaving it out keeps
// the optional unset rather than holding an empty string.
AppNotification notice(Type type, std::optional<bool> dismissable, const QString &backLink = {})
{
    AppNotification n;
    n.id = 77;
    n.type = type;
    n.title = QStringLiteral("Title");
    n.description = QStringLiteral("Message");
    n.dismissable = dismissable;
    if (!backLink.isEmpty())
        n.backLink = backLink;
    return n;
}

} // namespace

// init gives each test fresh stores and a freshly opened panel whose announcement actions write
// into the lists below, and cleanup tears both down.
class TestAnnouncementOverlays : public QObject, PanelFixture
{
    Q_OBJECT

    QList<qint64> m_marked;
    // URLs the panel asked openUrl to open.
    QStringList m_opened;
    // One line per saved feedback, "bug <id> <text>" or "rating <id> <stars> <review>".
    QStringList m_sent;
    // What the saveFeedback coroutine returns, so a test can make a send fail and then succeed.
    bool m_saveSucceeds = true;

    AnnouncementBackend &announcement() { return *m_panel->announcement(); }

    // The card on screen, by its type name; empty when none is.
    QString cardOnScreen()
    {
        // QML-defined types carry a suffix after an underscore in their class name, so section
        // keeps only the part before the first '_', for example "BugReportOverlayView".
        QObject *layer = m_window->root().findChild<QObject *>(QStringLiteral("announcementLayer"));
        auto *card = layer ? layer->property("item").value<QQuickItem *>() : nullptr;
        // A missing card and a hidden layer both count as no card, so a card still loaded but
        // hidden reads as empty.
        if (!card || !layer->property("visible").toBool())
            return {};
        return QString::fromLatin1(card->metaObject()->className()).section(QLatin1Char('_'), 0, 0);
    }

    QString textOf(const char *name)
    {
        // An item that is not visible gives an empty string, so a comparison fails instead of
        // dereferencing null.
        QQuickItem *item = m_window->visibleItem(QLatin1String(name));
        return item ? item->property("text").toString() : QString();
    }

private Q_SLOTS:
    void init()
    {
        makeStores();
        m_marked.clear();
        m_opened.clear();
        m_sent.clear();
        m_saveSucceeds = true;
        openPanel({.announcements = AnnouncementActions{
            .markShown = [this](qint64 id) { m_marked.append(id); },
            .saveFeedback = [this](Feedback feedback) -> QCoro::Task<bool> {
                // A feedback with no notification id is recorded as id 0.
                const qint64 id = feedback.notificationId.value_or(0);
                if (const auto *report = std::get_if<Feedback::BugReport>(&feedback.content)) {
                    m_sent.append(QStringLiteral("bug %1 %2").arg(id).arg(report->description));
                } else {
                    // A rating without a review is recorded as "none", e.g. "rating 78 5 none".
                    const auto &rating = std::get<Feedback::Rating>(feedback.content);
                    m_sent.append(QStringLiteral("rating %1 %2 %3")
                                      .arg(id)
                                      .arg(rating.stars)
                                      .arg(rating.review.value_or("none")));
                }
                // The flag is read when the send completes, so a test may change it between
                // attempts.
                co_return m_saveSucceeds;
            },
            .openUrl = [this](const QUrl &url) { m_opened.append(url.toString()); },
            .websiteUrl = QStringLiteral("https://kestrum.example"),
        }});
    }

    void cleanup()
    {
        // The panel is closed before the stores it was opened over are dropped.
        closePanel();
        dropStores();
    }

    void eachKind_data()
    {
        QTest::addColumn<AppNotification>("shown");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("action");
        // Whether a Cancel button is visible on the card.
        QTest::addColumn<bool>("cancelShown");
        // Whether markShown has recorded 77 once the action has run.
        QTest::addColumn<bool>("markedAfterAction");
        // What the user enters before the action: typed text, or a star key on the rating.
        QTest::addColumn<QString>("input");

        const QString site = QStringLiteral("https://kestrum.example/download");
        // The forced card shows no Cancel even with dismissable set to true, and Download does not
        // mark it shown. For promotions and bug reports an unset dismissable shows Cancel, while
        // for a rating an unset one hides it; false hides it everywhere.
        QTest::newRow("forced update") << notice(Type::appUpdateForced, true, site) << "AppUpdateForcedOverlayView"
                                       << "Download" << false << false << "";
        QTest::newRow("update info") << notice(Type::appUpdateInfo, false, site) << "AppUpdateInfoOverlayView"
                                     << "Download" << true << true << "";
        // A promotion's confirm button has no text, so the action is pressed by the empty label.
        QTest::newRow("promotion") << notice(Type::promotions, std::nullopt, QStringLiteral("https://promo.example/"))
                                   << "PromotionsOverlayView" << "" << true << true << "";
        QTest::newRow("promotion, not dismissable")
            << notice(Type::promotions, false, QStringLiteral("https://promo.example/")) << "PromotionsOverlayView"
            << "" << false << true << "";
        QTest::newRow("bug report") << notice(Type::bugReport, std::nullopt) << "BugReportOverlayView" << "Report"
                                    << true << true << "it crashed";
        QTest::newRow("bug report, not dismissable") << notice(Type::bugReport, false) << "BugReportOverlayView"
                                                     << "Report" << false << true << "it crashed";
        QTest::newRow("rating") << notice(Type::rating, std::nullopt) << "RatingOverlayView" << "Rate" << false
                                << true << "4";
        QTest::newRow("rating, dismissable") << notice(Type::rating, true) << "RatingOverlayView" << "Rate" << true
                                             << true << "4";
    }

    void eachKind()
    {
        QFETCH(AppNotification, shown);
        QFETCH(QString, card);
        QFETCH(QString, action);
        QFETCH(bool, cancelShown);
        QFETCH(bool, markedAfterAction);
        QFETCH(QString, input);

        announcement().show(shown);
        QTRY_COMPARE(cardOnScreen(), card);
        QCOMPARE(textOf("titleText"), QStringLiteral("Title"));
        QCOMPARE(textOf("confirmButton"), action);
        QCOMPARE(m_window->visibleItem(QStringLiteral("cancelButton")) != nullptr, cancelShown);

        // Cancel, from the keyboard: Escape where the button shows, nothing where it does not.
        m_window->key(Qt::Key_Escape);
        // Escape closes the card exactly when Cancel is shown, and closing that way marks the
        // notice shown.
        QCOMPARE(announcement().isOpen(), !cancelShown);
        QCOMPARE(m_marked, cancelShown ? QList<qint64>{77} : QList<qint64>{});
        if (cancelShown) {
            QTRY_COMPARE(cardOnScreen(), QString());
            m_marked.clear();
            // Clearing before showing the same notice again makes it open afresh, so the Cancel
            // button can be tried after Escape.
            announcement().show(std::nullopt);
            announcement().show(shown);
            QTRY_COMPARE(cardOnScreen(), card);
            QVERIFY(m_window->press(QStringLiteral("Cancel")));
            QVERIFY(!announcement().isOpen());
            QCOMPARE(m_marked, QList<qint64>{77});
            m_marked.clear();
            announcement().show(shown);
            QTRY_COMPARE(cardOnScreen(), card);
        }

        // The action.
        if (shown.type == Type::rating) {
            // A rating with no star chosen sends nothing; tabbing to the star row and typing "4"
            // picks four stars.
            QVERIFY(m_window->press(action)); // no star yet: nothing is sent
            QVERIFY(m_sent.isEmpty());
            QVERIFY(m_window->tabTo(QStringLiteral("starRow")));
            m_window->type(input);
        } else if (!input.isEmpty()) {
            m_window->type(input);
        }
        QVERIFY(m_window->press(action));
        if (shown.type == Type::bugReport || shown.type == Type::rating) {
            // Sending cards report success, show the notice's submit message, hide Cancel, and
            // close by themselves within four seconds.
            QTRY_VERIFY(announcement().succeeded());
            QCOMPARE(m_sent.size(), 1);
            QTRY_COMPARE(textOf("successText"), announcement().submitMessage());
            QVERIFY(!m_window->visibleItem(QStringLiteral("cancelButton")));
            QTRY_VERIFY_WITH_TIMEOUT(!announcement().isOpen(), 4000);
        } else {
            // Link cards open exactly the notice's backLink and close.
            QCOMPARE(m_opened, QStringList{shown.backLink.value()});
            QVERIFY(!announcement().isOpen());
        }
        QCOMPARE(m_marked, markedAfterAction ? QList<qint64>{77} : QList<qint64>{});
    }

    void linkRule_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("website");
        QTest::addColumn<bool>("opens");

        // Types pass through the table as int and are cast back in linkRule.
        const int update = int(Type::appUpdateInfo);
        const int forced = int(Type::appUpdateForced);
        const int promo = int(Type::promotions);
        const QString site = QStringLiteral("https://kestrum.example");
        // Per these rows, an update link must be https, on the website's host, and have a path
        // beyond the root; the website's own path does not matter.
        QTest::newRow("website page") << update << "https://kestrum.example/download" << site << true;
        QTest::newRow("forced, website page") << forced << "https://kestrum.example/d?v=2" << site << true;
        QTest::newRow("website given with a path") << update << "https://kestrum.example/d" << site + "/blog/" << true;
        // The bare root, even identical to the website, is refused.
        QTest::newRow("website root without slash") << update << "https://kestrum.example" << site << false;
        QTest::newRow("another host") << update << "https://other.example/download" << site << false;
        QTest::newRow("plain http") << update << "http://kestrum.example/download" << site << false;
        QTest::newRow("empty link") << forced << "" << site << false;
        QTest::newRow("look-alike host") << update << "https://kestrum.example.evil.example/" << site << false;
        QTest::newRow("user part") << update << "https://kestrum.example@evil.example/" << site << false;
        QTest::newRow("no website configured") << update << "https://kestrum.example/download" << "" << false;
        QTest::newRow("website not a url") << update << "https://kestrum.example/download" << "kestrum" << false;
        // A promotion accepts any well-formed https link, even with no website configured.
        QTest::newRow("promotion, any https") << promo << "https://promo.example/x" << "" << true;
        QTest::newRow("promotion, plain http") << promo << "http://promo.example/x" << site << false;
        QTest::newRow("promotion, empty") << promo << "" << site << false;
        QTest::newRow("promotion, not a url") << promo << "https://exa mple/x" << site << false;
        // A bug report never opens a link, whatever it is.
        QTest::newRow("bug report never") << int(Type::bugReport) << "https://kestrum.example/x" << site << false;
    }

    void linkRule()
    {
        QFETCH(int, type);
        QFETCH(QString, link);
        QFETCH(QString, website);
        QFETCH(bool, opens);
        // The rule is checked directly on the static function, with no card shown.
        QCOMPARE(AnnouncementBackend::opensLink(Type(type), link, website), opens);
    }

    // A link that fails leaves the card as it was; a forced notice then cannot be closed from it.
    void refusedLinkChangesNothing()
    {
        announcement().show(notice(Type::appUpdateForced, std::nullopt, QStringLiteral("https://evil.example/")));
        QTRY_COMPARE(cardOnScreen(), QStringLiteral("AppUpdateForcedOverlayView"));
        // Download on a refused link keeps the forced card open with nothing opened or marked, so
        // the user has no way out of it from the card.
        QVERIFY(m_window->press(QStringLiteral("Download")));
        QVERIFY(announcement().isOpen());
        QVERIFY(m_opened.isEmpty());
        QVERIFY(m_marked.isEmpty());
    }

    // The submit's log lines, the trimming, and a blank entry ignored.
    void feedbackIsTrimmedAndBlankIgnored()
    {
        // Collects the log lines written while it lives.
        LogCapture log;
        announcement().show(notice(Type::bugReport, std::nullopt));
        QTRY_COMPARE(cardOnScreen(), QStringLiteral("BugReportOverlayView"));
        // The editor has the focus as the card opens.
        m_window->type(QStringLiteral("   "));
        m_window->key(Qt::Key_Return);
        m_window->type(QStringLiteral("  "));
        QVERIFY(m_window->press(QStringLiteral("Report")));
        QCOMPARE(log.lines(), (QStringList{"Bug report submitted", "true"}));
        QVERIFY(m_sent.isEmpty());

        // Whitespace is trimmed at both ends only: "\n  it hangs\n on wake \t\n" is sent as "it
        // hangs\n on wake".
        announcement().submitBugReport(QStringLiteral("\n  it hangs\n on wake \t\n"));
        QTRY_VERIFY(announcement().succeeded());
        QCOMPARE(m_sent, QStringList{"bug 77 it hangs\n on wake"});

        m_sent.clear();
        AppNotification rating = notice(Type::rating, std::nullopt);
        rating.id = 78;
        announcement().show(rating);
        // Zero stars sends nothing, and a review of only whitespace is sent as no review.
        announcement().submitRating(0, QStringLiteral("no star"));
        QVERIFY(m_sent.isEmpty());
        announcement().submitRating(5, QStringLiteral(" \n "));
        QTRY_VERIFY(announcement().succeeded());
        QCOMPARE(m_sent, QStringList{"rating 78 5 none"});
    }

    // A failed send keeps the card open with what the user typed, marks nothing, and may be tried again.
    void failedSendKeepsTheText()
    {
        m_saveSucceeds = false;
        announcement().show(notice(Type::bugReport, std::nullopt));
        QTRY_COMPARE(cardOnScreen(), QStringLiteral("BugReportOverlayView"));
        m_window->type(QStringLiteral("it hangs"));
        QVERIFY(m_window->press(QStringLiteral("Report")));
        QTRY_COMPARE(m_sent.size(), 1);
        // After the failed send the card is idle, still open, not in its success state, still
        // holds the typed text, and has marked nothing.
        QVERIFY(!announcement().isBusy());
        QVERIFY(announcement().isOpen());
        QVERIFY(!announcement().succeeded());
        QCOMPARE(textOf("textEditor"), QStringLiteral("it hangs"));
        QVERIFY(m_marked.isEmpty());

        m_saveSucceeds = true;
        // The retry comes from the keyboard: Space is expected to reach the Report action, so
        // focus must still be on that button after the failure.
        QTest::keyClick(&m_window->window(), Qt::Key_Space);
        QTRY_VERIFY(announcement().succeeded());
        QCOMPARE(m_marked, QList<qint64>{77});
    }

    // A picture that stalls or never ends: the card stays usable meanwhile and ends on the placeholder.
    void pictureThatNeverArrives_data()
    {
        QTest::addColumn<int>("mode");
        // Modes pass through the table as int and are cast back in the test.
        QTest::newRow("stalls") << int(FakeHttpsServer::Mode::Stall);
        QTest::newRow("far over the cap") << int(FakeHttpsServer::Mode::Endless);
    }

    void pictureThatNeverArrives()
    {
        QFETCH(int, mode);
        FakeHttpsServer server{FakeHttpsServer::Mode(mode)};
        PromotionPicture &picture = *announcement().picture();
        // The picture loader must trust the fake server's certificate, or the fetch would fail on
        // TLS before reaching the stall or the endless body.
        picture.setExtraCaCertificates({FakeHttpsServer::certificate()});
        PromotionPicture::Limits limits;
        // A 1.5 second deadline and a 256 KiB cap: a stalled reply runs past the deadline, and an
        // endless one far past the cap.
        limits.deadline = 1500ms;
        limits.maxBytes = 256 * 1024;
        picture.setLimits(limits);

        AppNotification promo = notice(Type::promotions, std::nullopt, QStringLiteral("https://promo.example/"));
        promo.image = server.origin() + QStringLiteral("/picture.png");
        announcement().show(promo);
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("pictureLoading")));
        // Usable while it loads: the link opens.
        m_window->key(Qt::Key_Tab);
        QVERIFY(m_window->press(QString()));
        QCOMPARE(m_opened, QStringList{"https://promo.example/"});

        m_opened.clear();
        AppNotification again = promo;
        // A new id shows the same promotion as a new notice, and the placeholder is awaited for up
        // to eight seconds against the 1.5 second deadline.
        again.id = 78;
        announcement().show(again);
        QTRY_VERIFY_WITH_TIMEOUT(m_window->visibleItem(QStringLiteral("picturePlaceholder")), 8000);
        QVERIFY(!m_window->visibleItem(QStringLiteral("pictureLoading")));
        // Cancel still closes the card after the picture has given up.
        QVERIFY(m_window->press(QStringLiteral("Cancel")));
        QVERIFY(!announcement().isOpen());
    }
};

// QTEST_MAIN builds an application object able to show windows, which the panel needs.
QTEST_MAIN(TestAnnouncementOverlays)
#include "tst_announcementoverlays.moc"
