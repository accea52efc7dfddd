#pragma once

#include "core/PortInfo.h"
#include "stores/PortLabelManager.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QtQml/qqmlregistration.h>

// The name a port's row shows: its label, else its command. Follows the labels as they change.
class PortTitle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PortLabelManager *labels READ labels WRITE setLabels NOTIFY labelsChanged)
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY commandChanged)
    Q_PROPERTY(qint64 port READ port WRITE setPort NOTIFY portChanged)
    // Empty while the port has none.
    Q_PROPERTY(QString label READ label NOTIFY textChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    using QObject::QObject;

    // The one rule for the name shown. No command: another user's listener whose process /proc hides.
    [[nodiscard]] static QString shownName(const QString &label, const QString &command)
    {
        if (!label.isEmpty())
            return label;
        return PortInfo::shownCommand(command);
    }

    [[nodiscard]] PortLabelManager *labels() const { return m_labels; }
    void setLabels(PortLabelManager *labels);
    [[nodiscard]] QString command() const { return m_command; }
    void setCommand(const QString &command);
    [[nodiscard]] qint64 port() const { return m_port; }
    void setPort(qint64 port);
    [[nodiscard]] QString label() const { return m_label; }
    [[nodiscard]] QString text() const { return shownName(m_label, m_command); }

Q_SIGNALS:
    void labelsChanged();
    void commandChanged();
    void portChanged();
    void textChanged();

private:
    void update();

    QPointer<PortLabelManager> m_labels;
    QMetaObject::Connection m_labelsConnection;
    QString m_command;
    qint64 m_port = 0;
    QString m_label;
};
