#pragma once

#include "core/PortInfo.h"
#include "ui/components/CardBackend.h"

#include <QVariant>

#include <optional>

class PortStopper;

// The kill confirmation: the port waiting for it, and the kill once the user confirms.
class KillConfirmationBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the kill confirmation")
    // The port as it was when the card opened; undefined while none waits.
    Q_PROPERTY(QVariant port READ portValue NOTIFY portChanged)

public:
    explicit KillConfirmationBackend(PortStopper &stopper, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<PortInfo> &port() const { return m_port; }
    [[nodiscard]] QVariant portValue() const;

    // Opens the card for the port.
    Q_INVOKABLE void request(const PortInfo &port);
    // Stops the port's process once, however often it is pressed.
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void portChanged();

private:
    void closed() override;

    PortStopper &m_stopper;
    std::optional<PortInfo> m_port;
};
