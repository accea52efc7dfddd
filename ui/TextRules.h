#pragma once

#include "core/PortInfo.h"
#include "stores/KilledPortHistory.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <QtQml/qqmlregistration.h>

// The user name as stored: letters and numbers of any script and the space, at most `maxLength` user-perceived
// characters.
[[nodiscard]] QString cleanUserName(const QString &text, int maxLength);
// Characters as the user sees them: a letter with its combining marks, or an emoji with its modifiers, is one.
[[nodiscard]] int perceivedLength(const QString &text);
// The records in which the text occurs, ignoring case by the user's locale, in the command, pid, port or the
// listing line; in store order. An empty text keeps them all.
[[nodiscard]] QList<KilledPortRecord> filterHistory(const QList<KilledPortRecord> &records, const QString &text);

// The port list's filter: a lower-cased needle, matched ignoring case by the user's locale in a port's label,
// command, project name, port or pid. An empty text matches every port.
class PortSearch
{
public:
    explicit PortSearch(const QString &text);
    [[nodiscard]] bool matches(const PortInfo &port, const QString &label, const QString &projectName) const;

private:
    QLocale m_locale;
    QString m_needle;
};

// The same rules for the views.
class TextRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int maxUserNameLength = 8;

    using QObject::QObject;

    Q_INVOKABLE [[nodiscard]] static QString cleanName(const QString &text) { return cleanUserName(text, maxUserNameLength); }
    Q_INVOKABLE [[nodiscard]] static int length(const QString &text) { return perceivedLength(text); }
};
