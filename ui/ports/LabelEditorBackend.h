#pragma once

#include "core/PortInfo.h"
#include "ui/components/CardBackend.h"

#include <QVariant>

#include <optional>

class PortLabelManager;

// The label editor: the port whose label is edited, its label as stored when the editor opened, and the three
// ways out (save, revert, cancel), each acting at once and closing the card.
class LabelEditorBackend : public CardBackend
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel makes the label editor")
    // The last port edited: it stays after the editor closes.
    Q_PROPERTY(QVariant port READ portValue NOTIFY portChanged)
    // What the field starts with: the port's stored label, or empty.
    Q_PROPERTY(QString storedLabel READ storedLabel NOTIFY portChanged)

public:
    explicit LabelEditorBackend(PortLabelManager &labels, QObject *parent = nullptr);

    [[nodiscard]] const std::optional<PortInfo> &port() const { return m_port; }
    [[nodiscard]] QVariant portValue() const { return m_port ? QVariant::fromValue(*m_port) : QVariant(); }
    [[nodiscard]] QString storedLabel() const { return m_storedLabel; }

    Q_INVOKABLE void edit(const PortInfo &port);
    // Stores the trimmed text as the label; a blank text removes it.
    Q_INVOKABLE void save(const QString &text);
    // Removes the label, whatever the field holds.
    Q_INVOKABLE void revert();

Q_SIGNALS:
    void portChanged();

private:
    PortLabelManager &m_labels;
    std::optional<PortInfo> m_port;
    QString m_storedLabel;
};
