#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>


class Preferences;

// Custom names for ports, by command and port number, kept in the preferences.
class PortLabelManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantMap portLabels READ portLabels NOTIFY portLabelsChanged)

public:
    explicit PortLabelManager(Preferences &preferences, QObject *parent = nullptr);

    // "{command}-{port}": no pid, so a label outlives a restart of its process.
    [[nodiscard]] Q_INVOKABLE static QString labelKey(const QString &command, qint64 port);

    [[nodiscard]] QVariantMap portLabels() const { return m_portLabels; }
    // The label for the port, or an empty text when it has none.
    [[nodiscard]] Q_INVOKABLE QString label(const QString &command, qint64 port) const;
    // Trims the text; a blank text removes the label. Saves either way, into the stored labels as they are
    // then, so a label another writer stored meanwhile stays.
    Q_INVOKABLE void setLabel(const QString &command, qint64 port, const QString &text);

    void loadLabels();

Q_SIGNALS:
    void portLabelsChanged();

private:
    Preferences &m_preferences;
    QVariantMap m_portLabels;
};
