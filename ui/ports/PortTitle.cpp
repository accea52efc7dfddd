/*
 * Keeps a row's label for its command and port in step with the label manager. Every setter and
 * each portLabelsChanged call update, which re-reads the label and emits textChanged only when it
 * differs.
 */
#include "ui/ports/PortTitle.h"

#include "stores/PortLabelManager.h"

void PortTitle::setLabels(PortLabelManager *labels)
{
    if (m_labels == labels)
        return;
    disconnect(m_labelsConnection);
    m_labels = labels;
    if (labels)
        m_labelsConnection = connect(labels, &PortLabelManager::portLabelsChanged, this, &PortTitle::update);
    Q_EMIT labelsChanged();
    update();
}

void PortTitle::setCommand(const QString &command)
{
    if (m_command == command)
        return;
    m_command = command;
    Q_EMIT commandChanged();
    update();
    // The label may stay the same while the name shown changes with the command.
    Q_EMIT textChanged();
}

void PortTitle::setPort(qint64 port)
{
    if (m_port == port)
        return;
    m_port = port;
    Q_EMIT portChanged();
    update();
}

void PortTitle::update()
{
    // With no manager there is no label, so the text falls back to the shown command.
    const QString label = m_labels ? m_labels->label(m_command, m_port) : QString();
    if (label == m_label)
        return;
    m_label = label;
    Q_EMIT textChanged();
}
