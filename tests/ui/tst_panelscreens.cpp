// The label editor, the welcome screen and the settings page's name, driven from the keyboard.
#include "stores/PortLabelManager.h"
#include "ui/onboarding/StartupBackend.h"
#include "ui/ports/CopyNoticeBackend.h"
#include "ui/ports/KillConfirmationBackend.h"
#include "ui/ports/LabelEditorBackend.h"

#include "PanelFixture.h"
#include "PanelStores.h"
#include "PanelWindow.h"

#include <QAccessible>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kestrum_UiPlugin)

namespace {

PortInfo port(qint64 pid, const QString &command = QStringLiteral("node"), qint64 number = 3000)
{
    PortInfo info;
    info.id = QUuid::createUuid();
    info.command = command;
    info.pid = pid;
    info.port = number;
    return info;
}

} // namespace

class TestPanelScreens : public QObject, PanelFixture
{
    Q_OBJECT



    QString textOf(const char *name)
    {
        QQuickItem *item = m_window->visibleItem(QLatin1String(name));
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    QString label() { return m_stores->labels.label(QStringLiteral("node"), 3000); }

    // One round of Tab from where the focus is: the names of the items it visits, each once. Every button and
    // field on the way has a name for screen readers.
    QStringList tabRound()
    {
        QStringList names;
        QList<QQuickItem *> seen;
        for (int step = 0; step < 40; ++step) {
            m_window->key(Qt::Key_Tab);
            QQuickItem *item = m_window->focused();
            if (!item || seen.contains(item))
                break;
            seen.append(item);
            names.append(item->objectName());
            if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextInput")) {
                QAccessibleInterface *readOut = QAccessible::queryAccessibleInterface(item);
                const bool named = readOut && !readOut->text(QAccessible::Name).isEmpty();
                if (!named)
                    qWarning("%s (%s) has no accessible name", qPrintable(item->objectName()),
                             item->metaObject()->className());
                if (!named)
                    return {QStringLiteral("<unnamed %1>").arg(item->objectName())};
            }
        }
        return names;
    }


private Q_SLOTS:
    void init()
    {
        makeStores();
    }

    void cleanup()
    {
        closePanel();
        dropStores();
    }

    void labelEditor_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        // How the user leaves: a button's text, or Return or Escape.
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("after");

        QTest::newRow("new label, trimmed") << "" << "  web app  " << "Save" << "web app";
        QTest::newRow("Return saves") << "" << "api" << "Return" << "api";
        QTest::newRow("blank removes") << "api" << "   " << "Save" << "";
        QTest::newRow("empty removes") << "api" << "" << "Save" << "";
        QTest::newRow("revert removes whatever is typed") << "api" << "new" << "Remove label" << "";
        QTest::newRow("Cancel keeps") << "api" << "new" << "Cancel" << "api";
        QTest::newRow("Escape keeps") << "api" << "new" << "Escape" << "api";
    }

    void labelEditor()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(QString, leave);
        QFETCH(QString, after);

        m_stores->labels.setLabel(QStringLiteral("node"), 3000, stored);
        openPanel();
        m_panel->labelEditor()->edit(port(41));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("labelField")));
        // It opens on the stored label, focused.
        QCOMPARE(textOf("labelField"), stored);
        QTRY_COMPARE(m_window->focused(), m_window->visibleItem(QStringLiteral("labelField")));

        m_window->key(Qt::Key_A, Qt::ControlModifier);
        m_window->key(Qt::Key_Backspace);
        m_window->type(typed);
        if (leave == QStringLiteral("Return"))
            m_window->key(Qt::Key_Return);
        else if (leave == QStringLiteral("Escape"))
            m_window->key(Qt::Key_Escape);
        else
            QVERIFY(m_window->press(leave));
        QVERIFY(!m_panel->labelEditor()->isOpen());
        QCOMPARE(label(), after);
    }

    // Two listeners with the same command and port share one label.
    void listenersShareTheirLabel()
    {
        openPanel();
        m_panel->labelEditor()->edit(port(41));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("labelField")));
        m_window->type(QStringLiteral("shared"));
        m_window->key(Qt::Key_Return);
        QTRY_VERIFY(!m_window->visibleItem(QStringLiteral("labelField")));

        m_panel->labelEditor()->edit(port(42));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("labelField")));
        QCOMPARE(textOf("labelField"), QStringLiteral("shared"));
        QCOMPARE(m_stores->labels.label(QStringLiteral("node"), 3000), QStringLiteral("shared"));
        QVERIFY(m_stores->labels.label(QStringLiteral("node"), 3001).isEmpty());
    }

    void welcome()
    {
        openPanel();
        StartupBackend &startup = *m_panel->startup();
        m_panel->panelShown();
        QVERIFY(!startup.showLoader());
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("welcomeNameField")));
        QCOMPARE(textOf("welcomeTitle"), QStringLiteral("Welcome to Kestrum"));
        // The field takes the focus a moment later, not at once.
        QVERIFY(m_window->focused() != m_window->visibleItem(QStringLiteral("welcomeNameField")));
        QTRY_COMPARE(m_window->focused(), m_window->visibleItem(QStringLiteral("welcomeNameField")));

        // A blank name: Begin stays off, and neither it nor Return does anything.
        m_window->type(QStringLiteral("   "));
        QVERIFY(!m_window->visibleItem(QStringLiteral("beginButton"))->isEnabled());
        m_window->key(Qt::Key_Return);
        QVERIFY(startup.showWelcome());
        QVERIFY(!m_stores->settings.hasCompletedWelcome());

        m_window->type(QStringLiteral("Zoe  "));
        QVERIFY(m_window->visibleItem(QStringLiteral("beginButton"))->isEnabled());
        QVERIFY(m_window->press(QStringLiteral("Begin")));
        QCOMPARE(m_stores->settings.userName(), QStringLiteral("Zoe"));
        QCOMPARE(m_stores->preferences.string(PreferenceKey::UserName), QStringLiteral("Zoe"));
        QVERIFY(m_stores->settings.hasCompletedWelcome());
        QVERIFY(!startup.showWelcome());
        // The loader follows.
        QVERIFY(startup.showLoader());
        QCOMPARE(startup.loaderMessage(), QStringLiteral("Scanning"));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("loaderMessage")));
        QTRY_VERIFY_WITH_TIMEOUT(!startup.showLoader(), 5000);

        // The next launch shows the loader, not the welcome.
        m_window.reset();
        m_panel.reset();
        openPanel();
        m_panel->panelShown();
        QVERIFY(m_panel->startup()->showLoader());
        QTest::qWait(500);
        QVERIFY(!m_panel->startup()->showWelcome());
        QVERIFY(!m_window->visibleItem(QStringLiteral("welcomeNameField")));
    }

    // A name stored some other way is shown, and kept, by the same rule as typed names: never "15/8".
    void settingsShowsTheNameAsItKeepsNames()
    {
        m_stores->settings.setUserName(QStringLiteral("  Bob_the-builder 2000!  "));
        openPanel();
        m_panel->setPage(PanelController::Page::Settings);
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("nameField")));
        QCOMPARE(textOf("nameField"), QStringLiteral("Bobthebu"));
        QCOMPARE(textOf("nameCounter"), QStringLiteral("8/8"));
        QCOMPARE(m_stores->settings.userName(), QStringLiteral("Bobthebu"));
    }

    // A panel over a listing of these lines, whatever listens on this machine, with the list's keyboard.
    QQuickItem *openOnListing(const QByteArray &lines)
    {
        m_stores->settings.setHasCompletedWelcome(true);
        const QString lsof = m_stores->dir.filePath(QStringLiteral("lsof"));
        QFile script(lsof);
        if (!script.open(QIODevice::WriteOnly))
            return nullptr;
        script.write("#!/bin/sh\ncat <<'END'\nCOMMAND     PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n" + lines
                     + "END\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PortScannerSetup setup;
        setup.lsofCandidates = {lsof};
        // A scripted listing: the kernel has none of its sockets, so the change gate stays off, also once the
        // panel applies the stored settings.
        setup.useChangeGate = false;
        setup.addUnlistedListeners = false;
        m_stores->settings.setUseChangeGate(false);
        m_scanner = std::make_unique<PortScanner>(setup);
        openPanel();
        m_panel->panelShown();
        // Behind the loader first; the list has the keyboard once it goes.
        QQuickItem *list = nullptr;
        if (!QTest::qWaitFor([&] {
                return (list = m_window->visibleItem(QStringLiteral("portList"))) && list->hasActiveFocus();
            }, 8000))
            return nullptr;
        return list;
    }

    // The list from the keyboard: the first row as the panel opens, arrows, Return to stop, Ctrl+C to copy,
    // Escape to close the card and then the panel; rows read as a screen reader says them.
    void keyboardOnTheList()
    {
        QQuickItem *list = openOnListing("node         41 user   23u  IPv4 0x1      0t0  TCP *:3000 (LISTEN)\n"
                                         "python3      42 user   5u   IPv6 0x2      0t0  TCP *:8000 (LISTEN)\n");
        QVERIFY(list);
        QSignalSpy closes(m_panel.get(), &PanelController::closeRequested);
        QCOMPARE(list->property("currentIndex").toInt(), 0);

        m_window->key(Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        auto *row = list->property("currentItem").value<QQuickItem *>();
        QVERIFY(row);
        QAccessibleInterface *readOut = QAccessible::queryAccessibleInterface(row);
        QVERIFY(readOut);
        QCOMPARE(readOut->text(QAccessible::Name), QStringLiteral("python3, port 8000, pid 42"));

        m_window->key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(m_panel->copyNotice()->message(), QStringLiteral("Copied: 8000"));

        m_window->key(Qt::Key_Return);
        QVERIFY(m_panel->killConfirmation()->isOpen());
        QCOMPARE(m_panel->killConfirmation()->port()->pid, 42);
        // The card takes the keyboard as it comes up.
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("commandText")) && m_window->focused());
        m_window->key(Qt::Key_Escape);
        QVERIFY(!m_panel->killConfirmation()->isOpen());
        QCOMPARE(closes.count(), 0);
        QTRY_VERIFY(list->hasActiveFocus());
        QCOMPARE(list->property("currentIndex").toInt(), 1);

        m_window->key(Qt::Key_Escape);
        QCOMPARE(closes.count(), 1);
    }

    // "Watch Port" in a row's menu watches the row's port number; the row then shows the eye and says it is
    // watched, and the same item, now "Stop Watching", ends the watch.
    void watchFromTheRowMenu()
    {
        QQuickItem *list = openOnListing("node         41 user   23u  IPv4 0x1      0t0  TCP *:3000 (LISTEN)\n"
                                         "python3      42 user   5u   IPv6 0x2      0t0  TCP [::1]:8000 (LISTEN)\n");
        QVERIFY(list);
        auto *row = list->property("currentItem").value<QQuickItem *>();
        QVERIFY(row);
        QAccessibleInterface *readOut = QAccessible::queryAccessibleInterface(row);
        QVERIFY(readOut);
        QCOMPARE(readOut->text(QAccessible::Name), QStringLiteral("node, port 3000, pid 41"));
        auto *badge = row->findChild<QQuickItem *>(QStringLiteral("watchBadge"));
        QVERIFY(badge);
        QVERIFY(!badge->isVisible());

        for (const bool watch : {true, false}) {
            // From the keyboard: Tab to the first row's menu button, open it, down to the second entry.
            QVERIFY(m_window->tabTo(QStringLiteral("moreButton")));
            m_window->key(Qt::Key_Space);
            auto *item = row->findChild<QQuickItem *>(QStringLiteral("watchItem"));
            QVERIFY(item);
            QTRY_VERIFY(item->isVisible() && item->width() > 0);
            QCOMPARE(item->property("text").toString(), watch ? "Watch Port" : "Stop Watching");
            m_window->key(Qt::Key_Down);
            m_window->key(Qt::Key_Down);
            QCOMPARE(m_window->focused(), item);
            m_window->key(Qt::Key_Return);
            QCOMPARE(m_stores->watchedPorts.ports(), watch ? QList<qint64>{3000} : QList<qint64>{});
            QTRY_COMPARE(badge->isVisible(), watch);
            QCOMPARE(readOut->text(QAccessible::Description),
                     watch ? QStringLiteral("reachable from other machines, watched")
                           : QStringLiteral("reachable from other machines"));
        }
    }

    // Tab reaches every button of every page, named for screen readers, and nothing under a covering page.
    void tabReachesEveryControl()
    {
        QVERIFY(openOnListing("node         41 user   23u  IPv4 0x1      0t0  TCP *:3000 (LISTEN)\n"
                              "python3      42 user   5u   IPv6 0x2      0t0  TCP *:8000 (LISTEN)\n"));

        const QStringList onPorts = tabRound();
        qInfo() << "ports:" << onPorts;
        for (const char *name : {"historyButton", "settingsButton", "stopButton", "moreButton", "portText", "pidText"})
            QVERIFY2(onPorts.contains(QLatin1String(name)), name);

        m_panel->setPage(PanelController::Page::Settings);
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("notificationsSwitch")));
        const QStringList onSettings = tabRound();
        qInfo() << "settings:" << onSettings;
        for (const char *name : {"backButton", "nameField", "notificationsSwitch", "launchAtLoginSwitch",
                                 "websiteLink", "trackingLink", "coffeeButton", "quitButton"})
            QVERIFY2(onSettings.contains(QLatin1String(name)), name);
        for (const char *name : {"stopButton", "historyButton", "portList"})
            QVERIFY2(!onSettings.contains(QLatin1String(name)), name);

        m_panel->setPage(PanelController::Page::KillHistory);
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("historyHeader")));
        const QStringList onHistory = tabRound();
        qInfo() << "history:" << onHistory;
        QVERIFY(onHistory.contains(QStringLiteral("backButton")));
        QVERIFY(!onHistory.contains(QStringLiteral("stopButton")));
    }

    // Typing over the list opens the filter with what was typed; the rows narrow and keep their order, and the
    // keyboard acts on the narrowed rows. Escape clears and closes the filter before it closes anything else.
    void typingFiltersTheList()
    {
        QQuickItem *list = openOnListing("node         41 user   23u  IPv4 0x1      0t0  TCP 127.0.0.1:3000 (LISTEN)\n"
                                         "python3      42 user   5u   IPv6 0x2      0t0  TCP *:8000 (LISTEN)\n"
                                         "python3      43 user   5u   IPv6 0x2      0t0  TCP *:8001 (LISTEN)\n"
                                         "nginx        44 user   5u   IPv4 0x2      0t0  TCP *:8080 (LISTEN)\n");
        QVERIFY(list);
        QSignalSpy closes(m_panel.get(), &PanelController::closeRequested);
        QVERIFY(!m_window->visibleItem(QStringLiteral("portFilterField")));

        m_window->type(QStringLiteral("PY"));
        QQuickItem *field = m_window->visibleItem(QStringLiteral("portFilterField"));
        QVERIFY(field);
        QCOMPARE(m_window->focused(), field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("PY"));
        QTRY_COMPARE(list->property("count").toInt(), 2);
        QAccessibleInterface *readOut = QAccessible::queryAccessibleInterface(field);
        QVERIFY(readOut);
        QCOMPARE(readOut->text(QAccessible::Name), QStringLiteral("Filter ports"));

        // On to the rows: the second narrowed row is pid 43, and Ctrl+C and Return act on it.
        m_window->key(Qt::Key_Down);
        QVERIFY(list->hasActiveFocus());
        m_window->key(Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        m_window->key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(m_panel->copyNotice()->message(), QStringLiteral("Copied: 8001"));
        m_window->key(Qt::Key_Return);
        QVERIFY(m_panel->killConfirmation()->isOpen());
        QCOMPARE(m_panel->killConfirmation()->port()->pid, 43);
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("commandText")) && m_window->focused());
        m_window->key(Qt::Key_Escape);
        QTRY_VERIFY(list->hasActiveFocus());

        // More typing goes on the filter; none matching says so.
        m_window->type(QStringLiteral("z"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("PYz"));
        QTRY_VERIFY(m_window->visibleItem(QStringLiteral("noMatchText")));

        // Escape clears and closes the filter, the whole list is back, the panel stays.
        m_window->key(Qt::Key_Escape);
        QVERIFY(!m_window->visibleItem(QStringLiteral("portFilterField")));
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(list->property("count").toInt(), 4);
        QVERIFY(list->hasActiveFocus());
        QCOMPARE(closes.count(), 0);
        m_window->key(Qt::Key_Escape);
        QCOMPARE(closes.count(), 1);
    }
};

QTEST_MAIN(TestPanelScreens)
#include "tst_panelscreens.moc"
