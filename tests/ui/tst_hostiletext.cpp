// Text that others wrote (a command or project name, a command line, a label, the user's name as stored, a quiet
// rule, an announcement) shown by every view that shows it: as typed, never drawn as markup, and never making the
// panel fetch the picture it names.
#include "scanner/ProcessDetails.h"
#include "stores/QuietRules.h"
#include "ui/TextRules.h"
#include "ui/announcements/AnnouncementBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"

#include "FakeHttpServer.h"
#include "PanelFixture.h"
#include "PanelStores.h"
#include "PanelWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

using Type = AppNotification::Type;

namespace {

enum class View {
    Ports,
    KillConfirmation,
    LabelEditor,
    History,
    Settings,
    Welcome,
    ForcedUpdate,
    UpdateInfo,
    Promotion,
    BugReport,
    Rating,
    Holders,
};

PortInfo port(const QString &command, qint64 pid = 0, qint64 number = 3000)
{
    PortInfo info;
    info.id = QUuid::createUuid();
    info.command = command;
    info.pid = pid;
    info.port = number;
    return info;
}

bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// As Qt Quick decides it: anything but plain text reads markup, and automatic text does when the string looks
// like it. A text field has no format and is always plain.
bool drawnAsMarkup(const QQuickItem *item)
{
    const int format = item->property("textFormat").toInt();
    return format != Qt::PlainText
           && (format != Qt::AutoText || Qt::mightBeRichText(item->property("text").toString()));
}

void collectTextItems(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (!item->isVisible())
        return;
    if (isTextItem(item))
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectTextItems(child, found);
}

QString shortened(const QString &text)
{
    return text.size() > 40 ? text.left(40) + QChar(0x2026) : text;
}

// As the scanner reads a command line: cut to 300 characters, the last one an ellipsis.
QString cutCommandLine(const QString &line)
{
    return line.size() > 300 ? line.left(299) + QChar(0x2026) : line;
}

} // namespace

class TestHostileText : public QObject, PanelFixture
{
    Q_OBJECT

    // Records every request: a picture named in a string must never reach it.
    std::unique_ptr<FakeHttpServer> m_server;
    // The listed process whose details the scanner's reader takes from /proc.
    QProcess m_process;

    QString picture(const char *name) const
    {
        return QStringLiteral("<img src=\"%1/%2.png\">").arg(m_server->origin(), QLatin1String(name));
    }

    void openPanel()
    {
        m_stores->settings.setHasCompletedWelcome(true);
        PanelFixture::openPanel({.announcements = AnnouncementActions{
                                     .markShown = [](qint64) {},
                                     .saveFeedback = [](Feedback) -> QCoro::Task<bool> { co_return true; },
                                     .openUrl = [](const QUrl &) {},
                                     .websiteUrl = {},
                                 }});
    }

    // Every visible text item, the popups' included.
    QList<QQuickItem *> textItems()
    {
        QList<QQuickItem *> found;
        collectTextItems(m_window->window().contentItem(), found);
        return found;
    }

    // The strings not shown, each by a plain text item of its own.
    QStringList notShown(const QStringList &expected)
    {
        QList<QQuickItem *> items = textItems();
        QStringList missing;
        for (const QString &text : expected) {
            const auto item = std::find_if(items.begin(), items.end(), [&text](const QQuickItem *candidate) {
                return candidate->property("text").toString() == text
                       && candidate->property("textFormat").toInt() == Qt::PlainText;
            });
            if (item == items.end())
                missing.append(shortened(text));
            else
                items.erase(item);
        }
        return missing;
    }

    // Each string is on screen as typed, and no text on screen is drawn as markup. An empty string is one the
    // view leaves out.
    void expectShown(QStringList expected)
    {
        expected.removeAll(QString());
        QStringList missing;
        const bool shown = QTest::qWaitFor([&] { return (missing = notShown(expected)).isEmpty(); });
        QVERIFY2(shown, qPrintable(QStringLiteral("not shown as typed: ") + missing.join(QLatin1String(" | "))));
        QStringList markup;
        for (const QQuickItem *item : textItems()) {
            if (drawnAsMarkup(item))
                markup.append(shortened(item->property("text").toString()));
        }
        QVERIFY2(markup.isEmpty(), qPrintable(QStringLiteral("drawn as markup: ") + markup.join(QLatin1String(" | "))));
    }

    // A row whose command, project and command line are the text, and one labelled with it; hovering the first
    // title shows its command line.
    void showPorts(const QString &text)
    {
        const QString folder = m_stores->dir.filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(folder));
        QFile manifest(folder + QStringLiteral("/package.json"));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write(QJsonDocument(QJsonObject{{QStringLiteral("name"), text}}).toJson());
        manifest.close();
        m_process.setWorkingDirectory(folder);
        m_process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line"), text});
        QVERIFY(m_process.waitForStarted());

        const PortInfo named = port(text, m_process.processId());
        const PortInfo labelled = port(QStringLiteral("node"), 0, 3001);
        m_stores->labels.setLabel(labelled.command, labelled.port, text);
        m_scanner->portsModel()->setDetails({{processKey(named), readProcessDetails(named.pid, QDir::homePath())}});
        m_scanner->portsModel()->setPorts({named, labelled});
        // The scanner cleans a project name and cuts it to 200 characters.
        expectShown({text, QStringLiteral("· ") + text.simplified().left(200), text.trimmed()});
        if (QTest::currentTestFailed())
            return;

        const QList<QQuickItem *> items = textItems();
        const auto title = std::find_if(items.begin(), items.end(), [&text](const QQuickItem *item) {
            return item->objectName() == QLatin1String("title") && item->property("text").toString() == text;
        });
        QVERIFY(title != items.end());
        // From the corner first: a move to where the pointer already is reaches no item.
        QTest::mouseMove(&m_window->window(), QPoint(0, 0));
        QTest::mouseMove(&m_window->window(),
                         (*title)->mapToScene(QPointF((*title)->width() / 2, (*title)->height() / 2)).toPoint());
        expectShown({cutCommandLine(QStringLiteral("/bin/sh -c read line ") + text)});

        const QString frame = QDir(QCoreApplication::applicationDirPath())
                                  .filePath(QStringLiteral("hostiletext-%1.png")
                                                .arg(QString::fromLatin1(QTest::currentDataTag())
                                                         .section(QLatin1Char(' '), 0, 0)));
        QVERIFY(m_window->window().grabWindow().save(frame));
    }

    // The question and the small print, then the success text.
    void showKillConfirmation(const QString &text)
    {
        // Pid 0 is never signalled: the card tells that it could not stop the process.
        m_panel->killConfirmation()->request(port(text));
        expectShown({text, text});
        if (QTest::currentTestFailed())
            return;
        m_panel->killConfirmation()->confirm();
        expectShown({QStringLiteral("Could not stop %1 (PID 0)").arg(text)});
        if (QTest::currentTestFailed())
            return;
        m_panel->killConfirmation()->close();

        // A child of the test's own stands for the process that ends.
        QProcess ending;
        ending.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY2(ending.waitForStarted(), qPrintable(ending.errorString()));
        m_panel->killConfirmation()->request(port(text, ending.processId()));
        m_panel->killConfirmation()->confirm();
        expectShown({QStringLiteral("Process %1 is Killed").arg(text)});
        QTRY_COMPARE(ending.state(), QProcess::NotRunning);
    }

    // Rows and cards of what holds a port: a container, a unit and another user, all named with the text.
    void showHolders(const QString &text)
    {
        const PortInfo proxy = port(QStringLiteral("docker-proxy"), 4101, 5433);
        const PortInfo service = port(QStringLiteral("caddy"), 4102, 2019);
        PortInfo foreign = port(text, 4103, 3306);
        foreign.user = text;
        foreign.fromSocketTable = true;
        PortOwner container;
        container.kind = PortOwner::Kind::Container;
        container.name = text;
        container.image = text;
        container.containerId = QStringLiteral("3f9c2a7d41e8");
        PortOwner unit;
        unit.kind = PortOwner::Kind::Service;
        unit.name = text;
        unit.unit = SystemdUnit{text, QStringLiteral("/org/freedesktop/systemd1/unit/x"), SystemdUnit::Bus::System,
                                SystemdUnit::Kind::Service, QStringLiteral("active"), {}};
        m_scanner->portsModel()->setPorts({proxy, service, foreign});
        m_scanner->owners().setTable({{proxy.identity(), container}, {service.identity(), unit}});
        expectShown({text + QStringLiteral(" · ") + text, QStringLiteral("· ") + text,
                     QStringLiteral("· user ") + text, text});
        if (QTest::currentTestFailed())
            return;
        m_panel->killConfirmation()->request(proxy);
        expectShown({QStringLiteral("Stop container %1?").arg(text), QStringLiteral("%1 · published at 5433").arg(text)});
        if (QTest::currentTestFailed())
            return;
        m_panel->killConfirmation()->close();
        m_panel->killConfirmation()->request(foreign);
        expectShown({QStringLiteral("It belongs to %1. Kestrum cannot stop it; this command can:").arg(text)});
    }

    // The stored label in the field, the command in the small print.
    void showLabelEditor(const QString &text)
    {
        const PortInfo named = port(text);
        m_stores->labels.setLabel(named.command, named.port, text);
        m_panel->labelEditor()->edit(named);
        expectShown({text.trimmed(), text});
    }

    void showHistory(const QString &text)
    {
        m_stores->history.addRecord(port(text));
        m_panel->setPage(PanelController::Page::KillHistory);
        expectShown({text});
    }

    // The name as the field keeps names, and the quiet rule in the list.
    void showSettings(const QString &text)
    {
        m_stores->settings.setUserName(text);
        const bool kept = m_stores->settings.addQuietRule(text);
        QCOMPARE(kept, text.size() <= QuietRules::maxNameLength);
        m_panel->setPage(PanelController::Page::Settings);
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("nameField")));
        expectShown({TextRules::cleanName(text.trimmed()).trimmed(), kept ? text.trimmed() : QString()});
    }

    void showWelcome(const QString &text)
    {
        m_stores->settings.setHasCompletedWelcome(false);
        m_stores->settings.setUserName(text);
        m_panel->appear();
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("welcomeNameField")));
        expectShown({TextRules::cleanName(text.trimmed())});
    }

    // Title, message (the rating card has none) and button; then the success text of the cards that send.
    void showAnnouncement(Type type, const QString &text)
    {
        AppNotification notice;
        notice.id = 1;
        notice.type = type;
        notice.title = text;
        notice.description = text;
        notice.actionText = text;
        notice.submitMessage = text;
        AnnouncementBackend &card = *m_panel->announcement();
        card.show(notice);
        expectShown(type == Type::rating ? QStringList{text, text} : QStringList{text, text, text});
        if (QTest::currentTestFailed())
            return;
        if (type == Type::bugReport)
            card.submitBugReport(QStringLiteral("it hangs"));
        else if (type == Type::rating)
            card.submitRating(4, QString());
        else
            return;
        QTRY_VERIFY(card.succeeded());
        expectShown({text});
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<FakeHttpServer>(FakeHttpServer::response(404, "text/plain", {}));
        QVERIFY(m_server->isListening());

        // The server does see what a text drawn as markup fetches, and soon.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nText { textFormat: Text.StyledText }", QUrl());
        std::unique_ptr<QQuickItem> styled(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(styled, qPrintable(component.errorString()));
        QQuickWindow window;
        styled->setParentItem(window.contentItem());
        styled->setProperty("text", picture("probe"));
        window.show();
        QTRY_VERIFY(m_server->requests > 0);
        styled.reset();
        m_server = std::make_unique<FakeHttpServer>(FakeHttpServer::response(404, "text/plain", {}));
    }

    void init()
    {
        m_server->requests = 0;
        m_server->received.clear();
        makeStores();
        openPanel();
    }

    void cleanup()
    {
        closePanel();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished())
                m_process.kill();
            m_process.waitForFinished();
        }
        dropStores();
    }

    void shownAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("view");

        const QList<std::pair<const char *, QString>> texts{
            {"markup", QStringLiteral("<b>SAFE TO KILL</b>")},
            {"picture", picture("x")},
            {"entity", QStringLiteral("&amp;")},
            {"ampersand", QStringLiteral("&")},
            {"less-than", QStringLiteral("<")},
            {"greater-than", QStringLiteral(">")},
            {"long", QStringList(80, QStringLiteral("<b>SAFE TO KILL</b> %1 &amp; &").arg(picture("long")))
                         .join(QLatin1Char(' '))},
        };
        const QList<std::pair<const char *, View>> views{
            {"port rows", View::Ports},
            {"kill confirmation", View::KillConfirmation},
            {"label editor", View::LabelEditor},
            {"kill history", View::History},
            {"settings", View::Settings},
            {"welcome", View::Welcome},
            {"forced update", View::ForcedUpdate},
            {"update info", View::UpdateInfo},
            {"promotion", View::Promotion},
            {"bug report", View::BugReport},
            {"rating", View::Rating},
            {"holders' rows and cards", View::Holders},
        };
        for (const auto &[textName, text] : texts) {
            for (const auto &[viewName, view] : views)
                QTest::addRow("%s in %s", textName, viewName) << text << int(view);
        }
    }

    void shownAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(int, view);

        switch (View(view)) {
        case View::Ports: showPorts(text); break;
        case View::KillConfirmation: showKillConfirmation(text); break;
        case View::LabelEditor: showLabelEditor(text); break;
        case View::History: showHistory(text); break;
        case View::Settings: showSettings(text); break;
        case View::Welcome: showWelcome(text); break;
        case View::ForcedUpdate: showAnnouncement(Type::appUpdateForced, text); break;
        case View::UpdateInfo: showAnnouncement(Type::appUpdateInfo, text); break;
        case View::Promotion: showAnnouncement(Type::promotions, text); break;
        case View::BugReport: showAnnouncement(Type::bugReport, text); break;
        case View::Rating: showAnnouncement(Type::rating, text); break;
        case View::Holders: showHolders(text); break;
        }
        // Only a string that names the server can make the panel fetch; a picture loads after its text is laid
        // out, so the view stays a moment. Checked also when the text was not shown right: a fetch is worse.
        if (text.contains(m_server->origin()))
            QTest::qWait(500);
        QCOMPARE(m_server->requests, 0);
        QVERIFY(m_server->received.isEmpty());
    }
};

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
