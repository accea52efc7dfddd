#pragma once

#include "core/PortInfo.h"
#include "ui/components/CardBackend.h"

#include <QVariant>

#include <optional>

// The label editor's port. The editor itself comes later; opening it already records the port.
class LabelEditorBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the label editor")
    // The last port edited: it stays after the editor closes.
    Q_PROPERTY(QVariant port READ portValue NOTIFY portChanged)

public:
    using CardBackend::CardBackend;

    [[nodiscard]] const std::optional<PortInfo> &port() const { return m_port; }
    [[nodiscard]] QVariant portValue() const { return m_port ? QVariant::fromValue(*m_port) : QVariant(); }

    Q_INVOKABLE void edit(const PortInfo &port);

Q_SIGNALS:
    void portChanged();

private:
    std::optional<PortInfo> m_port;
};
