#pragma once

#include "core/NotificationCenter.h"
#include "scanner/PortNotifier.h"
#include "scanner/PortScanner.h"
#include "scanner/PortStopper.h"
#include "stores/KilledPortHistory.h"
#include "stores/PortLabelManager.h"
#include "stores/Settings.h"
#include "ui/PanelController.h"
#include "ui/ports/PortsBackend.h"

#include "PanelStores.h"

#include <QObject>
#include <QProcess>
#include <QVariant>

#include <memory>

// Real scanners, stores and child processes for the view tests, on stores in a throwaway folder.
class QmlFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PortScanner *idleScanner READ idleScanner CONSTANT)
    Q_PROPERTY(PortScanner *scanningScanner READ scanningScanner CONSTANT)
    // The controller's notifier, which its settings page switches.
    Q_PROPERTY(PortNotifier *notifier READ notifier CONSTANT)
    Q_PROPERTY(PortStopper *stopper READ stopper CONSTANT)
    Q_PROPERTY(PortLabelManager *labels READ labels CONSTANT)
    Q_PROPERTY(int killsFinished READ killsFinished NOTIFY killsFinishedChanged)
    Q_PROPERTY(PanelController *controller READ controller CONSTANT)
    // The port list over the scanner that never scans, acting through the controller's cards.
    Q_PROPERTY(PortsBackend *scanningPorts READ scanningPorts CONSTANT)
    Q_PROPERTY(KilledPortHistory *history READ history CONSTANT)
    Q_PROPERTY(Settings *settings READ settings CONSTANT)

public:
    QmlFixture();
    ~QmlFixture() override;

    [[nodiscard]] PortScanner *idleScanner() const { return m_idleScanner.get(); }
    [[nodiscard]] PortScanner *scanningScanner() const { return m_scanningScanner.get(); }
    [[nodiscard]] PortNotifier *notifier() const { return &m_stores->notifierFor(*m_idleScanner); }
    // The idle scanner's.
    [[nodiscard]] PortStopper *stopper() const { return &m_stores->stopperFor(*m_idleScanner); }
    [[nodiscard]] PortLabelManager *labels() const { return &m_stores->labels; }
    [[nodiscard]] int killsFinished() const { return m_killsFinished; }
    [[nodiscard]] PanelController *controller() const { return m_controller.get(); }
    [[nodiscard]] PortsBackend *scanningPorts() const { return m_scanningPorts.get(); }
    [[nodiscard]] KilledPortHistory *history() const { return &m_stores->history; }
    [[nodiscard]] Settings *settings() const { return &m_stores->settings; }
    [[nodiscard]] const DesktopApplications &applications() const { return m_stores->applications; }

    // What the desktop answers when asked whether the app may notify.
    Q_INVOKABLE void setNotificationStatus(int status) { m_stores->notifications.status = status; }
    Q_INVOKABLE void addHistory(const QString &command, qint64 pid, qint64 port);
    // How often the history was emptied.
    Q_INVOKABLE [[nodiscard]] int historyClears() const { return m_historyClears; }

    Q_INVOKABLE [[nodiscard]] QVariant makePort(const QString &command, qint64 pid, qint64 port) const;
    // A row for another user's listener, as the kernel's socket table gives one the listing did not show.
    Q_INVOKABLE [[nodiscard]] QVariant makeForeignPort(const QString &command, qint64 pid, qint64 port,
                                                       const QString &user) const;
    // Replaces the scanner's list with these ports.
    Q_INVOKABLE void setPorts(PortScanner *scanner, const QVariantList &ports);
    // Lists these rows on the idle scanner, with their details and owners, and returns their records. Each is a
    // map: "command", "pid", "port" and optionally "exposedAddress", "user" and "socketInode" of the record;
    // "details" ({projectName, commandLine}; left out: not read yet); "ownerKind" ("container", "service" or
    // "socket"), "ownerName", "ownerImage" and "containerId".
    Q_INVOKABLE QVariantList listRows(const QVariantList &rows);
    Q_INVOKABLE void highlight(qint64 pid, qint64 port);
    Q_INVOKABLE void setLabel(const QString &command, qint64 port, const QString &label);
    Q_INVOKABLE void resetLabels();
    Q_INVOKABLE void resetWatchedPorts();
    // A child that only waits to be stopped; its pid.
    Q_INVOKABLE qint64 startChild();
    Q_INVOKABLE [[nodiscard]] bool childRunning() const;
    // What the scanners asked the desktop to open, oldest first.
    Q_INVOKABLE [[nodiscard]] QStringList openedUrls() const;
    // The names of everything of that accessible role under `item`, shown or not, in tree order: what a screen
    // reader can reach.
    Q_INVOKABLE [[nodiscard]] QStringList accessibleNames(QObject *item, int role) const;

Q_SIGNALS:
    void killsFinishedChanged();

private:
    std::unique_ptr<PanelStores> m_stores;
    std::unique_ptr<PortScanner> m_idleScanner;
    std::unique_ptr<PortScanner> m_scanningScanner;
    NoNotificationCenter m_noNotifications;
    std::unique_ptr<PortNotifier> m_notifier;
    std::unique_ptr<QProcess> m_child;
    std::unique_ptr<PanelController> m_controller;
    std::unique_ptr<PortsBackend> m_scanningPorts;
    int m_historyClears = 0;
    int m_killsFinished = 0;
};
