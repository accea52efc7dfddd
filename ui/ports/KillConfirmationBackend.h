#pragma once

#include "core/PortInfo.h"
#include "ui/components/CardBackend.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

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

public:
    explicit KillConfirmationBackend(PortStopper &stopper, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<PortInfo> &port() const { return m_port; }
    [[nodiscard]] QVariant portValue() const;
    [[nodiscard]] int processCount() const { return m_holders.isEmpty() ? (m_port ? 1 : 0) : int(m_holders.size()); }
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] QString failureReason() const { return m_failureReason; }

    // Opens the card for the port.
    Q_INVOKABLE void request(const PortInfo &port);
    // Opens it for every process holding the port's socket, `holders` as listed (the port's own among them).
    void requestAll(const PortInfo &port, const QList<PortInfo> &holders);
    // Stops the port's process once, however often it is pressed.
    Q_INVOKABLE void confirm();
    // What the card says after a stop that failed: the process, and why.
    void showFailure(const StopOutcome &outcome);

Q_SIGNALS:
    void portChanged();
    void failureChanged();

private:
    void closed() override;

    PortStopper &m_stopper;
    std::optional<PortInfo> m_port;
    QList<PortInfo> m_holders; // empty: the port's process alone
    QString m_failure;
    QString m_failureReason;
};
