/*
 * Opens the label editor for a port and reads its stored label once, when it opens. Save and
 * revert write through the label manager and close the card, and each does nothing unless the card
 * is open with a port.
 */
#include "ui/ports/LabelEditorBackend.h"

#include "stores/PortLabelManager.h"

LabelEditorBackend::LabelEditorBackend(PortLabelManager &labels, QObject *parent)
    : CardBackend(parent)
    , m_labels(labels)
{
}

void LabelEditorBackend::edit(const PortInfo &port)
{
    m_port = port;
    m_storedLabel = m_labels.label(port.command, port.port);
    Q_EMIT portChanged();
    openCard();
}

void LabelEditorBackend::save(const QString &text)
{
    if (!isOpen() || !m_port)
        return;
    m_labels.setLabel(m_port->command, m_port->port, text);
    closeCard();
}

void LabelEditorBackend::revert()
{
    if (!isOpen() || !m_port)
        return;
    m_labels.setLabel(m_port->command, m_port->port, QString());
    closeCard();
}
