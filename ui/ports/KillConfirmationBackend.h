#pragma once

#include "core/PortInfo.h"
#include "scanner/PortOwners.h"
#include "ui/components/CardBackend.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class PortListModel;
class PortStopper;
struct StopOutcome;

// The kill confirmation: the port waiting for it, the stop once the user confirms, and why it failed if it did.
class KillConfirmationBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the kill confirmation")
    // The port as it was when the card opened; undefined while none waits.
    Q_PROPERTY(QVariant port READ portValue NOTIFY portChanged)
    // How many processes the stop ends: more than one when all holders of the port's socket go together.
    Q_PROPERTY(int processCount READ processCount NOTIFY portChanged)
    // Empty until a stop fails; then what failed and why ("It belongs to …", "It is still running").
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY failureChanged)
    // What the stop ends: "process", "container", "service" or "socket", and the container's or unit's name and
    // image. A container the engine did not name is stopped through its proxy, as a process.
    Q_PROPERTY(QString ownerKind READ ownerKind NOTIFY portChanged)
    Q_PROPERTY(QString ownerName READ ownerName NOTIFY portChanged)
    Q_PROPERTY(QString ownerImage READ ownerImage NOTIFY portChanged)
    // Another user's listener Kestrum cannot stop: whose it is; empty otherwise.
    Q_PROPERTY(QString belongsTo READ belongsTo NOTIFY portChanged)
    // The command that stops it with the rights Kestrum lacks; empty where there is none.
    Q_PROPERTY(QString copyCommand READ copyCommand NOTIFY failureChanged)
    // The card's texts, kept while it fades out. The command as shown, never its label.
    Q_PROPERTY(QString shownCommand READ shownCommand NOTIFY portChanged)
    // "All 3 processes sharing its socket"; empty for one.
    Q_PROPERTY(QString holdersText READ holdersText NOTIFY portChanged)
    // A container's or unit's question ("Stop container shop-db?") and what it is; empty for a process.
    Q_PROPERTY(QString ownerQuestion READ ownerQuestion NOTIFY portChanged)
    Q_PROPERTY(QString ownerDetails READ ownerDetails NOTIFY portChanged)
    // What the card says once the stop has ended.
    Q_PROPERTY(QString successText READ successText NOTIFY portChanged)

public:
    // The owners come from the list the rows show.
    KillConfirmationBackend(PortStopper &stopper, const PortListModel &ports, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<PortInfo> &port() const { return m_port; }
    [[nodiscard]] QVariant portValue() const;
    [[nodiscard]] int processCount() const { return m_holders.isEmpty() ? (m_port ? 1 : 0) : int(m_holders.size()); }
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] QString failureReason() const { return m_failureReason; }
    [[nodiscard]] QString ownerKind() const;
    [[nodiscard]] QString ownerName() const { return m_owner.name; }
    [[nodiscard]] QString ownerImage() const { return m_owner.image; }
    [[nodiscard]] QString belongsTo() const { return m_belongsTo; }
    [[nodiscard]] QString copyCommand() const { return m_copyCommand; }
    [[nodiscard]] QString shownCommand() const { return PortInfo::shownCommand(m_asked.command); }
    [[nodiscard]] QString holdersText() const;
    [[nodiscard]] QString ownerQuestion() const;
    [[nodiscard]] QString ownerDetails() const;
    [[nodiscard]] QString successText() const;

    // Opens the card for the port.
    Q_INVOKABLE void request(const PortInfo &port);
    // Opens it for every process holding the port's socket, `holders` as listed (the port's own among them).
    void requestAll(const PortInfo &port, const QList<PortInfo> &holders);
    // Stops the port's process once, however often it is pressed.
    Q_INVOKABLE void confirm();
    // What the card says after a stop that failed: the process, and why.
    void showFailure(const StopOutcome &outcome);
    // Hands the command to the clipboard.
    Q_INVOKABLE void copyStopCommand();

Q_SIGNALS:
    void portChanged();
    void failureChanged();
    void copyRequested(const QString &text);

private:
    void closed() override;

    PortStopper &m_stopper;
    const PortListModel &m_ports;
    std::optional<PortInfo> m_port;
    PortInfo m_asked; // the port the card last asked about, its texts kept while it fades out
    QList<PortInfo> m_holders; // empty: the port's process alone
    PortOwner m_owner;
    QString m_belongsTo;
    QString m_failure;
    QString m_failureReason;
    QString m_copyCommand;
};
