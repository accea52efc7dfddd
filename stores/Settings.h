#pragma once

#include "core/PortInfo.h"
#include "stores/PreferenceKeys.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class Preferences;
class QuietRules;

// The user's settings: one preference key each, a default for an absent key or a value of another type.
class Settings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(bool hasCompletedWelcome READ hasCompletedWelcome WRITE setHasCompletedWelcome NOTIFY
                   hasCompletedWelcomeChanged)
    Q_PROPERTY(QString portRangeFrom READ portRangeFrom WRITE setPortRangeFrom NOTIFY portRangeFromChanged)
    Q_PROPERTY(QString portRangeTo READ portRangeTo WRITE setPortRangeTo NOTIFY portRangeToChanged)
    Q_PROPERTY(bool autoScanEnabled READ autoScanEnabled WRITE setAutoScanEnabled NOTIFY autoScanEnabledChanged)
    Q_PROPERTY(QString scanInterval READ scanInterval WRITE setScanInterval NOTIFY scanIntervalChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY
                   notificationsEnabledChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool useChangeGate READ useChangeGate WRITE setUseChangeGate NOTIFY useChangeGateChanged)
    // "Don't notify for": each a port or a command name, as typed.
    Q_PROPERTY(QStringList quietRules READ quietRules NOTIFY quietRulesChanged)

public:
    // The table's default interval as seconds: what a text that does not parse falls back to.
    static const double defaultScanInterval;

    explicit Settings(Preferences &preferences, QObject *parent = nullptr);

    [[nodiscard]] QString userName() const;
    [[nodiscard]] bool hasCompletedWelcome() const;
    [[nodiscard]] QString portRangeFrom() const;
    [[nodiscard]] QString portRangeTo() const;
    [[nodiscard]] bool autoScanEnabled() const;
    [[nodiscard]] QString scanInterval() const;
    [[nodiscard]] bool notificationsEnabled() const;
    [[nodiscard]] bool launchAtLogin() const;
    [[nodiscard]] bool useChangeGate() const;
    [[nodiscard]] QStringList quietRules() const;

    void setUserName(const QString &value);
    void setHasCompletedWelcome(bool value);
    void setPortRangeFrom(const QString &value);
    void setPortRangeTo(const QString &value);
    void setAutoScanEnabled(bool value);
    void setScanInterval(const QString &value);
    void setNotificationsEnabled(bool value);
    void setLaunchAtLogin(bool value);
    void setUseChangeGate(bool value);
    // A port or a command name as typed; false when the text is neither. One already listed is left as it is.
    Q_INVOKABLE bool addQuietRule(const QString &text);
    Q_INVOKABLE void removeQuietRule(const QString &text);
    Q_INVOKABLE [[nodiscard]] static bool isQuietRule(const QString &text);

    // The interval text as seconds: one decimal floating-point literal, nothing around it.
    [[nodiscard]] static std::optional<double> parseScanInterval(const QString &text);
    // A range only when both bounds parse and the lower is strictly below the upper.
    [[nodiscard]] static std::optional<PortRange> parsePortRange(const QString &from, const QString &to);

Q_SIGNALS:
    void userNameChanged();
    void hasCompletedWelcomeChanged();
    void portRangeFromChanged();
    void portRangeToChanged();
    void autoScanEnabledChanged();
    void scanIntervalChanged();
    void notificationsEnabledChanged();
    void launchAtLoginChanged();
    void useChangeGateChanged();
    void quietRulesChanged();

private:
    // The change is made to the stored list as it is then, under the preferences' lock.
    void changeQuietRules(const std::function<void(QuietRules &)> &change);

    Preferences &m_preferences;
};
